#include "simulation/PhyHelp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define THRONG_WIDE_SCAN 1
#endif

#include "engine/core/BitCast.h"
#include "simulation/Player.h"
#include "simulation/Unit.h"

namespace sim {

namespace {

// Cells of margin around the bodies' area when the dense window is laid out.
constexpr std::int32_t WindowMargin = 6;
constexpr float NotANumber = std::numeric_limits<float>::quiet_NaN();

std::uint64_t CellKey(std::int32_t x, std::int32_t y) {
    // Row-major visiting order: y first, then x, both offset to sort as unsigned.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<std::uint32_t>(x) ^ 0x80000000u);
}

// The crowd sum's flags of an entry: the bit of its side while the body lives, else 0.
std::uint8_t TagOf(std::uint8_t side, bool alive) {
    return alive ? static_cast<std::uint8_t>(1u << side) : 0;
}

PhyHelp::Side SideOf(const Player* owner) {
    if (owner == nullptr) {
        return PhyHelp::NoSide;
    }
    return owner->IsAi() ? PhyHelp::Computer : PhyHelp::Human;
}

}  // namespace

PhyHelp::PhyHelp(float cellSize) : _cellSize(cellSize), _invCellSize(1.0f / cellSize) {
    _hash.resize(256);
    _found.resize(MaxResults + 8);
}

std::int32_t PhyHelp::UnitCellX(const Unit& unit) {
    return unit._cellX;
}

std::int32_t PhyHelp::UnitCellY(const Unit& unit) {
    return unit._cellY;
}

// ---- Cells --------------------------------------------------------------------------

std::size_t PhyHelp::HashHome(std::int32_t x, std::int32_t y) const {
    std::uint64_t h =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (_hash.size() - 1);
}

const PhyHelp::Cell* PhyHelp::FindCell(std::int32_t x, std::int32_t y) const {
    if (InWindow(x, y)) {
        return &_dense[DenseIndex(x, y)];
    }
    if (_hashCount == 0) {
        return nullptr;
    }
    const std::size_t mask = _hash.size() - 1;
    for (std::size_t i = HashHome(x, y);; i = (i + 1) & mask) {
        const HashSlot& s = _hash[i];
        if (!s.Used) {
            return nullptr;
        }
        if (s.X == x && s.Y == y) {
            return &s.C;
        }
    }
}

PhyHelp::Cell& PhyHelp::CellAt(std::int32_t x, std::int32_t y) {
    if (InWindow(x, y)) {
        return _dense[DenseIndex(x, y)];
    }
    if ((_hashCount + 1) * 2 > _hash.size()) {
        GrowHash();
    }
    const std::size_t mask = _hash.size() - 1;
    std::size_t i = HashHome(x, y);
    for (; _hash[i].Used; i = (i + 1) & mask) {
        if (_hash[i].X == x && _hash[i].Y == y) {
            return _hash[i].C;
        }
    }
    HashSlot& s = _hash[i];
    s = HashSlot{x, y, true, Cell{}};
    ++_hashCount;
    return s.C;
}

void PhyHelp::GrowHash() {
    std::vector<HashSlot> old;
    old.swap(_hash);
    _hash.resize(old.size() * 2);
    const std::size_t mask = _hash.size() - 1;
    for (const HashSlot& s : old) {
        if (!s.Used) {
            continue;
        }
        std::size_t i = HashHome(s.X, s.Y);
        while (_hash[i].Used) {
            i = (i + 1) & mask;
        }
        _hash[i] = s;
    }
}

void PhyHelp::Extend(std::int32_t x, std::int32_t y) {
    if (!_any) {
        _any = true;
        _minX = _maxX = x;
        _minY = _maxY = y;
        return;
    }
    _minX = std::min(_minX, x);
    _maxX = std::max(_maxX, x);
    _minY = std::min(_minY, y);
    _maxY = std::max(_maxY, y);
}

// ---- Bodies -------------------------------------------------------------------------

void PhyHelp::AppendMoved(Unit& unit, std::int32_t x, std::int32_t y) {
    const auto index = static_cast<std::int32_t>(_moved.size());
    Entry e;
    e.X = unit._position.x;
    e.Y = unit._position.y;
    e.R = unit._radius;
    e.Body = &unit;
    e.Owner = unit._owner;
    e.BodySide = unit._side;
    e.Alive = unit.IsAlive();
    _moved.push_back(e);
    _movedBody.push_back(MovedBody{e.X, e.Y, e.R, -1});
    Cell& c = CellAt(x, y);
    if (++c.Bodies[unit._side] == 1) {
        MarkSide(x, y, unit._side, true);
    }
    if (c.MovedTail >= 0) {
        _movedBody[static_cast<std::size_t>(c.MovedTail)].Next = index;
    } else {
        c.MovedHead = index;
    }
    c.MovedTail = index;
    Extend(x, y);
    unit._entry = index;
    unit._entryMoved = true;
    unit._cellX = x;
    unit._cellY = y;
}

void PhyHelp::KillEntry(const Unit& unit) {
    if (--CurrentCell(unit).Bodies[unit._side] == 0) {
        MarkSide(unit._cellX, unit._cellY, unit._side, false);
    }
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _movedBody[i].X = _movedBody[i].Y = NotANumber;
        _moved[i].Body = nullptr;
    } else {
        _runX[i] = _runY[i] = NotANumber;
        _runBody[i] = nullptr;
    }
}

void PhyHelp::Add(Unit& unit) {
    _maxRadius = std::max(_maxRadius, unit._radius);
    AppendMoved(unit, CellCoord(unit._position.x), CellCoord(unit._position.y));
    ++_bodyCount;
}

void PhyHelp::Remove(Unit& unit) {
    KillEntry(unit);
    unit._entry = -1;
    --_bodyCount;
}

void PhyHelp::Moved(Unit& unit) {
    const std::int32_t x = CellCoord(unit._position.x);
    const std::int32_t y = CellCoord(unit._position.y);
    if (x == unit._cellX && y == unit._cellY) {
        const auto i = static_cast<std::size_t>(unit._entry);
        if (unit._entryMoved) {
            _movedBody[i].X = unit._position.x;
            _movedBody[i].Y = unit._position.y;
        } else {
            _runX[i] = unit._position.x;
            _runY[i] = unit._position.y;
        }
        return;
    }
    KillEntry(unit);
    AppendMoved(unit, x, y);
}

void PhyHelp::OwnerChanged(Unit& unit) {
    const Side side = SideOf(unit._owner);
    Cell& c = CurrentCell(unit);
    if (--c.Bodies[unit._side] == 0) {
        MarkSide(unit._cellX, unit._cellY, unit._side, false);
    }
    if (++c.Bodies[side] == 1) {
        MarkSide(unit._cellX, unit._cellY, side, true);
    }
    unit._side = side;
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _moved[i].Owner = unit._owner;
        _moved[i].BodySide = side;
    } else {
        _runOwner[i] = unit._owner;
        _runSide[i] = side;
        _runTag[i] = TagOf(side, unit.IsAlive());
    }
}

void PhyHelp::AliveChanged(Unit& unit) {
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _moved[i].Alive = unit.IsAlive();
    } else {
        _runAlive[i] = unit.IsAlive() ? 1 : 0;
        _runTag[i] = TagOf(_runSide[i], unit.IsAlive());
    }
}

void PhyHelp::Step(float /*deltaTime*/) {
    // Every live entry goes into the runs in its cell's visiting order: the cell's old
    // run, then its moved list (linked in arrival order). Cells count their live bodies,
    // so the new layout is found from the cells alone, without looking into the units.
    const auto bodiesIn = [](const Cell& c) { return c.Bodies[0] + c.Bodies[1] + c.Bodies[2]; };
    _any = false;
    for (std::int32_t y = _wy; y < _wy + _wh; ++y) {
        for (std::int32_t x = _wx; x < _wx + _ww; ++x) {
            if (bodiesIn(_dense[DenseIndex(x, y)]) > 0) {
                Extend(x, y);
            }
        }
    }
    for (const HashSlot& s : _hash) {
        if (s.Used && bodiesIn(s.C) > 0) {
            Extend(s.X, s.Y);
        }
    }
    // The old cells and runs stay readable while the new ones are laid out.
    _dense.swap(_oldDense);
    _hash.swap(_oldHash);
    const std::int32_t oldX = _wx;
    const std::int32_t oldY = _wy;
    const std::int32_t oldW = _ww;
    const std::int32_t oldH = _wh;
    // Lay the dense window over the bodies' cells, unless they are spread so thinly
    // that it would be mostly empty; cells outside it go to the hash table.
    _ww = _wh = 0;
    if (_any) {
        const std::int64_t w = static_cast<std::int64_t>(_maxX) - _minX + 1 + 2 * WindowMargin;
        const std::int64_t h = static_cast<std::int64_t>(_maxY) - _minY + 1 + 2 * WindowMargin;
        if (w * h <= 16 * static_cast<std::int64_t>(_bodyCount) + 4096) {
            _wx = _minX - WindowMargin;
            _wy = _minY - WindowMargin;
            _ww = static_cast<std::int32_t>(w);
            _wh = static_cast<std::int32_t>(h);
        }
    }
    const std::size_t area = static_cast<std::size_t>(_ww) * static_cast<std::size_t>(_wh);
    if (area > _dense.capacity()) {
        _dense.reserve(2 * area);  // headroom: the battle's area breathes from tick to tick
    }
    _dense.assign(area, Cell{});
    // The occupied old cells, each with its new cell. The hash table is sized for the
    // cells outside the new window first, so that no cell moves once taken.
    _moves.clear();
    _moves.reserve(_bodyCount + 64);  // never more occupied cells than bodies
    std::size_t outside = 0;
    const auto note = [&](std::int32_t x, std::int32_t y, const Cell& old) {
        if (bodiesIn(old) > 0) {
            _moves.push_back(CellMove{x, y, &old, nullptr});
            outside += InWindow(x, y) ? 0 : 1;
        }
    };
    for (std::int32_t y = oldY; y < oldY + oldH; ++y) {
        for (std::int32_t x = oldX; x < oldX + oldW; ++x) {
            note(x, y,
                 _oldDense[static_cast<std::size_t>(y - oldY) * static_cast<std::size_t>(oldW) +
                           static_cast<std::size_t>(x - oldX)]);
        }
    }
    for (const HashSlot& s : _oldHash) {
        if (s.Used) {
            note(s.X, s.Y, s.C);
        }
    }
    std::size_t slots = std::max<std::size_t>(_oldHash.size(), 256);
    while ((outside + 1) * 2 > slots) {
        slots *= 2;
    }
    _hash.assign(slots, HashSlot{});
    _hashCount = 0;
    for (CellMove& m : _moves) {
        Cell& c = CellAt(m.X, m.Y);
        std::copy(std::begin(m.Old->Bodies), std::end(m.Old->Bodies), std::begin(c.Bodies));
        c.Count = bodiesIn(c);
        m.New = &c;
    }
    _rowWords = (static_cast<std::size_t>(_ww) + 63) / 64;
    for (std::vector<std::uint64_t>& bits : _sideBits) {
        const std::size_t words = _rowWords * static_cast<std::size_t>(_wh);
        if (words > bits.capacity()) {
            bits.reserve(2 * words);  // the same headroom as the cells
        }
        bits.assign(words, 0);
    }
    for (std::int32_t y = _wy; y < _wy + _wh; ++y) {
        for (std::int32_t x = _wx; x < _wx + _ww; ++x) {
            const Cell& c = _dense[DenseIndex(x, y)];
            for (std::uint8_t side = Human; side <= Computer; ++side) {
                if (c.Bodies[side] > 0) {
                    MarkSide(x, y, side, true);
                }
            }
        }
    }
    std::uint32_t begin = 0;
    for (Cell& c : _dense) {
        c.Begin = begin;
        begin += c.Count;
    }
    for (HashSlot& s : _hash) {
        if (s.Used) {
            s.C.Begin = begin;
            begin += s.C.Count;
        }
    }
    // The entries, cell by cell.
    const std::size_t n = begin;
    _runX.swap(_oldRunX);
    _runY.swap(_oldRunY);
    _runR.swap(_oldRunR);
    _runBody.swap(_oldRunBody);
    _runOwner.swap(_oldRunOwner);
    _runSide.swap(_oldRunSide);
    _runAlive.swap(_oldRunAlive);
    // The runs end in RunPad dead entries, so that wide reads may run past the last
    // entry of a stretch.
    _runX.assign(n + RunPad, NotANumber);
    _runY.assign(n + RunPad, NotANumber);
    _runR.assign(n + RunPad, 0.0f);
    _runBody.resize(n);
    _runOwner.assign(n + RunPad, nullptr);
    _runSide.resize(n);
    _runAlive.resize(n);
    _runTag.assign(n + RunPad, 0);
    for (const CellMove& m : _moves) {
        std::uint32_t at = m.New->Begin;
        const auto put = [&](float x, float y, float r, Unit* body, Player* owner,
                             std::uint8_t side, bool alive) {
            _runX[at] = x;
            _runY[at] = y;
            _runR[at] = r;
            _runBody[at] = body;
            _runOwner[at] = owner;
            _runSide[at] = side;
            _runAlive[at] = alive ? 1 : 0;
            _runTag[at] = TagOf(side, alive);
            body->_entry = static_cast<std::int32_t>(at);
            body->_entryMoved = false;
            ++at;
        };
        const Cell& old = *m.Old;
        for (std::uint32_t i = old.Begin; i < old.Begin + old.Count; ++i) {
            if (_oldRunBody[i] != nullptr) {
                put(_oldRunX[i], _oldRunY[i], _oldRunR[i], _oldRunBody[i], _oldRunOwner[i],
                    _oldRunSide[i], _oldRunAlive[i] != 0);
            }
        }
        for (std::int32_t i = old.MovedHead; i >= 0;) {
            const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
            const Entry& e = _moved[static_cast<std::size_t>(i)];
            if (e.Body != nullptr) {
                put(b.X, b.Y, b.R, e.Body, e.Owner, e.BodySide, e.Alive);
            }
            i = b.Next;
        }
    }
    // The next step lays its cells and runs out in the buffers read now: the same room.
    _oldDense.reserve(_dense.capacity());
    _oldHash.reserve(_hash.size());
    _oldRunX.reserve(_runX.capacity());
    _oldRunY.reserve(_runY.capacity());
    _oldRunR.reserve(_runR.capacity());
    _oldRunBody.reserve(_runBody.capacity());
    _oldRunOwner.reserve(_runOwner.capacity());
    _oldRunSide.reserve(_runSide.capacity());
    _oldRunAlive.reserve(_runAlive.capacity());
    _moved.clear();
    _movedBody.clear();
    // Room for every body to change cell once before the next step.
    _moved.reserve(_bodyCount + 64);
    _movedBody.reserve(_bodyCount + 64);
    if (_visit.capacity() < _dense.size() + _hash.size()) {
        _visit.reserve(2 * (_dense.size() + _hash.size()));
    }
    if (_found.size() < MaxResults + n + 8) {
        _found.resize(MaxResults + 2 * n + 8);
    }
}

// ---- Queries ------------------------------------------------------------------------

void PhyHelp::Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const {
    const std::size_t n = Collect(pos, range);
    result.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t ref = _found[i];
        result[i] = (ref & MovedBit) != 0 ? _moved[ref & ~MovedBit].Body : _runBody[ref];
    }
}

namespace {

// For each hit mask of four lanes: the hit lanes in order, and how many.
struct Lanes {
    std::uint8_t Lane[4];
    std::uint8_t Count;
};
constexpr Lanes PackedLanes[16] = {
    {{0, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 1}, {{1, 0, 0, 0}, 1}, {{0, 1, 0, 0}, 2},
    {{2, 0, 0, 0}, 1}, {{0, 2, 0, 0}, 2}, {{1, 2, 0, 0}, 2}, {{0, 1, 2, 0}, 3},
    {{3, 0, 0, 0}, 1}, {{0, 3, 0, 0}, 2}, {{1, 3, 0, 0}, 2}, {{0, 1, 3, 0}, 3},
    {{2, 3, 0, 0}, 2}, {{0, 2, 3, 0}, 3}, {{1, 2, 3, 0}, 3}, {{0, 1, 2, 3}, 4},
};

#if defined(__SSE2__)
// The overlap test of four entries at once: the very same expression as PhyHelp::Test,
// lane by lane. Bit k of the result is lane k's hit.
struct Probe4 {
    __m128 Px;
    __m128 Py;
    __m128 Range;

    Probe4(engine::Vec2 pos, float range)
        : Px(_mm_set1_ps(pos.x)), Py(_mm_set1_ps(pos.y)), Range(_mm_set1_ps(range)) {}

    __m128 Mask(__m128 x, __m128 y, __m128 r) const {
        const __m128 dx = _mm_sub_ps(x, Px);
        const __m128 dy = _mm_sub_ps(y, Py);
        const __m128 reach = _mm_add_ps(Range, r);
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
        return _mm_and_ps(_mm_cmpge_ps(reach, _mm_setzero_ps()),
                          _mm_cmple_ps(d2, _mm_mul_ps(reach, reach)));
    }
    unsigned Hits(const float* xs, const float* ys, const float* rs) const {
        return static_cast<unsigned>(
            _mm_movemask_ps(Mask(_mm_loadu_ps(xs), _mm_loadu_ps(ys), _mm_loadu_ps(rs))));
    }
};

// PackedLanes' lanes as four 32-bit offsets, for one store of four indices.
struct alignas(16) LaneOffsets {
    std::int32_t Lane[4];
};
constexpr std::array<LaneOffsets, 16> PackedOffsets = [] {
    std::array<LaneOffsets, 16> t{};
    for (std::size_t m = 0; m < 16; ++m) {
        for (std::size_t k = 0; k < 4; ++k) {
            t[m].Lane[k] = PackedLanes[m].Lane[k];
        }
    }
    return t;
}();

// Writes the indices `at` + lane of the lanes set in `lanes` (in lane order) to four
// slots from `out`, and returns how many of them count.
inline std::size_t AppendLanes(std::uint32_t* out, std::uint32_t at, unsigned lanes) {
    const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i*>(&PackedOffsets[lanes]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm_set1_epi32(static_cast<int>(at)), offsets));
    return PackedLanes[lanes].Count;
}
#endif

}  // namespace

bool PhyHelp::ScanRun(std::uint32_t begin, std::uint32_t n, engine::Vec2 pos, float range,
                      std::size_t& count) const {
    // Dead entries hold not-a-number coordinates and never pass the test. Results are
    // written always and kept only on a hit: no branch to mispredict. The whole stretch
    // is scanned, then the count cut back to the cap: the results stay in order.
    const float* xs = _runX.data() + begin;
    const float* ys = _runY.data() + begin;
    const float* rs = _runR.data() + begin;
    std::uint32_t* found = _found.data();
    std::size_t k = count;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const Probe4 probe(pos, range);
    for (; i + 4 <= n; i += 4) {
        k += AppendLanes(found + k, begin + i, probe.Hits(xs + i, ys + i, rs + i));
    }
#endif
    for (; i < n; ++i) {
        found[k] = begin + i;
        k += static_cast<std::size_t>(Test(xs[i], ys[i], rs[i], pos, range).Hit);
    }
    count = std::min(k, MaxResults);
    return count == MaxResults;
}

bool PhyHelp::ScanMoved(const Cell& c, engine::Vec2 pos, float range, std::size_t& count) const {
    std::size_t k = count;
    for (std::int32_t i = c.MovedHead; i >= 0;) {
        const MovedBody& e = _movedBody[static_cast<std::size_t>(i)];
        _found[k] = static_cast<std::uint32_t>(i) | MovedBit;
        k += static_cast<std::size_t>(Test(e.X, e.Y, e.R, pos, range).Hit);
        if (k == MaxResults) {
            count = k;
            return true;
        }
        i = e.Next;
    }
    count = k;
    return false;
}

template <class Sink>
void PhyHelp::Walk(engine::Vec2 pos, float range, Sink& sink) const {
    // A cell: its run, then its moved entries.
    const auto scanCell = [&](const Cell& c) {
        return sink.Run(c.Begin, c.Count) || (c.MovedHead >= 0 && sink.Moved(c));
    };
    const QueryPlan q = Plan(pos, range);
    if (q.Empty) {
        return;
    }
    if (q.Sparse) {
        for (const std::uint64_t key : _visit) {
            if (scanCell(*FindCell(KeyX(key), KeyY(key)))) {
                return;
            }
        }
        return;
    }
    const float r2 = q.R * q.R;
    // Boxes of one or two rows have no corners worth trimming.
    const bool trim = q.Y1 - q.Y0 >= 2;
    for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
        std::int32_t xa = q.X0;
        std::int32_t xb = q.X1;
        if (trim) {
            // Only the cells of this row that the circle reaches.
            const Span s = RowSpan(y, pos, r2, xa, xb);
            if (s.A > s.B) {
                continue;
            }
            xa = s.A;
            xb = s.B;
        }
        if (InWindow(xa, y) && InWindow(xb, y)) {
            // Neighbouring window cells have neighbouring runs: the runs of a stretch of
            // cells form one range, up to a cell that also has moved entries (they come
            // before the next cell's run).
            const Cell* row = &_dense[DenseIndex(xa, y)];
            const std::int32_t cells = xb - xa + 1;
            for (std::int32_t i = 0; i < cells;) {
                std::int32_t j = i;
                while (j + 1 < cells && row[j].MovedHead < 0) {
                    ++j;
                }
                const std::uint32_t begin = row[i].Begin;
                if (sink.Run(begin, row[j].Begin + row[j].Count - begin) ||
                    (row[j].MovedHead >= 0 && sink.Moved(row[j]))) {
                    return;
                }
                i = j + 1;
            }
            continue;
        }
        for (std::int32_t x = xa; x <= xb; ++x) {
            const Cell* c = FindCell(x, y);
            if (c != nullptr && scanCell(*c)) {
                return;
            }
        }
    }
}

std::size_t PhyHelp::Collect(engine::Vec2 pos, float range) const {
    // Appends to _found, stopping at MaxResults.
    struct Found {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        std::size_t Count = 0;
        bool Run(std::uint32_t begin, std::uint32_t n) {
            return Index.ScanRun(begin, n, Pos, Range, Count);
        }
        bool Moved(const Cell& c) { return Index.ScanMoved(c, Pos, Range, Count); }
    };
    Found sink{*this, pos, range};
    Walk(pos, range, sink);
    return sink.Count;
}

namespace {

// A dead result adds minus zero, which leaves every sum as it is: the sums need no
// branch on the alive flag.
float OrMinusZero(float v, std::uint32_t keep) {
    return engine::BitCast<float>((engine::BitCast<std::uint32_t>(v) & keep) |
                                  (0x80000000u & ~keep));
}

}  // namespace

namespace {

// The entries from `begin` to `end` that pass the overlap test, their indices written to
// `found` in order; returns how many. May read up to seven entries past `end` and write
// up to eight slots past the count.
using ScanStretch = std::size_t (*)(const float* xs, const float* ys, const float* rs,
                                    std::uint32_t begin, std::uint32_t end, engine::Vec2 pos,
                                    float range, std::uint32_t* found);

std::size_t ScanStretchPlain(const float* xs, const float* ys, const float* rs, std::uint32_t begin,
                             std::uint32_t end, engine::Vec2 pos, float range,
                             std::uint32_t* found) {
    std::size_t n = 0;
    std::uint32_t i = begin;
#if defined(__SSE2__)
    const Probe4 probe(pos, range);
    for (; i + 4 <= end; i += 4) {
        n += AppendLanes(found + n, i, probe.Hits(xs + i, ys + i, rs + i));
    }
    if (i < end) {
        // Lanes past the stretch read the next entries (or the dead pad) and are dropped.
        const unsigned inside = (1u << (end - i)) - 1u;
        n += AppendLanes(found + n, i, probe.Hits(xs + i, ys + i, rs + i) & inside);
    }
#else
    for (; i < end; ++i) {
        const float dx = xs[i] - pos.x;
        const float dy = ys[i] - pos.y;
        const float reach = range + rs[i];
        found[n] = i;
        n += reach >= 0.0f && dx * dx + dy * dy <= reach * reach ? 1 : 0;
    }
#endif
    return n;
}

#if defined(THRONG_WIDE_SCAN)
// For each mask of eight lanes: the set lanes in order, one per byte.
constexpr std::array<std::uint64_t, 256> PackedLanes8 = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((m & (1u << lane)) != 0) {
                t[m] |= static_cast<std::uint64_t>(lane) << (8 * k++);
            }
        }
    }
    return t;
}();

// The same test eight lanes at a time, the very same operations per lane (no fused
// multiply-add: the target has none), so the same hits.
__attribute__((target("avx2"))) std::size_t ScanStretchWide(const float* xs, const float* ys,
                                                            const float* rs, std::uint32_t begin,
                                                            std::uint32_t end, engine::Vec2 pos,
                                                            float range, std::uint32_t* found) {
    const __m256 px = _mm256_set1_ps(pos.x);
    const __m256 py = _mm256_set1_ps(pos.y);
    const __m256 r8 = _mm256_set1_ps(range);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t n = 0;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(xs + i), px);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(ys + i), py);
        const __m256 reach = _mm256_add_ps(r8, _mm256_loadu_ps(rs + i));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        const __m256 hit =
            _mm256_and_ps(_mm256_cmp_ps(reach, zero, _CMP_GE_OQ),
                          _mm256_cmp_ps(d2, _mm256_mul_ps(reach, reach), _CMP_LE_OQ));
        // Lanes past the stretch read the next entries (or the dead pad) and are dropped.
        const unsigned inside = end - i >= 8 ? 0xFFu : (1u << (end - i)) - 1u;
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(hit)) & inside;
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PackedLanes8[mask])));
        const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(found + n),
                            _mm256_permutevar8x32_epi32(at, order));
        n += static_cast<std::size_t>(__builtin_popcount(mask));
    }
    return n;
}
#endif

ScanStretch ChooseScanStretch() {
#if defined(THRONG_WIDE_SCAN)
    if (__builtin_cpu_supports("avx2")) {
        return ScanStretchWide;
    }
#endif
    return ScanStretchPlain;
}

ScanStretch g_scanStretch = ChooseScanStretch();

}  // namespace

bool PhyHelp::UseWideScan(bool wide) {
    g_scanStretch = ScanStretchPlain;
#if defined(THRONG_WIDE_SCAN)
    if (wide && __builtin_cpu_supports("avx2")) {
        g_scanStretch = ScanStretchWide;
    }
#else
    (void)wide;
#endif
    return g_scanStretch != ScanStretchPlain;
}

PhyHelp::Crowd PhyHelp::CrowdAround(engine::Vec2 pos, float range, const Player* owner) const {
    Crowd crowd;
    if (CrowdInWindow(pos, range, owner, crowd)) {
        return crowd;
    }
    // The general walk: the capped results, read back in query order.
    const std::size_t n = Collect(pos, range);
    crowd.Met = n;
    std::uint32_t count = 0;
    unsigned otherHuman = 0;
    unsigned otherComputer = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Hit h = HitAt(i);
        const auto alive = static_cast<std::uint32_t>(h.Alive);
        const std::uint32_t keep = 0u - alive;
        crowd.Sum.x += OrMinusZero(h.X, keep);
        crowd.Sum.y += OrMinusZero(h.Y, keep);
        count += alive;
        const unsigned foreign = alive & static_cast<unsigned>(h.Owner != owner);
        otherHuman |= foreign & static_cast<unsigned>(h.BodySide == Human);
        otherComputer |= foreign & static_cast<unsigned>(h.BodySide == Computer);
    }
    crowd.Count = static_cast<int>(count);
    crowd.OtherHuman = otherHuman != 0;
    crowd.OtherComputer = otherComputer != 0;
    return crowd;
}

bool PhyHelp::CrowdInWindow(engine::Vec2 pos, float range, const Player* owner,
                            Crowd& crowd) const {
    // The query's cells, as Plan finds them, when they all lie in the dense window; the
    // box may be wider than Plan's, since cells without a hit add nothing.
    const float reach = range + _maxRadius;
    if (!_any || !(reach >= 0.0f) || !std::isfinite(pos.x) || !std::isfinite(pos.y)) {
        return false;
    }
    const float slack =
        1e-3f + std::abs(reach) * 1e-5f + std::max(std::abs(pos.x), std::abs(pos.y)) * 1e-6f;
    const float qr = reach + slack;
    const std::int32_t x0 = CellCoord(pos.x - qr);
    const std::int32_t x1 = CellCoord(pos.x + qr);
    const std::int32_t y0 = CellCoord(pos.y - qr);
    const std::int32_t y1 = CellCoord(pos.y + qr);
    if (!InWindow(x0, y0) || !InWindow(x1, y1)) {
        return false;
    }
    // Each stretch of runs is tested four entries at a time and its hits are packed into
    // _found; they are then added up in order, and the cell's moved entries after them:
    // the terms come in query order, as in the walk over the results.
    std::uint32_t* found = _found.data();
    const float* xs = _runX.data();
    const float* ys = _runY.data();
    const float* rs = _runR.data();
    const std::uint8_t* tags = _runTag.data();
    Player* const* owners = _runOwner.data();
    std::size_t met = 0;
    std::uint32_t count = 0;
    std::uint32_t foreignTags = 0;  // the tags of living hits of other squads, or'ed
    float sx = 0.0f;
    float sy = 0.0f;
    const float r2 = qr * qr;
    // Boxes of one or two rows have no corners worth trimming.
    const bool trim = y1 - y0 >= 2;
    for (std::int32_t y = y0; y <= y1; ++y) {
        std::int32_t xa = x0;
        std::int32_t xb = x1;
        if (trim) {
            const Span s = RowSpan(y, pos, r2, xa, xb);
            if (s.A > s.B) {
                continue;
            }
            xa = s.A;
            xb = s.B;
        }
        // The runs of neighbouring cells form one stretch, up to a cell that also has
        // moved entries (they come before the next cell's run).
        const Cell* row = &_dense[DenseIndex(xa, y)];
        const std::int32_t cells = xb - xa + 1;
        for (std::int32_t c = 0; c < cells;) {
            std::int32_t last = c;
            while (last + 1 < cells && row[last].MovedHead < 0) {
                ++last;
            }
            const std::uint32_t begin = row[c].Begin;
            const std::uint32_t end = row[last].Begin + row[last].Count;
            // A stretch longer than what is left below the cap goes to the general walk.
            if (end - begin > MaxResults - met) {
                return false;
            }
            const std::size_t n = g_scanStretch(xs, ys, rs, begin, end, pos, range, found);
            met += n;
            for (std::size_t h = 0; h < n; ++h) {
                const std::uint32_t j = found[h];
                const std::uint8_t tag = tags[j];
                const std::uint32_t keep = 0u - static_cast<std::uint32_t>(tag != 0);
                sx += OrMinusZero(xs[j], keep);
                sy += OrMinusZero(ys[j], keep);
                count += keep & 1u;
                foreignTags |= (0u - static_cast<std::uint32_t>(owners[j] != owner)) & tag;
            }
            for (std::int32_t i = row[last].MovedHead; i >= 0;) {
                const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
                if (Test(b.X, b.Y, b.R, pos, range).Hit) {
                    if (++met >= MaxResults) {
                        return false;
                    }
                    const Entry& e = _moved[static_cast<std::size_t>(i)];
                    if (e.Alive) {
                        sx += b.X;
                        sy += b.Y;
                        ++count;
                        foreignTags |= e.Owner != owner ? TagOf(e.BodySide, true) : 0;
                    }
                }
                i = b.Next;
            }
            c = last + 1;
        }
    }
    if (met >= MaxResults) {
        return false;  // the cap cuts the results: the general walk finds where
    }
    crowd.Met = met;
    crowd.Count = static_cast<int>(count);
    crowd.Sum = engine::Vec2(sx, sy);
    crowd.OtherHuman = (foreignTags & (1u << Human)) != 0;
    crowd.OtherComputer = (foreignTags & (1u << Computer)) != 0;
    return true;
}

Unit* PhyHelp::NearestOther(engine::Vec2 pos, float range, Side own) const {
    const Side other = own == Human ? Computer : Human;
    Unit* best = nullptr;
    float bestD2 = std::numeric_limits<float>::max();
    const QueryPlan q = Plan(pos, range);
    if (q.Empty) {
        return nullptr;
    }
    if (!q.Sparse) {
        // The nearest over all the query's results, looking only into cells that hold a
        // body of that side; of equal distances the first in query order.
        std::int32_t bestX = 0;
        std::int32_t bestY = 0;
        const auto scanCell = [&](const Cell& c, std::int32_t x, std::int32_t y) {
            const Unit* const before = best;
            // Only a body nearer than the best so far can change the answer.
            const std::uint32_t end = c.Begin + c.Count;
            std::uint32_t i = c.Begin;
#if defined(__SSE2__)
            // Four at a time the lanes that may be taken (same test, living, of that
            // side, nearer than the best when the four were loaded); those lanes then go
            // one by one in order, against the best as it is by then.
            const __m128 px = _mm_set1_ps(pos.x);
            const __m128 py = _mm_set1_ps(pos.y);
            const __m128 r4 = _mm_set1_ps(range);
            const __m128 zero = _mm_setzero_ps();
            const std::uint32_t otherBytes = 0x01010101u * other;
            for (; i + 4 <= end; i += 4) {
                const __m128 dx = _mm_sub_ps(_mm_loadu_ps(_runX.data() + i), px);
                const __m128 dy = _mm_sub_ps(_mm_loadu_ps(_runY.data() + i), py);
                const __m128 reach = _mm_add_ps(r4, _mm_loadu_ps(_runR.data() + i));
                const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
                const __m128 hit =
                    _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(reach, zero),
                                          _mm_cmple_ps(d2, _mm_mul_ps(reach, reach))),
                               _mm_cmplt_ps(d2, _mm_set1_ps(bestD2)));
                auto lanes = static_cast<unsigned>(_mm_movemask_ps(hit));
                if (lanes == 0) {
                    continue;
                }
                // Bytes 0x80 where the side is `other` and the alive flag is set.
                std::uint32_t sides;
                std::uint32_t alive;
                std::memcpy(&sides, _runSide.data() + i, 4);
                std::memcpy(&alive, _runAlive.data() + i, 4);
                const std::uint32_t t = sides ^ otherBytes;
                const std::uint32_t ok =
                    ~(((t & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | t) & (alive << 7) & 0x80808080u;
                lanes &=
                    ((ok >> 7) & 1u) | ((ok >> 14) & 2u) | ((ok >> 21) & 4u) | ((ok >> 28) & 8u);
                for (; lanes != 0; lanes &= lanes - 1) {
                    const std::uint32_t j = i + static_cast<std::uint32_t>(__builtin_ctz(lanes));
                    const float dj = Test(_runX[j], _runY[j], _runR[j], pos, range).D2;
                    if (dj < bestD2) {
                        bestD2 = dj;
                        best = _runBody[j];
                    }
                }
            }
#endif
            for (; i < end; ++i) {
                const Probe p = Test(_runX[i], _runY[i], _runR[i], pos, range);
                // One branch for the whole test: the parts are cheap and side-effect free.
                const unsigned take = static_cast<unsigned>(p.D2 < bestD2) &
                                      static_cast<unsigned>(p.Hit) &
                                      static_cast<unsigned>(_runSide[i] == other) &
                                      static_cast<unsigned>(_runAlive[i] != 0);
                if (take != 0) {
                    bestD2 = p.D2;
                    best = _runBody[i];
                }
            }
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
                const Entry& e = _moved[static_cast<std::size_t>(i)];
                const Probe p = Test(b.X, b.Y, b.R, pos, range);
                if (p.D2 < bestD2 && p.Hit && e.BodySide == other && e.Alive) {
                    bestD2 = p.D2;
                    best = e.Body;
                }
                i = b.Next;
            }
            if (best != before) {
                bestX = x;
                bestY = y;
            }
        };
        const std::vector<std::uint64_t>& bits = _sideBits[other];
        const float r2 = q.R * q.R;
        for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
            const bool dense = InWindow(q.X0, y) && InWindow(q.X1, y);
            if (dense && !AnyBit(bits, y, q.X0, q.X1)) {
                continue;  // nothing of that side anywhere in the row
            }
            const Span s = RowSpan(y, pos, r2, q.X0, q.X1);
            if (s.A > s.B) {
                continue;
            }
            if (dense) {
                ForEachBit(bits, y, s.A, s.B,
                           [&](std::int32_t x) { scanCell(_dense[DenseIndex(x, y)], x, y); });
                continue;
            }
            for (std::int32_t x = s.A; x <= s.B; ++x) {
                const Cell* c = FindCell(x, y);
                if (c != nullptr && c->Bodies[other] > 0) {
                    scanCell(*c, x, y);
                }
            }
        }
        if (best == nullptr) {
            return nullptr;  // no living enemy overlaps at all
        }
        // Should the query reach its cap, that unit is still the answer if it is among
        // the first MaxResults: certainly so when the visited cells up to and including
        // its own hold no more live bodies.
        std::size_t live = 0;
        for (std::int32_t y = q.Y0; y <= bestY; ++y) {
            const Span s = RowSpan(y, pos, r2, q.X0, q.X1);
            for (std::int32_t x = s.A; x <= (y == bestY ? bestX : s.B); ++x) {
                if (const Cell* c = FindCell(x, y)) {
                    live += c->Bodies[0] + c->Bodies[1] + c->Bodies[2];
                }
            }
        }
        if (live <= MaxResults) {
            return best;
        }
    }
    return NearestCapped(pos, range, other);
}

Unit* PhyHelp::NearestCapped(engine::Vec2 pos, float range, Side other) const {
    // The walk over the first MaxResults results in query order, counting every hit
    // (dead units and friends too) but looking closer only at living units of that side.
    struct Nearest {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        Side Other;
        std::size_t Count = 0;
        float BestD2 = std::numeric_limits<float>::max();
        Unit* Best = nullptr;

        void Take(std::uint32_t j) {
            const float d2 = Test(Index._runX[j], Index._runY[j], Index._runR[j], Pos, Range).D2;
            if (d2 < BestD2) {
                BestD2 = d2;
                Best = Index._runBody[j];
            }
        }
        bool Run(std::uint32_t begin, std::uint32_t n) {
            // The stretch's hits in order (the results buffer has room for any stretch).
            std::uint32_t* found = Index._found.data();
            const std::size_t hits =
                g_scanStretch(Index._runX.data(), Index._runY.data(), Index._runR.data(), begin,
                              begin + n, Pos, Range, found);
            const std::uint8_t* tags = Index._runTag.data();
            const auto otherBit = static_cast<std::uint8_t>(1u << Other);
            for (std::size_t h = 0; h < hits; ++h) {
                const std::uint32_t j = found[h];
                if ((tags[j] & otherBit) != 0) {
                    Take(j);
                }
                if (++Count == MaxResults) {
                    return true;
                }
            }
            return false;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                const Probe p = Test(b.X, b.Y, b.R, Pos, Range);
                if (p.Hit) {
                    const Entry& e = Index._moved[static_cast<std::size_t>(i)];
                    if (e.Alive && e.BodySide == Other && p.D2 < BestD2) {
                        BestD2 = p.D2;
                        Best = e.Body;
                    }
                    if (++Count == MaxResults) {
                        return true;
                    }
                }
                i = b.Next;
            }
            return false;
        }
    };
    Nearest walk{*this, pos, range, other};
    Walk(pos, range, walk);
    return walk.Best;
}

PhyHelp::QueryPlan PhyHelp::Plan(engine::Vec2 pos, float range) const {
    QueryPlan q;
    const float reach = range + _maxRadius;
    if (!_any || !(reach >= 0.0f) || !std::isfinite(pos.x) || !std::isfinite(pos.y)) {
        return q;
    }
    // A little slack so that rounding in the cell arithmetic never drops a cell whose
    // units pass the exact test.
    const float slack =
        1e-3f + std::abs(reach) * 1e-5f + std::max(std::abs(pos.x), std::abs(pos.y)) * 1e-6f;
    q.R = reach + slack;
    q.X0 = std::max(CellCoord(pos.x - q.R), _minX);
    q.X1 = std::min(CellCoord(pos.x + q.R), _maxX);
    q.Y0 = std::max(CellCoord(pos.y - q.R), _minY);
    q.Y1 = std::min(CellCoord(pos.y + q.R), _maxY);
    if (q.X0 > q.X1 || q.Y0 > q.Y1) {
        return q;
    }
    q.Empty = false;
    const std::int64_t boxCells =
        (static_cast<std::int64_t>(q.X1) - q.X0 + 1) * (static_cast<std::int64_t>(q.Y1) - q.Y0 + 1);
    if (boxCells <= 4 * static_cast<std::int64_t>(_dense.size() + _hashCount) + 256) {
        return q;
    }
    // A box far larger than the occupied area: visit the occupied cells inside it, in
    // the same row-major order.
    q.Sparse = true;
    _visit.clear();
    for (std::int32_t y = _wy; y < _wy + _wh; ++y) {
        for (std::int32_t x = _wx; x < _wx + _ww; ++x) {
            const Cell& c = _dense[DenseIndex(x, y)];
            if ((c.Count > 0 || c.MovedHead >= 0) && x >= q.X0 && x <= q.X1 && y >= q.Y0 &&
                y <= q.Y1) {
                _visit.push_back(CellKey(x, y));
            }
        }
    }
    for (const HashSlot& s : _hash) {
        if (s.Used && s.X >= q.X0 && s.X <= q.X1 && s.Y >= q.Y0 && s.Y <= q.Y1) {
            _visit.push_back(CellKey(s.X, s.Y));
        }
    }
    std::sort(_visit.begin(), _visit.end());
    return q;
}

}  // namespace sim
