#include "simulation/Replay.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/RegularFile.h"
#include "simulation/Fnv1a.h"
#include "simulation/World.h"

namespace sim {

namespace {

constexpr char Magic[8] = {'T', 'H', 'R', 'O', 'N', 'G', 'R', 'P'};
constexpr std::size_t HeaderSize = 48;
constexpr std::size_t BlockHeaderSize = 12;
constexpr std::uint32_t FlagTutorial = 1;
constexpr std::uint32_t FlagCoop = 2;
constexpr int FieldsPerPlayer = 3;
constexpr int CommonFields = 1;  // the time step
// Four squads give 1 + 3 * 4 = 13 fields, which fit the 16 bits of a tick's change mask; six
// squads would need 19.
constexpr std::uint32_t MaxPlayers = 4;
constexpr float ReplayFrameTime = 1.0f / 60.0f;

// Writes the low byte first whatever the machine's own byte order, so 0x0201 becomes 01 02 00 00.
// GetU32 has to mirror this.
void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
void PutU64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
std::uint32_t GetU32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}
std::uint64_t GetU64(const unsigned char* p) {
    return static_cast<std::uint64_t>(GetU32(p)) |
           (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}
// Copies the bit pattern unchanged, where a cast would convert the number. Bits is the inverse.
float AsFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::uint32_t Crc(const unsigned char* data, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(n)));
}

// The fields of one tick in the order of the change mask.
void TickFields(float dt, std::span<const PlayerInput> inputs, std::vector<float>& out) {
    // For two squads the list is dt, x0, y0, range0, x1, y1, range1. ReadAll relies on this order
    // when it finds squad p at index 1 + 3 * p.
    out.clear();
    out.push_back(dt);
    for (const PlayerInput& in : inputs) {
        out.push_back(in.Input().x);
        out.push_back(in.Input().y);
        out.push_back(in.ViewRange());
    }
}

}  // namespace

// Hashes the tuning values in a fixed order. Adding, dropping or reordering a field changes the
// result, and CheckAsset then refuses replays recorded before. Name is left out because the rules
// never read it, so renaming a kind keeps replays playable.
std::uint64_t GameDataFingerprint(const GameData& data) {
    Fnv1a h;
    h.U32(static_cast<std::uint32_t>(data.Units.size()));
    for (const UnitPrototype& u : data.Units) {
        h.I32(u.MeshId);
        h.F32(u.MaxHealth);
        h.I32(static_cast<std::int32_t>(u.TargetType));
        h.F32(u.AttackRange);
        h.F32(u.AttackPower);
        // Hashing the length first keeps the end of one list from being taken for the start of the
        // next fields.
        h.U32(static_cast<std::uint32_t>(u.AttackDelay.size()));
        for (float d : u.AttackDelay) {
            h.F32(d);
        }
        h.F32(u.AttackToss);
        h.F32(u.UnitRadius);
    }
    h.F32(data.MoveSpeed);
    h.F32(data.UnitViewRange);
    h.I32(data.StartUnitCount);
    h.I32(data.EnemySquadCount);
    h.I32(data.DamageUnitCount);
    h.I32(data.MaxDamageUnitCount);
    h.Bool(data.LimitUnits);
    return h.Value();
}

// ---- Writer ----

ReplayWriter::ReplayWriter(const std::filesystem::path& path, const ReplayHeader& header)
    : _path(path) {
    // Checked before the file is opened, so a bad count does not wipe an existing replay at that
    // path.
    if (header.PlayerCount < 1 || header.PlayerCount > MaxPlayers) {
        throw std::invalid_argument(fmt::format("replay: {} players", header.PlayerCount));
    }
    _file = std::fopen(path.c_str(), "wb");
    if (_file == nullptr) {
        throw std::runtime_error(
            fmt::format("cannot write the replay {}: {}", path.string(), std::strerror(errno)));
    }
    unsigned char h[HeaderSize] = {};
    std::memcpy(h, Magic, sizeof Magic);
    PutU32(h + 8, header.Version);
    PutU32(h + 12, header.PlayerCount);
    PutU64(h + 16, header.AssetFingerprint);
    PutU64(h + 24, header.Seed);
    PutU32(h + 32, Bits(header.StartPoint.x));
    PutU32(h + 36, Bits(header.StartPoint.y));
    PutU32(h + 40, (header.Tutorial ? FlagTutorial : 0u) | (header.Coop ? FlagCoop : 0u));
    PutU32(h + 44, static_cast<std::uint32_t>(header.ObservePlayer));
    Put(h, HeaderSize);
    unsigned char crc[4];
    PutU32(crc, Crc(h, HeaderSize));
    Put(crc, 4);
    if (!_failed && std::fflush(_file) != 0) {
        Fail("flush");
    }
    // A constructor that throws gets no destructor call, so the file has to be closed here.
    if (_failed) {
        std::fclose(_file);
        _file = nullptr;
        throw std::runtime_error("cannot write the replay " + path.string());
    }
    // The parser starts from the same zeros; both sides need equal starting values for the first
    // tick's differences to decode.
    _last.assign(static_cast<std::size_t>(CommonFields + FieldsPerPlayer * header.PlayerCount),
                 0.0f);
}

// Without a Close the pending records are still saved, but no end record is written, since there
// is no world here to hash. After Close the file pointer is null and nothing happens.
ReplayWriter::~ReplayWriter() {
    if (_file != nullptr) {
        FlushBlock();
        std::fclose(_file);
    }
}

// Logs the first failure only. From then on the flag turns later writes into no-ops, so a full
// disk ends the recording and not the game.
void ReplayWriter::Fail(const std::string& what) {
    if (!_failed) {
        engine::Log::Error("Replay {0} not written ({1}): {2}", _path.string(), what,
                           std::strerror(errno));
    }
    _failed = true;
}

void ReplayWriter::Put(const void* data, std::size_t n) {
    if (_failed || _file == nullptr) {
        return;
    }
    if (std::fwrite(data, 1, n, _file) != n) {
        Fail("write");
        return;
    }
    _bytes += n;
}

void ReplayWriter::PutF32(float v) {
    PutU32Bytes(Bits(v));
}

void ReplayWriter::PutU32Bytes(std::uint32_t b) {
    for (int i = 0; i < 4; ++i) {
        _block.push_back(static_cast<unsigned char>(b >> (8 * i)));
    }
}

// Has to be called before the tick is applied to the world: playback compares a checkpoint's hash
// with its own state before it runs the tick that follows.
void ReplayWriter::OnTick(const World& world, float deltaTime, std::span<const PlayerInput> inputs,
                          const CamRect& cameraRect) {
    if (_failed || _file == nullptr) {
        return;
    }
    // Two squads need 2 * 3 + 1 = 7 fields. Another count would misalign the mask and the stored
    // values.
    if (inputs.size() * FieldsPerPlayer + CommonFields != _last.size()) {
        Fail("the world has another number of squads than the header");
        return;
    }
    // True at tick 0 as well, so a recording opens with a checkpoint of the starting state. The
    // camera rectangle is stored here only, not with each tick.
    if (_ticks % TicksPerCheckpoint == 0) {
        _block.push_back(static_cast<unsigned char>(ReplayOp::Checkpoint));
        const std::uint64_t hash = world.StateHash();
        for (int i = 0; i < 8; ++i) {
            _block.push_back(static_cast<unsigned char>(hash >> (8 * i)));
        }
        PutF32(cameraRect.MinX);
        PutF32(cameraRect.MaxX);
        PutF32(cameraRect.MinY);
        PutF32(cameraRect.MaxY);
    }
    // Kept between calls so that a tick does not allocate a new buffer each time.
    static thread_local std::vector<float> fields;
    TickFields(deltaTime, inputs, fields);
    std::uint16_t mask = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Compared by bits, so that -0 and NaN payloads come back exactly.
        if (Bits(fields[i]) != Bits(_last[i]) || _ticks == 0) {
            mask = static_cast<std::uint16_t>(mask | (1u << i));
        }
    }
    _block.push_back(static_cast<unsigned char>(ReplayOp::Tick));
    _block.push_back(static_cast<unsigned char>(mask));
    _block.push_back(static_cast<unsigned char>(mask >> 8));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // From 1.0 (0x3F800000) to 1.5 (0x3FC00000) the stored word is 0x00400000. The reader XORs
        // it with its own last value to get 1.5 back.
        if ((mask & (1u << i)) != 0) {
            // Bits XOR the last value: a value that moves a little keeps its sign,
            // exponent and high mantissa, so most stored bytes are zero and compress.
            PutU32Bytes(Bits(fields[i]) ^ Bits(_last[i]));
        }
    }
    // Updated only after the fields are encoded, and not reset at a block's end, so the next block
    // continues from here.
    _last = fields;
    ++_ticks;
    if (++_ticksInBlock >= TicksPerBlock) {
        FlushBlock();
    }
}

// Stored between the ticks it happened between, as playback restarts the world at this place in
// the list. The block is written at once, however few ticks it holds.
void ReplayWriter::OnContinue(const World&) {
    if (_failed || _file == nullptr) {
        return;
    }
    _block.push_back(static_cast<unsigned char>(ReplayOp::Continue));
    FlushBlock();
}

// Appends the final hash and score, then writes the last block before closing the file. A second
// call does nothing. After a failed write the file is still closed, though nothing more goes into
// it.
void ReplayWriter::Close(const World& world) {
    if (_file == nullptr) {
        return;
    }
    _block.push_back(static_cast<unsigned char>(ReplayOp::End));
    const std::uint64_t hash = world.StateHash();
    for (int i = 0; i < 8; ++i) {
        _block.push_back(static_cast<unsigned char>(hash >> (8 * i)));
    }
    PutF32(world.Score);
    FlushBlock();
    if (std::fclose(_file) != 0) {
        Fail("close");
    }
    _file = nullptr;
}

// Ends the current block early, so that what was recorded so far is in the file. Returns false
// once a write has failed or the file is closed; an empty block counts as success.
bool ReplayWriter::Flush() {
    if (_file == nullptr || _failed) {
        return false;
    }
    FlushBlock();
    return !_failed;
}

// Compresses the gathered records into one block and hands it to the system. An empty block writes
// nothing, so calls in a row are harmless.
void ReplayWriter::FlushBlock() {
    _ticksInBlock = 0;
    if (_block.empty() || _failed || _file == nullptr) {
        _block.clear();
        return;
    }
    // Starts as zlib's worst-case size, which the buffer needs; compress2 replaces it with the
    // real length, and only that much is written.
    uLongf stored = compressBound(static_cast<uLong>(_block.size()));
    std::vector<unsigned char> out(BlockHeaderSize + stored);
    if (compress2(out.data() + BlockHeaderSize, &stored, _block.data(),
                  static_cast<uLong>(_block.size()), Z_BEST_COMPRESSION) != Z_OK) {
        Fail("compress");
        return;
    }
    PutU32(out.data(), static_cast<std::uint32_t>(_block.size()));
    PutU32(out.data() + 4, static_cast<std::uint32_t>(stored));
    // Taken over the raw bytes, so the reader can check it only after inflating the whole block.
    PutU32(out.data() + 8, Crc(_block.data(), _block.size()));
    Put(out.data(), BlockHeaderSize + stored);
    // Pushes the block out of the C library's buffer, so finished blocks outlive a crash of the
    // program.
    if (!_failed && std::fflush(_file) != 0) {
        Fail("flush");
    }
    _block.clear();
}

// ---- Reader ----

namespace {

// The bounds on a file's records, checked record by record as they are read.
struct ReadBounds {
    int Ticks = 0;
    bool CheckpointSinceTick = false;
    bool TickSinceContinue = false;
    bool Ended = false;

    void Check(ReplayOp op, const std::string& name) {
        if (Ended) {
            throw std::runtime_error(name + ": records after the end of the replay");
        }
        switch (op) {
            case ReplayOp::Tick:
                if (++Ticks > ReplayFile::MaxTicks) {
                    throw std::runtime_error(
                        fmt::format("{}: the replay is too long (more than {} ticks)", name,
                                    ReplayFile::MaxTicks));
                }
                CheckpointSinceTick = false;
                TickSinceContinue = true;
                break;
            case ReplayOp::Checkpoint:
                if (CheckpointSinceTick) {
                    throw std::runtime_error(name + ": two checkpoints before one tick");
                }
                CheckpointSinceTick = true;
                break;
            case ReplayOp::Continue:
                // A game is lost by ticks: two continues with no tick between them (or one
                // before the first tick) continue a game that is not lost.
                if (!TickSinceContinue) {
                    throw std::runtime_error(name + ": a continue without a tick before it");
                }
                TickSinceContinue = false;
                break;
            case ReplayOp::End:
                Ended = true;
                break;
        }
    }
};

class RecordReader {
public:
    RecordReader(std::span<const unsigned char> raw, std::size_t players, const std::string& name)
        : _raw(raw), _name(name), _players(players) {}

    // Appends the block's whole records; false when the block ended inside a record.
    // Throws when a record breaks one of the bounds (ReplayFile).
    bool ReadAll(std::vector<ReplayRecord>& out, std::vector<float>& last, int& ticks,
                 ReadBounds& bounds) {
        int ticksInBlock = 0;
        while (_at < _raw.size()) {
            const std::size_t start = _at;
            ReplayRecord r;
            const auto op = _raw[_at++];
            if (op > static_cast<unsigned char>(ReplayOp::End)) {
                throw std::runtime_error(fmt::format("{}: unknown record {} in the replay", _name,
                                                     static_cast<int>(op)));
            }
            r.Op = static_cast<ReplayOp>(op);
            bounds.Check(r.Op, _name);
            bool whole = true;
            switch (r.Op) {
                case ReplayOp::Tick: {
                    std::uint32_t mask = 0;
                    whole = U16(mask);
                    std::vector<float> next = last;
                    for (std::size_t i = 0; whole && i < next.size(); ++i) {
                        if ((mask & (1u << i)) != 0) {
                            float x = 0.0f;
                            whole = F32(x);
                            next[i] = AsFloat(Bits(x) ^ Bits(last[i]));
                        }
                    }
                    if (whole) {
                        last = next;
                    }
                    if (whole) {
                        r.DeltaTime = last[0];
                        r.CameraRect = _rect;
                        for (std::size_t p = 0; p < _players; ++p) {
                            const float* f = &last[CommonFields + FieldsPerPlayer * p];
                            r.Inputs.emplace_back(Vec2(f[0], f[1]), f[2]);
                        }
                    }
                    break;
                }
                case ReplayOp::Continue:
                    break;
                case ReplayOp::Checkpoint:
                    whole = U64(r.Hash) && F32(r.CameraRect.MinX) && F32(r.CameraRect.MaxX) &&
                            F32(r.CameraRect.MinY) && F32(r.CameraRect.MaxY);
                    if (whole) {
                        _rect = r.CameraRect;
                    }
                    break;
                case ReplayOp::End:
                    whole = U64(r.Hash) && F32(r.Score);
                    break;
            }
            if (!whole) {
                _at = start;
                return false;
            }
            if (r.Op == ReplayOp::Tick) {
                ++ticks;
                if (++ticksInBlock > ReplayWriter::TicksPerBlock) {
                    throw std::runtime_error(
                        fmt::format("{}: a block of the replay holds more than {} ticks", _name,
                                    ReplayWriter::TicksPerBlock));
                }
            }
            out.push_back(std::move(r));
        }
        return true;
    }

private:
    bool Take(std::size_t n) {
        // The position never passes the end, so this subtraction cannot wrap below zero.
        if (_raw.size() - _at < n) {
            return false;
        }
        return true;
    }
    bool U16(std::uint32_t& v) {
        if (!Take(2)) {
            return false;
        }
        v = static_cast<std::uint32_t>(_raw[_at]) |
            (static_cast<std::uint32_t>(_raw[_at + 1]) << 8);
        _at += 2;
        return true;
    }
    bool U64(std::uint64_t& v) {
        if (!Take(8)) {
            return false;
        }
        v = GetU64(&_raw[_at]);
        _at += 8;
        return true;
    }
    bool F32(float& v) {
        if (!Take(4)) {
            return false;
        }
        v = AsFloat(GetU32(&_raw[_at]));
        _at += 4;
        return true;
    }

    std::span<const unsigned char> _raw;
    const std::string& _name;
    CamRect _rect = CamRect::Max();
    std::size_t _players;
    std::size_t _at = 0;
};

// Inflates as much of a cut-off block as its bytes allow.
std::vector<unsigned char> InflatePartial(std::span<const unsigned char> stored,
                                          std::uint32_t rawSize) {
    std::vector<unsigned char> out(rawSize);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return {};
    }
    z.next_in = const_cast<Bytef*>(stored.data());
    z.avail_in = static_cast<uInt>(stored.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The result code is not needed: a cut stream normally does not reach its end, and the output
    // space left over tells how many bytes came out.
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

ReplayFile ReplayFile::Read(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = engine::ReadRegularFile(path, MaxFileBytes);
    } catch (const engine::FileReadError& e) {
        throw std::runtime_error("cannot read the replay " + path.string() + ": " + e.Reason());
    }
    return Parse(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                 path.string());
}

ReplayFile ReplayFile::Parse(std::span<const unsigned char> bytes, const std::string& name) {
    ReplayFile r;
    if (bytes.size() > MaxFileBytes) {
        throw std::runtime_error(
            fmt::format("{}: the replay is too large (more than {} bytes)", name, MaxFileBytes));
    }
    if (bytes.size() < HeaderSize + 4 || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0) {
        throw std::runtime_error(name + " is not a Throng replay");
    }
    r.Header.Version = GetU32(&bytes[8]);
    if (r.Header.Version != ReplayHeader::CurrentVersion) {
        throw std::runtime_error(
            fmt::format("{} is a replay of version {}; this build plays "
                        "version {}",
                        name, r.Header.Version, ReplayHeader::CurrentVersion));
    }
    if (GetU32(&bytes[HeaderSize]) != Crc(bytes.data(), HeaderSize)) {
        throw std::runtime_error(name + ": the replay's header is damaged (CRC mismatch)");
    }
    r.Header.PlayerCount = GetU32(&bytes[12]);
    r.Header.AssetFingerprint = GetU64(&bytes[16]);
    r.Header.Seed = GetU64(&bytes[24]);
    r.Header.StartPoint = Vec2(AsFloat(GetU32(&bytes[32])), AsFloat(GetU32(&bytes[36])));
    const std::uint32_t flags = GetU32(&bytes[40]);
    r.Header.Tutorial = (flags & FlagTutorial) != 0;
    r.Header.Coop = (flags & FlagCoop) != 0;
    r.Header.ObservePlayer = static_cast<std::int32_t>(GetU32(&bytes[44]));
    if (r.Header.PlayerCount < 1 || r.Header.PlayerCount > MaxPlayers ||
        r.Header.ObservePlayer < 0 ||
        static_cast<std::uint32_t>(r.Header.ObservePlayer) >= r.Header.PlayerCount) {
        throw std::runtime_error(name + ": the replay's header names an impossible squad count");
    }
    std::vector<float> last(CommonFields + FieldsPerPlayer * r.Header.PlayerCount, 0.0f);
    std::size_t at = HeaderSize + 4;
    int block = 0;
    ReadBounds bounds;
    const std::size_t maxStored = compressBound(MaxBlockBytes);
    while (at < bytes.size()) {
        if (bytes.size() - at < BlockHeaderSize) {
            r.Truncated = true;
            break;
        }
        const std::uint32_t rawSize = GetU32(&bytes[at]);
        const std::uint32_t stored = GetU32(&bytes[at + 4]);
        const std::uint32_t crc = GetU32(&bytes[at + 8]);
        if (rawSize == 0 || rawSize > MaxBlockBytes || stored > maxStored) {
            throw std::runtime_error(
                fmt::format("{}: block {} of the replay is damaged (size)", name, block));
        }

        at += BlockHeaderSize;
        std::vector<unsigned char> raw;
        if (bytes.size() - at < stored) {
            // Cut off while this block was being written: take its whole records.
            r.Truncated = true;
            raw = InflatePartial(bytes.subspan(at), rawSize);
            at = bytes.size();
        } else {
            raw.resize(rawSize);
            uLongf got = rawSize;
            if (uncompress(raw.data(), &got, &bytes[at], stored) != Z_OK || got != rawSize ||
                Crc(raw.data(), raw.size()) != crc) {
                throw std::runtime_error(fmt::format(
                    "{}: block {} of the replay is damaged (CRC mismatch)", name, block));
            }
            at += stored;
        }
        RecordReader reader(raw, r.Header.PlayerCount, name);
        if (!reader.ReadAll(r.Records, last, r.Ticks, bounds) && !r.Truncated) {
            throw std::runtime_error(
                fmt::format("{}: block {} of the replay ends inside a record", name, block));
        }
        ++block;
    }
    for (const ReplayRecord& rec : r.Records) {
        if (rec.Op == ReplayOp::End) {
            r.EndRecord = rec;
        }
    }
    return r;
}

// ---- Playback ----

namespace {

// The inputs only lead to the same battle under the same tuning values, so a mismatch throws
// before any world is made.
void CheckAsset(const ReplayFile& replay, const GameData& data) {
    const std::uint64_t mine = GameDataFingerprint(data);
    if (replay.Header.AssetFingerprint != mine) {
        throw std::runtime_error(fmt::format(
            "the replay was recorded with another tuning asset (fingerprint {:016x}, this one "
            "{:016x}); it is not played",
            replay.Header.AssetFingerprint, mine));
    }
}

}  // namespace

ReplayPlayer::ReplayPlayer(const GameData& data, const ReplayFile& replay)
    : _data(data), _replay(replay) {
    CheckAsset(replay, data);
}

// Rebuilds the recorded starting conditions. The two fields are set before the world is started,
// and ticks then come from Step. The caller ends the world with Stop and DelWorld, as the two
// functions below do.
World* ReplayPlayer::MakeWorld() const {
    const ReplayHeader& h = _replay.Header;
    World* world =
        World::MakeWorld(_data, h.StartPoint, h.Tutorial, static_cast<int>(h.PlayerCount), h.Seed);
    world->ObservePlayer = h.ObservePlayer;
    world->ExternalTicks = true;
    if (h.Coop) {
        world->StartCoop();
    } else {
        world->StartSolo();
    }
    return world;
}

bool ReplayPlayer::Step(World& world) {
    while (_at < _replay.Records.size()) {
        const ReplayRecord& r = _replay.Records[_at++];
        switch (r.Op) {
            case ReplayOp::Tick:
                world.ExternalTick(r.Inputs, r.CameraRect, r.DeltaTime);
                ++_ticks;
                return true;
            case ReplayOp::Continue:
                if (_replay.Header.Coop || world.RealPlayers().size() != 1 ||
                    world.GetMinPlayerUnitCount() != 0) {
                    _error = fmt::format("the replay continues a game that is not lost (tick {})",
                                         _ticks);
                    _at = _replay.Records.size();
                    return false;
                }
                world.StartAgain();
                ++_continues;
                break;
            case ReplayOp::Checkpoint:
                if (_firstBadCheckpoint < 0 && world.StateHash() != r.Hash) {
                    _firstBadCheckpoint = _ticks;
                }
                break;
            case ReplayOp::End:
                _matchesEnd = r.Hash == world.StateHash();
                break;
        }
    }
    return false;
}

// Names the first field in which two worlds differ, from world-wide values through units to
// squads. Each || chain stops at the first hit, so the order of the tests decides which field is
// reported.
std::optional<StateDifference> FirstDifference(const World& a, const World& b) {
    // Uses plain ==, so 0 and -0 count as equal while two NaNs are reported as different.
    auto differ = [](std::string field, std::uint32_t id, auto x,
                     auto y) -> std::optional<StateDifference> {
        if (x == y) {
            return std::nullopt;
        }
        return StateDifference{std::move(field), id, fmt::format("{}", x), fmt::format("{}", y)};
    };
    std::optional<StateDifference> d;
    if ((d = differ("game time", 0, a.GameTime(), b.GameTime())) ||
        (d = differ("score", 0, a.Score, b.Score)) ||
        (d = differ("random state", 0, a.Random.State(), b.Random.State())) ||
        (d = differ("tutorial stage", 0, a.TutorialStage(), b.TutorialStage()))) {
        return d;
    }
    const auto& ua = a.Units();
    const auto& ub = b.Units();
    // Units are paired by list position. With ids 1, 2, 3 against 1, 3 the second pair differs and
    // "unit id" is reported with 2 and 3, before the counts are looked at.
    for (std::size_t i = 0; i < std::min(ua.size(), ub.size()); ++i) {
        const Unit& x = *ua[i];
        const Unit& y = *ub[i];
        const std::uint32_t id = x.UnitId;
        auto ai = [](const Unit& u) { return u.Owner() != nullptr && u.Owner()->IsAi(); };
        auto target = [](const Unit& u) { return u.AttackTarget ? u.AttackTarget->UnitId : 0u; };
        if ((d = differ("unit id", id, x.UnitId, y.UnitId)) ||
            (d = differ("unit side (computer)", id, ai(x), ai(y))) ||
            (d = differ("unit position.x", id, x.Position().x, y.Position().x)) ||
            (d = differ("unit position.y", id, x.Position().y, y.Position().y)) ||
            (d = differ("unit health", id, x.Health(), y.Health())) ||
            (d = differ("unit attack phase", id, x.AttackPhase(), y.AttackPhase())) ||
            (d = differ("unit target", id, target(x), target(y)))) {
            return d;
        }
    }
    // Equal squad counts are needed below, where one index is used on both lists.
    if ((d = differ("unit count", 0, ua.size(), ub.size())) ||
        (d = differ("squad count", 0, a.Players().size(), b.Players().size()))) {
        return d;
    }
    for (std::size_t i = 0; i < a.Players().size(); ++i) {
        const Player& x = *a.Players()[i];
        const Player& y = *b.Players()[i];
        if ((d = differ(fmt::format("squad {} centre.x", i), 0, x.AveragePosition.x,
                        y.AveragePosition.x)) ||
            (d = differ(fmt::format("squad {} centre.y", i), 0, x.AveragePosition.y,
                        y.AveragePosition.y)) ||
            (d = differ(fmt::format("squad {} units", i), 0, x.Units.size(), y.Units.size()))) {
            return d;
        }
    }
    // Catches state that the hash covers but no test above compares; the report can then give only
    // the two hashes.
    if (a.StateHash() != b.StateHash()) {
        return StateDifference{"state hash", 0, fmt::format("{:016x}", a.StateHash()),
                               fmt::format("{:016x}", b.StateHash())};
    }
    return std::nullopt;
}

// Plays both recordings in lockstep and stops at the first step after which the two state hashes
// differ. Throws unless both are co-op recordings with equal seed and squad count.
DesyncResult FindDesync(engine::Engine& eng, const GameData& data, const ReplayFile& a,
                        const ReplayFile& b) {
    for (const ReplayFile* r : {&a, &b}) {
        if (!r->Header.Coop) {
            throw std::runtime_error(
                "not a co-op recording: both replays must come from the "
                "two devices of one co-op game");
        }
    }
    if (a.Header.PlayerCount != b.Header.PlayerCount || a.Header.Seed != b.Header.Seed) {
        throw std::runtime_error("the two recordings are not of the same game");
    }
    // Both players check the tuning asset here, so a mismatch throws before either world exists.
    ReplayPlayer players[2] = {ReplayPlayer(data, a), ReplayPlayer(data, b)};
    World* worlds[2] = {players[0].MakeWorld(), players[1].MakeWorld()};
    DesyncResult result;
    // One tick on each side per round, ending with the shorter recording. Steps count from 1: a
    // mismatch after the third pair of ticks gives FirstBadStep 3.
    while (players[0].Step(*worlds[0]) && players[1].Step(*worlds[1])) {
        ++result.Steps;
        if (worlds[0]->StateHash() != worlds[1]->StateHash()) {
            result.FirstBadStep = result.Steps;
            // Must run now, while both worlds still stand at the step where they parted.
            result.Difference = FirstDifference(*worlds[0], *worlds[1]);
            break;
        }
    }
    for (World* w : worlds) {
        w->Stop();
        w->DelWorld();
    }
    eng.Frame(ReplayFrameTime);
    return result;
}

ReplayResult PlayReplay(engine::Engine& eng, const GameData& data, const ReplayFile& replay,
                        const std::function<void(int, const World&)>& onTick) {
    ReplayPlayer player(data, replay);
    World* world = player.MakeWorld();
    while (player.Step(*world)) {
        if (onTick) {
            onTick(player.Ticks(), *world);
        }
    }
    if (!player.Error().empty()) {
        world->Stop();
        world->DelWorld();
        eng.Frame(ReplayFrameTime);
        throw std::runtime_error(player.Error());
    }
    ReplayResult result;
    result.Ticks = player.Ticks();
    result.Continues = player.Continues();
    result.Hash = world->StateHash();
    result.Score = world->Score;
    result.FirstBadCheckpoint = player.FirstBadCheckpoint();
    result.MatchesEnd = player.MatchesEnd();
    world->Stop();
    world->DelWorld();
    eng.Frame(ReplayFrameTime);
    return result;
}

}  // namespace sim
