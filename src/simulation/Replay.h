#pragma once

// Replays: what a world was fed, tick by tick, so that the same battle can be run again
// exactly (the simulation is deterministic). A replay holds how the world was made
// (tuning asset fingerprint, seed, start point, tutorial, squads, observed squad) and
// then, in order, every tick's time step and the players' sticks and view ranges, every
// continue of a lost game, and once a second a checkpoint (the state hash before that
// tick and the camera rectangle); when the recording was closed, the final state hash
// and score. The camera rectangle only chooses which units a frame shows and never
// changes the state, so it is kept once a second (a viewer frames the battle with its
// own camera) instead of with every tick: that keeps a minute of play to a few KB.
//
// File layout (little-endian):
//   header  "THRONGRP", u32 version, u32 player count, u64 asset fingerprint, u64 seed,
//           f32 start x, f32 start y, u32 flags (1 tutorial, 2 co-op),
//           i32 observed squad (48 bytes), then u32 CRC-32 of those 48 bytes
//   blocks  u32 raw size, u32 stored size, u32 CRC-32 of the raw bytes,
//           then `stored size` bytes: the block's records, zlib-compressed
// A block is written (and flushed to the file) once a second of ticks, at every
// continue and on close, so a crash loses at most the last second. Records: op byte 0
// tick (u16 mask of the fields that changed since the last tick, then for each of them
// its f32 bits XOR the last tick's: time step, then per player stick x, stick y, view
// range), 1 continue, 2 checkpoint (u64 state hash before the next tick, f32 camera
// MinX, MaxX, MinY, MaxY), 3 end (u64 state hash, f32 score).
//
// The recorder never throws into the tick: a failed write is logged once and the
// recording stops.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simulation/Records.h"

namespace engine {
class Engine;
}

namespace sim {

class World;

// A fingerprint of every value of a tuning asset that the rules read.
std::uint64_t GameDataFingerprint(const GameData& data);

// Told by a world of what it is fed: every tick (before it runs) and every continue.
class TickRecorder {
public:
    virtual ~TickRecorder() = default;
    virtual void OnTick(const World& world, float deltaTime, std::span<const PlayerInput> inputs,
                        const CamRect& cameraRect) = 0;
    virtual void OnContinue(const World& world) = 0;
};

struct ReplayHeader {
    static constexpr std::uint32_t CurrentVersion = 1;
    std::uint32_t Version = CurrentVersion;
    std::uint32_t PlayerCount = 1;
    std::uint64_t AssetFingerprint = 0;
    std::uint64_t Seed = 0;
    Vec2 StartPoint{0.0f, 0.0f};
    bool Tutorial = false;
    bool Coop = false;
    std::int32_t ObservePlayer = 0;
};

enum class ReplayOp : std::uint8_t { Tick = 0, Continue = 1, Checkpoint = 2, End = 3 };

struct ReplayRecord {
    ReplayOp Op = ReplayOp::Tick;
    float DeltaTime = 0.0f;
    CamRect CameraRect;  // Tick: the last checkpoint's; Checkpoint: its own
    std::vector<PlayerInput> Inputs;
    std::uint64_t Hash = 0;  // Checkpoint, End
    float Score = 0.0f;      // End
};

// Writes a replay as the world runs. Attach with World::Recorder = &writer.
class ReplayWriter : public TickRecorder {
public:
    static constexpr int TicksPerBlock = 60;
    static constexpr int TicksPerCheckpoint = 60;

    // Opens (truncates) `path` and writes the header. Throws when the file cannot be
    // made (before any tick, so that the caller can go on without a recording).
    ReplayWriter(const std::filesystem::path& path, const ReplayHeader& header);
    ~ReplayWriter() override;
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    void OnTick(const World& world, float deltaTime, std::span<const PlayerInput> inputs,
                const CamRect& cameraRect) override;
    void OnContinue(const World& world) override;
    // Writes the end record with the world's state, flushes and closes the file.
    void Close(const World& world);
    // Writes the ticks still held back and flushes the file, so that all of the
    // recording so far is readable there (and outlives a crash of the game); recording
    // goes on. False when the recording has failed or is closed.
    bool Flush();

    bool Failed() const { return _failed; }
    int Ticks() const { return _ticks; }
    std::uint64_t BytesWritten() const { return _bytes; }
    const std::filesystem::path& Path() const { return _path; }

private:
    void Put(const void* data, std::size_t n);
    void PutF32(float v);
    void PutU32Bytes(std::uint32_t bits);
    void FlushBlock();
    void Fail(const std::string& what);

    std::filesystem::path _path;
    std::FILE* _file = nullptr;
    std::vector<unsigned char> _block;
    std::vector<float> _last;  // the last tick's fields, for the change mask
    int _ticks = 0;
    int _ticksInBlock = 0;
    std::uint64_t _bytes = 0;
    bool _failed = false;
};

// A replay read back. Throws std::runtime_error with the file and what is wrong when
// the file is not a replay, has another version, or a whole block fails its CRC. A
// block cut off at the end of the file gives the whole records it still holds
// (`Truncated` is then set).
//
// Replays come from disk and from other players, so what one may cost is bounded
// before it is spent: the file's size, a block's size and its ticks (what the writer
// makes), the ticks of the file (two hours at the shortest time step), at most one checkpoint
// before a tick, a continue only after a tick since the start or the last continue (a game has to
// be lost before it is continued), and nothing after the end record. A file beyond a bound is
// refused with the bound named.
struct ReplayFile {
    static constexpr std::size_t MaxFileBytes = 2u << 20;
    static constexpr std::uint32_t MaxBlockBytes = 16u << 10;
    static constexpr int MaxTicks = 480000;

    ReplayHeader Header;
    std::vector<ReplayRecord> Records;
    bool Truncated = false;
    int Ticks = 0;
    std::optional<ReplayRecord> EndRecord;

    // Reads only a regular file of at most MaxFileBytes (see engine::ReadRegularFile).
    static ReplayFile Read(const std::filesystem::path& path);
    static ReplayFile Parse(std::span<const unsigned char> bytes, const std::string& name);
};

struct ReplayResult {
    int Ticks = 0;
    int Continues = 0;
    std::uint64_t Hash = 0;
    float Score = 0.0f;
    int FirstBadCheckpoint = -1;  // tick before which the state first differed; -1 none
    bool MatchesEnd = true;       // the end record (if any) equals the replayed end
};

// Feeds a replay's records, tick by tick, into a world made for it. The world ticks only
// when Step says so (ExternalTicks), so a viewer may run several ticks in one rendered
// frame, or none. Throws when the replay was recorded with another tuning asset.
class ReplayPlayer {
public:
    ReplayPlayer(const GameData& data, const ReplayFile& replay);

    // A new world in the current engine's scene, as the recording's was made, running.
    World* MakeWorld() const;
    // Applies the records up to and including the next tick (continues, checkpoint
    // checks) and runs that tick; false when no tick is left, or when the replay asks
    // for what the rules do not allow (Error() then says what).
    bool Step(World& world);
    // Why playing stopped before the end; empty while the replay is fine. A continue is
    // allowed only in a solo game whose squad is lost.
    const std::string& Error() const { return _error; }

    int Ticks() const { return _ticks; }
    int TotalTicks() const { return _replay.Ticks; }
    int Continues() const { return _continues; }
    bool Finished() const { return _at >= _replay.Records.size(); }
    int FirstBadCheckpoint() const { return _firstBadCheckpoint; }
    bool MatchesEnd() const { return _matchesEnd; }
    const ReplayFile& Replay() const { return _replay; }

private:
    const GameData& _data;
    const ReplayFile& _replay;
    std::size_t _at = 0;
    int _ticks = 0;
    int _continues = 0;
    int _firstBadCheckpoint = -1;
    bool _matchesEnd = true;
    std::string _error;
};

// The first difference between two worlds' states, in the order the state hash reads
// them: world figures first, then unit by unit in list order, then the squads.
struct StateDifference {
    std::string Field;         // e.g. "game time", "unit position.x", "unit count"
    std::uint32_t UnitId = 0;  // the unit (or 0 for a world or squad figure)
    std::string A;
    std::string B;
};
std::optional<StateDifference> FirstDifference(const World& a, const World& b);

// Two co-op recordings of one game (one from each device) played side by side, step by
// step; stops after the first step whose states differ.
struct DesyncResult {
    int Steps = 0;          // steps played
    int FirstBadStep = -1;  // the first step after which the states differ; -1 none
    std::optional<StateDifference> Difference;
};
DesyncResult FindDesync(engine::Engine& eng, const GameData& data, const ReplayFile& a,
                        const ReplayFile& b);

// Plays a replay on a new world in `eng`'s scene: the same world, fed the same ticks.
// Throws when the replay was recorded with another tuning asset, or asks for what the
// rules do not allow (ReplayPlayer::Error). `onTick` (optional)
// is called after every tick with the world.
ReplayResult PlayReplay(engine::Engine& eng, const GameData& data, const ReplayFile& replay,
                        const std::function<void(int tick, const World&)>& onTick = nullptr);

}  // namespace sim
