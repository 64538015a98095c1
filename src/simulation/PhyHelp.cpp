#include "simulation/PhyHelp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "simulation/PhyHelpScan.h"
#include "simulation/Player.h"
#include "simulation/Unit.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define THRONG_WIDE_QUERY 1
#endif

// The index's queries. Every one visits the cells of its circle in the same order (rows
// of cells, y ascending, then x ascending; in each cell its run, then its moved
// entries), so the order of the results is the same whichever query asks.

namespace sim {

void PhyHelp::Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const {
    const std::size_t n = Collect(pos, range);
    result.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t ref = _found[i];
        result[i] = (ref & MovedBit) != 0 ? _moved[ref & ~MovedBit].Body : _runBody[ref];
    }
}

bool PhyHelp::UseWideScan(bool wide) {
    return scan::UseWide(wide);
}

scan::RunView PhyHelp::Runs() const {
    return scan::RunView{_runX.data(), _runY.data(), _runR.data()};
}

bool PhyHelp::ScanRun(std::uint32_t begin, std::uint32_t n, engine::Vec2 pos, float range,
                      std::size_t& count) const {
    // Dead entries hold not-a-number coordinates and never pass the test. The whole
    // stretch is scanned, then the count cut back to the cap: the results stay in order.
    // The results buffer has room for all the runs past the cap.
    count += scan::ScanStretch(Runs(), begin, begin + n, pos, range, _found.data() + count);
    count = std::min(count, MaxResults);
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

// Inline: every query starts here, and most of its boxes are a few cells.
[[gnu::always_inline]] inline PhyHelp::QueryPlan PhyHelp::Plan(engine::Vec2 pos,
                                                               float range) const {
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
    if (boxCells > 256 &&
        boxCells > 4 * static_cast<std::int64_t>(_dense.size() + _hashCount) + 256) {
        PlanSparse(q);
    }
    return q;
}

void PhyHelp::PlanSparse(QueryPlan& q) const {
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
    // Usually the whole box lies in the window (it is clamped to the occupied bounds).
    const bool boxDense = InWindow(q.X0, q.Y0) && InWindow(q.X1, q.Y1);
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
        if (boxDense || (InWindow(xa, y) && InWindow(xb, y))) {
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

#if defined(THRONG_WIDE_QUERY)
// Inline: both eight-lane queries start here.
[[gnu::always_inline]] inline int PhyHelp::BoxInWindow(engine::Vec2 pos, float range,
                                                       WindowBox& box) const {
    const float reach = range + _maxRadius;
    if (!_any || !(reach >= 0.0f)) {
        return 2;
    }
    // Plan's slack and cell coordinates, the four at once: the same operations on the
    // same values, so the same cells.
    const float slack =
        1e-3f + std::abs(reach) * 1e-5f + std::max(std::abs(pos.x), std::abs(pos.y)) * 1e-6f;
    const float r = reach + slack;
    const __m128 c = _mm_mul_ps(_mm_setr_ps(pos.x - r, pos.y - r, pos.x + r, pos.y + r),
                                _mm_set1_ps(_invCellSize));
    const __m128 limit = _mm_set1_ps(static_cast<float>(CoordLimit));
    const __m128 inside =
        _mm_and_ps(_mm_cmplt_ps(c, limit), _mm_cmpgt_ps(c, _mm_sub_ps(_mm_setzero_ps(), limit)));
    if (_mm_movemask_ps(inside) != 0xF) {
        return 2;  // far out, or not a number: Plan clamps these
    }
    const __m128i t = _mm_cvttps_epi32(c);  // toward zero, then down where that rounded up
    const __m128i floor = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), c)));
    alignas(16) std::int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), floor);
    box.X0 = std::max(k[0], _minX);
    box.Y0 = std::max(k[1], _minY);
    box.X1 = std::min(k[2], _maxX);
    box.Y1 = std::min(k[3], _maxY);
    box.R2 = r * r;
    if (box.X0 > box.X1 || box.Y0 > box.Y1) {
        return 1;
    }
    // In the window: the first corner at or past its origin, the last before its end.
    const bool inWindow =
        (box.X0 >= _wx) & (box.Y0 >= _wy) &
        (static_cast<std::int64_t>(box.X1) < static_cast<std::int64_t>(_wx) + _ww) &
        (static_cast<std::int64_t>(box.Y1) < static_cast<std::int64_t>(_wy) + _wh);
    return inWindow ? 0 : 2;
}

namespace {

// For each mask of eight lanes: the set lanes in order, one per byte.
constexpr std::array<std::uint64_t, 256> SetLanes = [] {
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

// A crowd query's tally while its stretches are scanned: hits met, and the living ones
// listed in query order (run indices; moved entries with MovedBit), to be summed once
// the walk is done.
struct CrowdTally {
    std::size_t Met = 0;
    std::uint32_t Count = 0;
    std::uint32_t* Living;
};

// Tallies the hits among the run entries from `begin` to `end`, eight at a time and
// without a branch on what the lanes hold (which branch predictors cannot learn); reads up
// to seven entries past `end` and writes up to eight indices past the tally's count.
__attribute__((target("avx2,popcnt"), always_inline)) inline void TallyStretchWide(
    const scan::CrowdView& view, std::uint32_t begin, std::uint32_t end, engine::Vec2 pos,
    float range, CrowdTally& tally) {
    const __m256 px = _mm256_set1_ps(pos.x);
    const __m256 py = _mm256_set1_ps(pos.y);
    const __m256 r8 = _mm256_set1_ps(range);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t met = tally.Met;
    std::uint32_t count = tally.Count;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(view.Runs.X + i), px);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(view.Runs.Y + i), py);
        const __m256 reach = _mm256_add_ps(r8, _mm256_loadu_ps(view.Runs.R + i));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        const __m256 hit =
            _mm256_and_ps(_mm256_cmp_ps(reach, zero, _CMP_GE_OQ),
                          _mm256_cmp_ps(d2, _mm256_mul_ps(reach, reach), _CMP_LE_OQ));
        // Lanes past the stretch read the next entries (or the dead pad) and are dropped.
        const unsigned inside = end - i >= 8 ? 0xFFu : (1u << (end - i)) - 1u;
        const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(hit)) & inside;
        met += static_cast<std::size_t>(__builtin_popcount(lanes));
        // The living hits (tag not 0), packed in lane order; a dead one only counts as met.
        const __m128i tag = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(view.Tag + i));
        const auto dead =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tag, _mm_setzero_si128())));
        const unsigned living = lanes & ~dead;
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&SetLanes[living])));
        const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), lane);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tally.Living + count),
                            _mm256_permutevar8x32_epi32(at, order));
        count += static_cast<std::uint32_t>(__builtin_popcount(living));
    }
    tally.Met = met;
    tally.Count = count;
}

constexpr std::uint32_t NoEntry = ~std::uint32_t{0};

// The nearest entry tagged `wanted` (living, of the side sought) among the run entries
// from `begin` to `end` that pass the overlap test, nearer than `bestD2`: updates bestD2
// and returns the entry's index (or NoEntry). Of equal distances the first in run order.
// Reads up to seven entries past `end`.
__attribute__((target("avx2,popcnt"), always_inline)) inline std::uint32_t NearestInRunWide(
    scan::RunView runs, const std::uint8_t* tags, std::uint32_t begin, std::uint32_t end,
    engine::Vec2 pos, float range, std::uint8_t wanted, float& bestD2) {
    const __m256 px = _mm256_set1_ps(pos.x);
    const __m256 py = _mm256_set1_ps(pos.y);
    const __m256 r8 = _mm256_set1_ps(range);
    const __m256 zero = _mm256_setzero_ps();
    const __m128i tagWanted = _mm_set1_epi8(static_cast<char>(wanted));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ends = _mm256_set1_epi32(static_cast<int>(end));
    const __m256 none = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    std::uint32_t best = NoEntry;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(runs.X + i), px);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(runs.Y + i), py);
        const __m256 reach = _mm256_add_ps(r8, _mm256_loadu_ps(runs.R + i));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        const __m256 hit =
            _mm256_and_ps(_mm256_cmp_ps(reach, zero, _CMP_GE_OQ),
                          _mm256_cmp_ps(d2, _mm256_mul_ps(reach, reach), _CMP_LE_OQ));
        // The candidates: hits tagged as sought, inside the run. The nearest of them (the
        // first lane of the least distance) is taken if nearer than the best so far, all
        // without a branch on the lanes (which branch predictors cannot learn).
        const __m128i tag = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tags + i));
        const __m256 sought =
            _mm256_castsi256_ps(_mm256_cvtepi8_epi32(_mm_cmpeq_epi8(tag, tagWanted)));
        const __m256 inside = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
            ends, _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), lane)));
        const __m256 candidate = _mm256_and_ps(_mm256_and_ps(hit, sought), inside);
        const __m256 d = _mm256_blendv_ps(none, d2, candidate);
        __m256 least = _mm256_min_ps(d, _mm256_permute2f128_ps(d, d, 1));
        least = _mm256_min_ps(least, _mm256_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
        least = _mm256_min_ps(least, _mm256_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
        const float m = _mm256_cvtss_f32(least);
        const auto first = static_cast<unsigned>(__builtin_ctz(
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(d, least, _CMP_EQ_OQ))) |
            0x100u));
        const bool take = m < bestD2;
        best = take ? i + first : best;
        bestD2 = take ? m : bestD2;
    }
    return best;
}

}  // namespace

__attribute__((target("avx2,popcnt"))) bool PhyHelp::CrowdWide(engine::Vec2 pos, float range,
                                                               const Player* owner,
                                                               Crowd& crowd) const {
    WindowBox q;
    const int box = BoxInWindow(pos, range, q);
    if (box != 0) {
        crowd = Crowd{};
        return box == 1;
    }
    // The same stretches as Walk, each tested eight entries at a time, the cell's moved
    // entries after them: the living hits are listed in query order and summed in that
    // order at the end. Under the cap there are fewer than MaxResults of them; the
    // packing writes up to eight past the last.
    const scan::CrowdView view{Runs(), _runTag.data(), _runOwner.data()};
    alignas(32) std::uint32_t living[MaxResults + 8];
    CrowdTally tally{0, 0, living};
    const auto moved = [&](const Cell& c) {
        for (std::int32_t i = c.MovedHead; i >= 0;) {
            const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
            if (Test(b.X, b.Y, b.R, pos, range).Hit) {
                if (++tally.Met >= MaxResults) {
                    return false;
                }
                living[tally.Count] = static_cast<std::uint32_t>(i) | MovedBit;
                tally.Count += _moved[static_cast<std::size_t>(i)].Alive ? 1 : 0;
            }
            i = b.Next;
        }
        return true;
    };
    // Every row of the box whole: cells the circle misses add no hits, and crowd boxes
    // are small enough that trimming them costs more than it saves.
    const std::int32_t cells = q.X1 - q.X0 + 1;
    for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
        const Cell* row = &_dense[DenseIndex(q.X0, y)];
        for (std::int32_t i = 0; i < cells;) {
            std::int32_t j = i;
            while (j + 1 < cells && row[j].MovedHead < 0) {
                ++j;
            }
            const std::uint32_t begin = row[i].Begin;
            const std::uint32_t end = row[j].Begin + row[j].Count;
            if (end - begin > MaxResults - tally.Met) {
                return false;  // may reach the cap
            }
            TallyStretchWide(view, begin, end, pos, range, tally);
            if (tally.Met >= MaxResults || (row[j].MovedHead >= 0 && !moved(row[j]))) {
                return false;
            }
            i = j + 1;
        }
    }
    // The living hits in query order: their centres summed, the sides of other squads'.
    float sx = 0.0f;
    float sy = 0.0f;
    std::uint32_t foreign = 0;
    for (std::uint32_t k = 0; k < tally.Count; ++k) {
        const std::uint32_t ref = living[k];
        if ((ref & MovedBit) == 0) {
            sx += view.Runs.X[ref];
            sy += view.Runs.Y[ref];
            foreign |= (0u - static_cast<std::uint32_t>(view.Owner[ref] != owner)) & view.Tag[ref];
        } else {
            const MovedBody& b = _movedBody[ref & ~MovedBit];
            const Entry& e = _moved[ref & ~MovedBit];
            sx += b.X;
            sy += b.Y;
            foreign |= e.Owner != owner ? TagOf(e.BodySide, true) : 0u;
        }
    }
    crowd.Met = tally.Met;
    crowd.Count = static_cast<int>(tally.Count);
    crowd.Sum = engine::Vec2(sx, sy);
    crowd.OtherHuman = (foreign & (1u << Human)) != 0;
    crowd.OtherComputer = (foreign & (1u << Computer)) != 0;
    return true;
}

__attribute__((target("avx2,popcnt"))) bool PhyHelp::NearestWide(engine::Vec2 pos, float range,
                                                                 Side other, Unit*& best) const {
    WindowBox q;
    const int box = BoxInWindow(pos, range, q);
    best = nullptr;
    if (box != 0) {
        return box == 1;
    }
    const std::vector<std::uint64_t>& bits = _sideBits[other];
    if (!AnyBitInBox(bits, q.X0, q.X1, q.Y0, q.Y1)) {
        return true;  // no body of that side anywhere in the box
    }
    // The cells of that side in query order; in each the entries nearer than the best so
    // far, of equal distances the first.
    const scan::RunView view = Runs();
    const std::uint8_t* tags = _runTag.data();
    const std::uint8_t wanted = TagOf(other, true);
    float bestD2 = std::numeric_limits<float>::max();
    std::int32_t bestX = 0;
    std::int32_t bestY = 0;
    // A window one word wide (most battles): the box's columns as one mask.
    const auto a = static_cast<unsigned>(q.X0 - _wx);
    const auto b = static_cast<unsigned>(q.X1 - _wx);
    const std::uint64_t boxMask =
        (~std::uint64_t{0} << (a % 64)) & (~std::uint64_t{0} >> (63 - b % 64));
    for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
        const std::uint64_t* words = bits.data() + static_cast<std::size_t>(y - _wy) * _rowWords;
        if (_rowWords == 1 && (words[0] & boxMask) == 0) {
            continue;  // nothing of that side in the row's part of the box
        }
        const Span s = RowSpan(y, pos, q.R2, q.X0, q.X1);
        if (s.A > s.B) {
            continue;
        }
        const auto first = static_cast<std::size_t>(s.A - _wx);
        const auto last = static_cast<std::size_t>(s.B - _wx);
        for (std::size_t w = first / 64; w <= last / 64; ++w) {
            std::uint64_t v = words[w];
            if (w == first / 64) {
                v &= ~std::uint64_t{0} << (first % 64);
            }
            if (w == last / 64 && last % 64 != 63) {
                v &= (std::uint64_t{1} << (last % 64 + 1)) - 1;
            }
            for (; v != 0; v &= v - 1) {
                const std::int32_t x =
                    _wx + static_cast<std::int32_t>(w * 64 +
                                                    static_cast<std::size_t>(__builtin_ctzll(v)));
                const Cell& c = _dense[DenseIndex(x, y)];
                const std::uint32_t j = NearestInRunWide(view, tags, c.Begin, c.Begin + c.Count,
                                                         pos, range, wanted, bestD2);
                bool taken = j != NoEntry;
                if (taken) {
                    best = _runBody[j];
                }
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
                if (taken) {
                    bestX = x;
                    bestY = y;
                }
            }
        }
    }
    if (best == nullptr) {
        return true;  // no living body of that side overlaps at all
    }
    // Should the query reach its cap, that unit is still the answer if it is among the
    // first MaxResults: certainly so when the box's cells up to and including its own
    // hold no more bodies.
    std::size_t bodies = 0;
    for (std::int32_t y = q.Y0; y <= bestY && bodies <= MaxResults; ++y) {
        const Cell* row = &_dense[DenseIndex(q.X0, y)];
        const std::int32_t last = y == bestY ? bestX : q.X1;
        for (std::int32_t k = 0; k <= last - q.X0; ++k) {
            bodies += row[k].Bodies[0] + row[k].Bodies[1] + row[k].Bodies[2];
        }
    }
    if (bodies <= MaxResults) {
        return true;
    }
    best = nullptr;
    return false;
}
#else
bool PhyHelp::CrowdWide(engine::Vec2, float, const Player*, Crowd&) const {
    return false;
}

bool PhyHelp::NearestWide(engine::Vec2, float, Side, Unit*&) const {
    return false;
}
#endif

// Kept out of line: CrowdAround stays a small dispatcher.
[[gnu::noinline]] PhyHelp::Crowd PhyHelp::CrowdWalk(engine::Vec2 pos, float range,
                                                    const Player* owner) const {
    Crowd crowd;
    // Summed as the walk goes: each stretch's hits come packed from the scan and are
    // added up in order, and the cell's moved entries after them, so the terms come in
    // query order, as in a walk over the result list. Should the query reach its cap,
    // the capped results are read back instead.
    struct Sum {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        const Player* Owner;
        const scan::CrowdView& View;
        std::uint32_t* Found;
        scan::CrowdSum S{};
        bool Capped = false;

        bool Run(std::uint32_t begin, std::uint32_t n) {
            if (n > MaxResults - S.Met) {
                Capped = true;
                return true;
            }
            scan::AddCrowd(View, begin, begin + n, Pos, Range, Owner, S, Found);
            Capped = S.Met >= MaxResults;
            return Capped;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                if (Test(b.X, b.Y, b.R, Pos, Range).Hit) {
                    if (++S.Met >= MaxResults) {
                        Capped = true;
                        return true;
                    }
                    const Entry& e = Index._moved[static_cast<std::size_t>(i)];
                    if (e.Alive) {
                        S.Sx += b.X;
                        S.Sy += b.Y;
                        ++S.Count;
                        S.ForeignTags |= e.Owner != Owner ? TagOf(e.BodySide, true) : 0;
                    }
                }
                i = b.Next;
            }
            return false;
        }
    };
    const scan::CrowdView view{Runs(), _runTag.data(), _runOwner.data()};
    Sum sum{*this, pos, range, owner, view, _found.data()};
    Walk(pos, range, sum);
    if (!sum.Capped) {
        crowd.Met = sum.S.Met;
        crowd.Count = static_cast<int>(sum.S.Count);
        crowd.Sum = engine::Vec2(sum.S.Sx, sum.S.Sy);
        crowd.OtherHuman = (sum.S.ForeignTags & (1u << Human)) != 0;
        crowd.OtherComputer = (sum.S.ForeignTags & (1u << Computer)) != 0;
        return crowd;
    }
    // The cap cuts the results: the capped results, read back in query order.
    const std::size_t n = Collect(pos, range);
    crowd.Met = n;
    std::uint32_t count = 0;
    unsigned otherHuman = 0;
    unsigned otherComputer = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Hit h = HitAt(i);
        const auto alive = static_cast<std::uint32_t>(h.Alive);
        const std::uint32_t keep = 0u - alive;
        crowd.Sum.x += scan::OrMinusZero(h.X, keep);
        crowd.Sum.y += scan::OrMinusZero(h.Y, keep);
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

float PhyHelp::NarrowToCap(engine::Vec2 pos, float range, int halvings) const {
    // Every hit of a narrower query is a hit of this one (a smaller reach, squared, is no
    // larger), so its result count is the number of these hits that pass the test with
    // the narrower range: the same operations as Test, on the same squared distances.
    struct Gather {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;

        void Keep(float x, float y, float r) {
            Index._narrowD2.push_back(Test(x, y, r, Pos, Range).D2);
            Index._narrowR.push_back(r);
        }
        bool Run(std::uint32_t begin, std::uint32_t n) {
            std::uint32_t* found = Index._found.data();
            const std::size_t hits =
                scan::ScanStretch(Index.Runs(), begin, begin + n, Pos, Range, found);
            for (std::size_t h = 0; h < hits; ++h) {
                const std::uint32_t j = found[h];
                Keep(Index._runX[j], Index._runY[j], Index._runR[j]);
            }
            return false;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                if (Test(b.X, b.Y, b.R, Pos, Range).Hit) {
                    Keep(b.X, b.Y, b.R);
                }
                i = b.Next;
            }
            return false;
        }
    };
    _narrowD2.clear();
    _narrowR.clear();
    Gather gather{*this, pos, range};
    Walk(pos, range, gather);
    const float* d2 = _narrowD2.data();
    const float* rs = _narrowR.data();
    const std::size_t n = _narrowD2.size();
    const auto capped = [&](float r) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float reach = r + rs[i];
            count += static_cast<std::size_t>((reach >= 0.0f) & (d2[i] <= reach * reach));
        }
        return count >= MaxResults;
    };
    float lo = 0.0f;
    float hi = range;
    for (int i = 0; i < halvings; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (capped(mid)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return lo;
}

// Kept out of line: NearestOther stays a small dispatcher.
[[gnu::noinline]] Unit* PhyHelp::NearestWalk(engine::Vec2 pos, float range, Side other) const {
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
            // Only a body nearer than the best so far can change the answer.
            constexpr std::uint32_t none = ~std::uint32_t{0};
            const std::uint32_t j =
                scan::NearestInRun(Runs(), _runSide.data(), _runAlive.data(), c.Begin,
                                   c.Begin + c.Count, pos, range, other, bestD2, none);
            bool taken = j != none;
            if (taken) {
                best = _runBody[j];
            }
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
            if (taken) {
                bestX = x;
                bestY = y;
            }
        };
        const std::vector<std::uint64_t>& bits = _sideBits[other];
        const bool boxDense = InWindow(q.X0, q.Y0) && InWindow(q.X1, q.Y1);
        if (boxDense && !AnyBitInBox(bits, q.X0, q.X1, q.Y0, q.Y1)) {
            return nullptr;  // no body of that side anywhere in the box
        }
        const float r2 = q.R * q.R;
        for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
            const bool dense = boxDense || (InWindow(q.X0, y) && InWindow(q.X1, y));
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
        for (std::int32_t y = q.Y0; y <= bestY && live <= MaxResults; ++y) {
            const Span s = RowSpan(y, pos, r2, q.X0, q.X1);
            const std::int32_t last = y == bestY ? bestX : s.B;
            if (s.A > last) {
                continue;
            }
            if (boxDense || (InWindow(s.A, y) && InWindow(last, y))) {
                const Cell* row = &_dense[DenseIndex(s.A, y)];
                for (std::int32_t k = 0; k <= last - s.A; ++k) {
                    live += row[k].Bodies[0] + row[k].Bodies[1] + row[k].Bodies[2];
                }
                continue;
            }
            for (std::int32_t x = s.A; x <= last; ++x) {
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
                scan::ScanStretch(Index.Runs(), begin, begin + n, Pos, Range, found);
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

}  // namespace sim
