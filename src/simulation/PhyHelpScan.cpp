#include "simulation/PhyHelpScan.h"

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

// The same test eight lanes at a time (no fused multiply-add: the target has none).
__attribute__((target("avx2,popcnt"), always_inline)) inline std::size_t ScanStretchWide(
    RunView runs, std::uint32_t begin, std::uint32_t end, engine::Vec2 pos, float range,
    std::uint32_t* found) {
    const __m256 px = _mm256_set1_ps(pos.x);
    const __m256 py = _mm256_set1_ps(pos.y);
    const __m256 r8 = _mm256_set1_ps(range);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t n = 0;
    for (std::uint32_t i = begin; i < end; i += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(runs.X + i), px);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(runs.Y + i), py);
        const __m256 reach = _mm256_add_ps(r8, _mm256_loadu_ps(runs.R + i));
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
