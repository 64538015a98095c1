#include "simulation/PhyHelpScan.h"

#include <limits>

#include "simulation/PhyHelp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define THRONG_WIDE_SCAN 1
#endif

namespace sim::scan {

namespace {

#if defined(__SSE2__)
// For each hit mask of four lanes: the hit lanes in order as four 32-bit offsets (one
// store writes four indices), and how many of them count.
struct alignas(16) Lanes {
    std::int32_t Lane[4];
    std::int32_t Count;
};
constexpr std::array<Lanes, 16> PackedLanes = [] {
    std::array<Lanes, 16> t{};
    for (unsigned m = 0; m < 16; ++m) {
        int k = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if ((m & (1u << lane)) != 0) {
                t[m].Lane[k++] = lane;
            }
        }
        t[m].Count = k;
    }
    return t;
}();

// Writes the indices `at` + lane of the lanes set in `lanes` (in lane order) to four
// slots from `out`, and returns how many of them count.
inline std::size_t AppendLanes(std::uint32_t* out, std::uint32_t at, unsigned lanes) {
    const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i*>(&PackedLanes[lanes]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm_set1_epi32(static_cast<int>(at)), offsets));
    return static_cast<std::size_t>(PackedLanes[lanes].Count);
}
#endif

std::size_t ScanStretchPlain(RunView runs, std::uint32_t begin, std::uint32_t end, engine::Vec2 pos,
                             float range, std::uint32_t* found) {
    std::size_t n = 0;
    std::uint32_t i = begin;
#if defined(__SSE2__)
    const Probe4 probe(pos, range);
    for (; i + 4 <= end; i += 4) {
        n += AppendLanes(found + n, i, probe.Hits(runs.X + i, runs.Y + i, runs.R + i));
    }
    if (i < end) {
        // Lanes past the stretch read the next entries (or the dead pad) and are dropped.
        const unsigned inside = (1u << (end - i)) - 1u;
        n += AppendLanes(found + n, i, probe.Hits(runs.X + i, runs.Y + i, runs.R + i) & inside);
    }
#else
    for (; i < end; ++i) {
        const float dx = runs.X[i] - pos.x;
        const float dy = runs.Y[i] - pos.y;
        const float reach = range + runs.R[i];
        found[n] = i;
        n += reach >= 0.0f && dx * dx + dy * dy <= reach * reach ? 1 : 0;
    }
#endif
    return n;
}

// A crowd sum held in registers while a stretch is added up; the hits are added in run
// order, a dead one as minus zero (which leaves the sums as they are) and only as met.
struct CrowdTerms {
    const CrowdView& View;
    const Player* Owner;
    std::size_t Met;
    std::uint32_t Count;
    std::uint32_t ForeignTags;
    float Sx;
    float Sy;

    CrowdTerms(const CrowdView& view, const Player* owner, const CrowdSum& sum)
        : View(view),
          Owner(owner),
          Met(sum.Met),
          Count(sum.Count),
          ForeignTags(sum.ForeignTags),
          Sx(sum.Sx),
          Sy(sum.Sy) {}
    void Add(std::uint32_t j) {
        const std::uint8_t tag = View.Tag[j];
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(tag != 0);
        Sx += OrMinusZero(View.Runs.X[j], keep);
        Sy += OrMinusZero(View.Runs.Y[j], keep);
        Count += keep & 1u;
        ForeignTags |= (0u - static_cast<std::uint32_t>(View.Owner[j] != Owner)) & tag;
    }
    void Store(CrowdSum& sum) const {
        sum.Met = Met;
        sum.Count = Count;
        sum.ForeignTags = ForeignTags;
        sum.Sx = Sx;
        sum.Sy = Sy;
    }
};

// Adds the `n` hits packed in `found` to the sum, in order.
[[gnu::always_inline]] inline void AddHits(const CrowdView& view, const Player* owner,
                                           const std::uint32_t* found, std::size_t n,
                                           CrowdSum& sum) {
    CrowdTerms t(view, owner, sum);
    for (std::size_t h = 0; h < n; ++h) {
        t.Add(found[h]);
    }
    t.Met += n;
    t.Store(sum);
}

void AddCrowdPlain(const CrowdView& view, std::uint32_t begin, std::uint32_t end, engine::Vec2 pos,
                   float range, const Player* owner, CrowdSum& sum, std::uint32_t* found) {
    AddHits(view, owner, found, ScanStretchPlain(view.Runs, begin, end, pos, range, found), sum);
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

// Test of PhyHelp for eight run entries from index i against one circle, with the same
// operations in the same order in every lane (no fused multiply-add: the target has none).
struct WideCircle {
    __m256 X;
    __m256 Y;
    __m256 Range;
    __attribute__((target("avx2"), always_inline)) WideCircle(engine::Vec2 pos, float range)
        : X(_mm256_set1_ps(pos.x)), Y(_mm256_set1_ps(pos.y)), Range(_mm256_set1_ps(range)) {}
    struct Probe {
        __m256 D2;
        __m256 Hit;  // all ones in the lanes that overlap
    };
    __attribute__((target("avx2"), always_inline)) Probe Test(RunView runs, std::uint32_t i) const {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(runs.X + i), X);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(runs.Y + i), Y);
        const __m256 reach = _mm256_add_ps(Range, _mm256_loadu_ps(runs.R + i));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        const __m256 hit =
            _mm256_and_ps(_mm256_cmp_ps(reach, _mm256_setzero_ps(), _CMP_GE_OQ),
                          _mm256_cmp_ps(d2, _mm256_mul_ps(reach, reach), _CMP_LE_OQ));
        return {d2, hit};
    }
};

// The scan's test eight lanes at a time.
__attribute__((target("avx2,popcnt"), always_inline)) inline std::size_t ScanStretchWide(
    RunView runs, std::uint32_t begin, std::uint32_t end, engine::Vec2 pos, float range,
    std::uint32_t* found) {
    const WideCircle circle(pos, range);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t n = 0;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 hit = circle.Test(runs, i).Hit;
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

#if defined(THRONG_WIDE_SCAN)
// The stretch's hits packed by the wide scan, then added up in order: one loop over the
// hits rather than a branch per lane group keeps the branches predictable.
__attribute__((target("avx2,popcnt"))) void AddCrowdWide(const CrowdView& view, std::uint32_t begin,
                                                         std::uint32_t end, engine::Vec2 pos,
                                                         float range, const Player* owner,
                                                         CrowdSum& sum, std::uint32_t* found) {
    AddHits(view, owner, found, ScanStretchWide(view.Runs, begin, end, pos, range, found), sum);
}
#endif

#if defined(THRONG_WIDE_SCAN)
bool HasWide() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace

StretchKernel g_stretch = ScanStretchPlain;
CrowdKernel g_crowd = AddCrowdPlain;
bool g_wideInUse = false;
// Chosen before any query can run.
[[maybe_unused]] const bool g_wide = UseWide(true);

bool UseWide(bool wide) {
    g_stretch = ScanStretchPlain;
    g_crowd = AddCrowdPlain;
#if defined(THRONG_WIDE_SCAN)
    if (wide && HasWide()) {
        g_stretch = ScanStretchWide;
        g_crowd = AddCrowdWide;
    }
#else
    (void)wide;
#endif
    g_wideInUse = g_stretch != ScanStretchPlain;
    return g_wideInUse;
}

}  // namespace sim::scan

// The eight-lane forms of the crowd and nearest-enemy queries (the intrinsics stay in
// this file).

namespace sim {

#if defined(THRONG_WIDE_SCAN)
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
    const scan::WideCircle circle(pos, range);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t met = tally.Met;
    std::uint32_t count = tally.Count;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 hit = circle.Test(view.Runs, i).Hit;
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
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&scan::PackedLanes8[living])));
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
    const scan::WideCircle circle(pos, range);
    const __m128i tagWanted = _mm_set1_epi8(static_cast<char>(wanted));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ends = _mm256_set1_epi32(static_cast<int>(end));
    const __m256 none = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    std::uint32_t best = NoEntry;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const scan::WideCircle::Probe probe = circle.Test(runs, i);
        const __m256 d2 = probe.D2;
        const __m256 hit = probe.Hit;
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
                NearestMoved(c, pos, range, other, bestD2, best, taken);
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

}  // namespace sim
