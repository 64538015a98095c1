#pragma once

// The world's 2D physics: the unit circles and the circle-overlap query through which
// units find each other. Bodies are kinematic and never push each other; all movement
// is done by the units themselves.
//
// The index is a grid of square cells: a dense window over the area the bodies covered
// at the last step, and a hash table for cells outside it. Each body has one entry
// (centre, radius, unit, and copies of the unit's squad, side and alive flag, so that
// queries need not look into the units) in one of two places:
//  - the runs: all entries grouped by cell, rebuilt at every physics step, kept as
//    separate arrays per field so that queries test four or eight entries at a time;
//    each window cell's run ends in a few free slots;
//  - the moved list: bodies added, or moved into another cell, since the last step,
//    once their cell's free slots are taken; each cell links its moved entries in the
//    order they arrived.
// A body that moves within its cell updates its entry in place; one that leaves its
// cell kills its entry there and gets a new one in the next free slot of its new cell's
// run, or in the moved list. The step folds the moved list into the runs, keeping every
// cell's order (its run, then the arrivals in the order they came). Each cell counts its
// live bodies by side, and the window keeps one bit per cell and side (the count is not
// zero), so that a search for one side skips rows and cells without it.
//
// A query visits the cells its circle can reach row by row (cell y ascending, then cell
// x ascending); in each cell first the run, then the moved entries. So the order of the
// results depends only on the positions and on the history of adds, moves and steps:
// the same on every device for the same world history. A position write is seen by the
// next query at once.
//
// Nothing here allocates once the buffers have grown to the number of bodies and the
// area the battle has needed so far.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/math/Math.h"

namespace sim {

class Player;
class Unit;

namespace scan {
struct RunView;
extern bool g_wideInUse;
}  // namespace scan

class PhyHelp {
public:
    // Most results a query returns; further units are not seen.
    static constexpr std::size_t MaxResults = 512;

    // Sides of bodies: the unit's squad is a human squad, a computer squad, or none yet.
    enum Side : std::uint8_t { Human = 0, Computer = 1, NoSide = 2 };

    // What a unit's circle meets: the overlap query's results summed up.
    struct Crowd {
        std::size_t Met = 0;           // results, dead units included
        int Count = 0;                 // living results
        engine::Vec2 Sum{0.0f, 0.0f};  // their positions, added in query order
        bool OtherHuman = false;       // a living result of another squad, a human squad
        bool OtherComputer = false;    // a living result of another squad, a computer squad
    };

    explicit PhyHelp(float cellSize = 2.0f);
    PhyHelp(const PhyHelp&) = delete;
    PhyHelp& operator=(const PhyHelp&) = delete;

    // Fills `result` (cleared first) with the units whose circles overlap the circle of
    // radius `range` around `pos`: distance between centres at most range + the unit's
    // radius, compared as squares. At most MaxResults units, in index order.
    void Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const;

    // The same query without a result list: what its results add up to, seen from a
    // unit of squad `owner`.
    Crowd CrowdAround(engine::Vec2 pos, float range, const Player* owner) const;

    // The living unit of the other side (Human for Computer and the reverse) nearest
    // to `pos` among the query's results for (pos, range); of equal distances the first
    // in query order. The same unit as a walk over Overlap's result list would choose
    // (the cap included), found without looking into cells that hold no body of that
    // side.
    Unit* NearestOther(engine::Vec2 pos, float range, Side own) const;

    // Narrows a query that reaches the cap: starting from [0, range], halves the interval
    // `halvings` times, keeping the lower half whenever Overlap(pos, mid) would return
    // MaxResults units, else the upper half, and returns the interval's lower end. The
    // same radius as those Overlap calls would find, from one walk over the cells.
    float NarrowToCap(engine::Vec2 pos, float range, int halvings) const;

    // Advances the physics world. The bodies are kinematic with no velocity, so nothing
    // moves; the index uses the step to fold the moved bodies into its sorted runs.
    void Step(float deltaTime);

    std::size_t BodyCount() const { return _bodyCount; }

    // The queries test eight entries at a time where the processor can (chosen at
    // start-up), else four; the results are the same. With eight, the crowd and
    // nearest-enemy queries whose box lies in the dense window run as one pass each
    // (CrowdWide, NearestWide); the others take the general walk. Returns whether the
    // wide test is now in use. For tests and measurements.
    static bool UseWideScan(bool wide);

private:
    friend class Unit;

    // One result of the running query, read from its entry (the values the unit has now).
    struct Hit {
        float X;
        float Y;
        float R;
        Unit* Body;
        const Player* Owner;
        std::uint8_t BodySide;
        bool Alive;
    };

    static constexpr std::int32_t CoordLimit = 1 << 30;
    // The crowd sum's flags of an entry: the bit of its side while the body lives, else 0.
    static std::uint8_t TagOf(std::uint8_t side, bool alive) {
        return alive ? static_cast<std::uint8_t>(1u << side) : 0;
    }
    static constexpr std::uint32_t MovedBit = 0x80000000u;
    static constexpr std::size_t RunPad = 8;

    struct Entry {
        float X = 0.0f;  // not a number: a dead entry (the body moved on or went)
        float Y = 0.0f;
        float R = 0.0f;
        std::int32_t Next = -1;  // moved list: the next entry of the same cell
        Unit* Body = nullptr;
        Player* Owner = nullptr;
        std::uint8_t BodySide = NoSide;
        bool Alive = false;
    };
    struct Cell {
        std::uint32_t Begin = 0;  // the cell's run in the run arrays
        std::uint32_t Count = 0;  // slots of the run in use, dead entries included
        std::uint32_t Room = 0;   // slots the step left the run: Count up to Room
        std::int32_t MovedHead = -1;
        std::int32_t MovedTail = -1;
        std::uint32_t Bodies[3] = {0, 0, 0};  // live bodies in the cell, by side
    };
    struct HashSlot {
        std::int32_t X = 0;
        std::int32_t Y = 0;
        bool Used = false;
        Cell C;
    };
    // The cells a query visits: rows Y0..Y1 of columns X0..X1, each row trimmed to the
    // circle of radius R, or (Sparse) the occupied cells listed in _visit.
    struct QueryPlan {
        bool Empty = true;
        bool Sparse = false;
        std::int32_t X0 = 0;
        std::int32_t X1 = 0;
        std::int32_t Y0 = 0;
        std::int32_t Y1 = 0;
        float R = 0.0f;
    };

    // Called by Unit: a new body at the unit's position, a body gone, a body moved, a
    // body that changed squads, a body that died or came back.
    void Add(Unit& unit);
    void Remove(Unit& unit);
    void Moved(Unit& unit);
    void OwnerChanged(Unit& unit);
    void AliveChanged(Unit& unit);

    // floor(v / cell size), clamped; done by hand because floorf is a library call on
    // the base x86-64 instruction set and queries make many of these.
    // Without branches: queries make several per row.
    std::int32_t CellCoord(float v) const {
        constexpr auto limit = static_cast<float>(CoordLimit);
        float c = v * _invCellSize;
        c = c == c ? c : 0.0f;  // not a number: such a body never overlaps anything anyway
        c = std::min(std::max(c, -limit), limit);
        const auto t = static_cast<std::int32_t>(c);  // toward zero
        return t - static_cast<std::int32_t>(static_cast<float>(t) > c);
    }
    bool InWindow(std::int32_t x, std::int32_t y) const {
        return x >= _wx && y >= _wy && x - _wx < _ww && y - _wy < _wh;
    }
    // Index into _dense of window cell (x, y); the cell must lie in the window.
    std::size_t DenseIndex(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y - _wy) * static_cast<std::size_t>(_ww) +
               static_cast<std::size_t>(x - _wx);
    }
    // The overlap test of a body at (x, y) with radius r against the circle of radius
    // `range` around pos: squared distance at most (range + r) squared. Every query path
    // computes it with these operations in this order (the four-lane scan lane by lane),
    // so that they can never disagree on a body.
    struct Probe {
        float D2;
        bool Hit;
    };
    static Probe Test(float x, float y, float r, engine::Vec2 pos, float range) {
        const float dx = x - pos.x;
        const float dy = y - pos.y;
        const float reach = range + r;
        const float d2 = dx * dx + dy * dy;
        return Probe{d2, ((reach >= 0.0f) & (d2 <= reach * reach)) != 0};
    }
    // The nearest-enemy search's look into a cell's moved entries (after its run): a living
    // body of side `other` that overlaps and lies nearer than bestD2 becomes the best, and
    // `taken` is set.
    void NearestMoved(const Cell& c, engine::Vec2 pos, float range, Side other, float& bestD2,
                      Unit*& best, bool& taken) const {
        for (std::int32_t i = c.MovedHead; i >= 0;) {
            const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
            const Entry& e = _moved[static_cast<std::size_t>(i)];
            const Probe p = Test(b.X, b.Y, b.R, pos, range);
            if (p.D2 < bestD2 && p.Hit && e.BodySide == other && e.Alive) {
                bestD2 = p.D2;
                best = e.Body;
                taken = true;
            }
            i = b.Next;
        }
    }
    // The columns of cell row y that a circle of radius sqrt(r2) around pos reaches: those
    // within its half-width at the row's nearest edge, clipped to [x0, x1]. Empty when
    // the first exceeds the second.
    struct Span {
        std::int32_t A;
        std::int32_t B;
    };
    Span RowSpan(std::int32_t y, engine::Vec2 pos, float r2, std::int32_t x0,
                 std::int32_t x1) const {
        const float rowLo = static_cast<float>(y) * _cellSize;
        const float rowHi = rowLo + _cellSize;
        const float dy = pos.y < rowLo ? rowLo - pos.y : (pos.y > rowHi ? pos.y - rowHi : 0.0f);
        const float w = std::sqrt(std::max(r2 - dy * dy, 0.0f));
        return Span{std::max(x0, CellCoord(pos.x - w)), std::min(x1, CellCoord(pos.x + w))};
    }
    // Window cells holding a body of a side, one bit per cell, rows of _rowWords words.
    void MarkSide(std::int32_t x, std::int32_t y, std::uint8_t side, bool on) {
        if (side > Computer || !InWindow(x, y)) {
            return;
        }
        const auto i = static_cast<std::size_t>(x - _wx);
        std::uint64_t& word =
            _sideBits[side][static_cast<std::size_t>(y - _wy) * _rowWords + i / 64];
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        word = on ? word | bit : word & ~bit;
    }
    // The bits of window row y from column xa to xb (both in the window), word by word.
    template <class Word>
    void RowWords(const std::vector<std::uint64_t>& bits, std::int32_t y, std::int32_t xa,
                  std::int32_t xb, Word&& word) const {
        const auto a = static_cast<std::size_t>(xa - _wx);
        const auto b = static_cast<std::size_t>(xb - _wx);
        const std::uint64_t* row = bits.data() + static_cast<std::size_t>(y - _wy) * _rowWords;
        for (std::size_t w = a / 64; w <= b / 64; ++w) {
            std::uint64_t v = row[w];
            if (w == a / 64) {
                v &= ~std::uint64_t{0} << (a % 64);
            }
            if (w == b / 64 && b % 64 != 63) {
                v &= (std::uint64_t{1} << (b % 64 + 1)) - 1;
            }
            if (word(v, static_cast<std::int32_t>(w * 64) + _wx)) {
                return;
            }
        }
    }
    bool AnyBit(const std::vector<std::uint64_t>& bits, std::int32_t y, std::int32_t xa,
                std::int32_t xb) const {
        bool any = false;
        RowWords(bits, y, xa, xb, [&](std::uint64_t v, std::int32_t) { return any = v != 0; });
        return any;
    }
    // Whether any cell of the window box [x0, x1] x [y0, y1] (all in the window) has its
    // bit set: the rows are or'ed together word by word, then masked once.
    bool AnyBitInBox(const std::vector<std::uint64_t>& bits, std::int32_t x0, std::int32_t x1,
                     std::int32_t y0, std::int32_t y1) const {
        const auto a = static_cast<std::size_t>(x0 - _wx);
        const auto b = static_cast<std::size_t>(x1 - _wx);
        const std::uint64_t* first = bits.data() + static_cast<std::size_t>(y0 - _wy) * _rowWords;
        const auto rows = static_cast<std::size_t>(y1 - y0) + 1;
        for (std::size_t w = a / 64; w <= b / 64; ++w) {
            std::uint64_t v = 0;
            for (std::size_t k = 0; k < rows; ++k) {
                v |= first[k * _rowWords + w];
            }
            if (w == a / 64) {
                v &= ~std::uint64_t{0} << (a % 64);
            }
            if (w == b / 64 && b % 64 != 63) {
                v &= (std::uint64_t{1} << (b % 64 + 1)) - 1;
            }
            if (v != 0) {
                return true;
            }
        }
        return false;
    }
    // Calls cell(x) for the set bits from xa to xb, x ascending.
    template <class CellAtX>
    void ForEachBit(const std::vector<std::uint64_t>& bits, std::int32_t y, std::int32_t xa,
                    std::int32_t xb, CellAtX&& cell) const {
        RowWords(bits, y, xa, xb, [&](std::uint64_t v, std::int32_t x0) {
            for (; v != 0; v &= v - 1) {
                cell(x0 + static_cast<std::int32_t>(__builtin_ctzll(v)));
            }
            return false;
        });
    }
    const Cell* FindCell(std::int32_t x, std::int32_t y) const;
    Cell& CellAt(std::int32_t x, std::int32_t y);
    Cell& CurrentCell(const Unit& unit) { return CellAt(UnitCellX(unit), UnitCellY(unit)); }
    std::size_t HashHome(std::int32_t x, std::int32_t y) const;
    void GrowHash();
    void Extend(std::int32_t x, std::int32_t y);
    static std::int32_t UnitCellX(const Unit& unit);
    static std::int32_t UnitCellY(const Unit& unit);

    // The step without a new layout, when every body is in a window cell and every cell
    // that changed still fits its run's slots: those cells are compacted in place.
    // False (and nothing changed) when a new layout is needed.
    bool StepInPlace();
    // Empties the moved list, with room for every body to move once before the next step.
    void ClearMoved();

    void AppendMoved(Unit& unit, std::int32_t x, std::int32_t y);
    void KillEntry(const Unit& unit);

    QueryPlan Plan(engine::Vec2 pos, float range) const;
    // Lists the occupied cells of a box far larger than the occupied area in _visit.
    void PlanSparse(QueryPlan& q) const;
    static std::uint64_t CellKey(std::int32_t x, std::int32_t y) {
        // Row-major visiting order: y first, then x, both offset to sort as unsigned.
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y) ^ 0x80000000u) << 32) |
               (static_cast<std::uint32_t>(x) ^ 0x80000000u);
    }
    static std::int32_t KeyX(std::uint64_t key) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u);
    }
    static std::int32_t KeyY(std::uint64_t key) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
    }
    // Hands the stretches of entries a query visits to `sink`, in visiting order:
    // sink.Run(begin, n) for n run entries from `begin` (neighbouring window cells'
    // runs in one stretch), sink.Moved(cell) for a cell's moved entries. Either returns
    // true to end the walk.
    template <class Sink>
    void Walk(engine::Vec2 pos, float range, Sink& sink) const;
    // The run arrays, for the scan kernels.
    scan::RunView Runs() const;
    // NearestOther as a walk over the query's first MaxResults results.
    Unit* NearestCapped(engine::Vec2 pos, float range, Side other) const;
    // The cells a query of the eight-lane paths visits: rows Y0..Y1 of columns X0..X1,
    // all in the window, and the squared radius (reach and slack) that trims them.
    struct WindowBox {
        std::int32_t X0;
        std::int32_t X1;
        std::int32_t Y0;
        std::int32_t Y1;
        float R2;
    };
    // The box of Plan's cells (the same cell coordinates, clamped to the occupied bounds);
    // 0 when it lies in the window, 1 when there is nothing to visit, 2 when the query
    // needs the general walk (a box reaching out of the window, a position far out or not
    // a number, a negative reach).
    int BoxInWindow(engine::Vec2 pos, float range, WindowBox& box) const;
    // CrowdAround eight entries at a time in one pass, for a query whose box lies in the
    // window and stays under the cap; returns false, having changed nothing, for any
    // other query (the general walk answers it).
    bool CrowdWide(engine::Vec2 pos, float range, const Player* owner, Crowd& crowd) const;
    // NearestOther eight entries at a time, for a query whose box lies in the window;
    // returns false, having changed nothing, for any other query. `best` is the answer
    // when true.
    bool NearestWide(engine::Vec2 pos, float range, Side other, Unit*& best) const;
    // CrowdAround and NearestOther by the general walk.
    Crowd CrowdWalk(engine::Vec2 pos, float range, const Player* owner) const;
    Unit* NearestWalk(engine::Vec2 pos, float range, Side other) const;
    // Gathers the query's results into _found; returns their number.
    std::size_t Collect(engine::Vec2 pos, float range) const;
    // These append overlapping entries; true once MaxResults have been found (the
    // count then stops there exactly).
    bool ScanRun(std::uint32_t begin, std::uint32_t n, engine::Vec2 pos, float range,
                 std::size_t& count) const;
    bool ScanMoved(const Cell& c, engine::Vec2 pos, float range, std::size_t& count) const;
    Hit HitAt(std::size_t i) const;

    float _cellSize;
    float _invCellSize;
    float _maxRadius = 0.0f;
    std::size_t _bodyCount = 0;

    // Dense window: cells [_wx, _wx + _ww) x [_wy, _wy + _wh), row-major.
    std::int32_t _wx = 0;
    std::int32_t _wy = 0;
    std::int32_t _ww = 0;
    std::int32_t _wh = 0;
    std::vector<Cell> _dense;
    std::size_t _rowWords = 0;
    std::vector<std::uint64_t> _sideBits[2];  // by side: Human, Computer
    // Cells outside the window: open addressing, linear probing, power-of-two size.
    std::vector<HashSlot> _hash;
    std::size_t _hashCount = 0;
    // The cells that may hold entries lie within these bounds.
    bool _any = false;
    std::int32_t _minX = 0;
    std::int32_t _maxX = 0;
    std::int32_t _minY = 0;
    std::int32_t _maxY = 0;

    // The runs, one array per field.
    std::vector<float> _runX;
    std::vector<float> _runY;
    std::vector<float> _runR;
    std::vector<Unit*> _runBody;
    std::vector<Player*> _runOwner;
    std::vector<std::uint8_t> _runSide;
    std::vector<std::uint8_t> _runAlive;
    std::vector<std::uint8_t> _runTag;  // 1 << side while the body lives, else 0
    // The moved list: what its scans read (centre, radius, link) apart from the rest,
    // whose X, Y, R and Next are unused.
    struct MovedBody {
        float X = 0.0f;  // not a number: a dead entry
        float Y = 0.0f;
        float R = 0.0f;
        std::int32_t Next = -1;
    };
    std::vector<MovedBody> _movedBody;
    std::vector<Entry> _moved;
    // Step scratch.
    // The occupied cells of the last step with their new cells, and the last step's
    // cells and runs.
    struct CellMove {
        std::int32_t X;
        std::int32_t Y;
        const Cell* Old;
        Cell* New;
    };
    std::vector<CellMove> _moves;
    std::vector<Cell> _oldDense;
    std::vector<HashSlot> _oldHash;
    std::vector<float> _oldRunX;
    std::vector<float> _oldRunY;
    std::vector<float> _oldRunR;
    std::vector<Unit*> _oldRunBody;
    std::vector<Player*> _oldRunOwner;
    std::vector<std::uint8_t> _oldRunSide;
    std::vector<std::uint8_t> _oldRunAlive;
    // Cells of a query box far larger than the occupied area, sorted into visiting order.
    mutable std::vector<std::uint64_t> _visit;
    // The results of the running query: entry references (run index, or moved index
    // with MovedBit). A run is scanned whole before the count is cut back to
    // MaxResults, so there is room for MaxResults more than all the runs, and spare
    // slots for the branch-free append.
    mutable std::vector<std::uint32_t> _found;
    // NarrowToCap's hits: squared distance and radius of each, sized at the step.
    mutable std::vector<float> _narrowD2;
    mutable std::vector<float> _narrowR;
    // Steps done in place since the last new layout, whether the layouts give the runs
    // room for the arrivals of several steps, roomy layouts in a row that had to be
    // redone at once, and lean layouts since the last roomy one (see Step).
    std::int32_t _stepsInPlace = 0;
    bool _roomyRuns = true;
    std::int32_t _shortLayouts = 0;
    std::int32_t _leanLayouts = 0;
};

// Inline: every unit asks these each tick; the eight-lane forms answer most queries.
inline PhyHelp::Crowd PhyHelp::CrowdAround(engine::Vec2 pos, float range,
                                           const Player* owner) const {
    Crowd crowd;
    if (scan::g_wideInUse && CrowdWide(pos, range, owner, crowd)) {
        return crowd;
    }
    return CrowdWalk(pos, range, owner);
}

inline Unit* PhyHelp::NearestOther(engine::Vec2 pos, float range, Side own) const {
    // Computer for Human, else Human; without a branch, as the sides of the units asking
    // follow no pattern.
    const auto other = static_cast<Side>(own == Human);
    Unit* best = nullptr;
    if (scan::g_wideInUse && NearestWide(pos, range, other, best)) {
        return best;
    }
    return NearestWalk(pos, range, other);
}

inline PhyHelp::Hit PhyHelp::HitAt(std::size_t i) const {
    const std::uint32_t ref = _found[i];
    if ((ref & MovedBit) != 0) {
        const MovedBody& b = _movedBody[ref & ~MovedBit];
        const Entry& e = _moved[ref & ~MovedBit];
        return Hit{b.X, b.Y, b.R, e.Body, e.Owner, e.BodySide, e.Alive};
    }
    return Hit{_runX[ref],     _runY[ref],    _runR[ref],         _runBody[ref],
               _runOwner[ref], _runSide[ref], _runAlive[ref] != 0};
}

}  // namespace sim
