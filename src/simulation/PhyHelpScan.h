#pragma once

// The physics index's scan kernels: the overlap test of many run entries at once.
// Every kernel computes, lane by lane, the very same expression as PhyHelp::Test (no
// fused multiply-add, the same operations in the same order), so that every query path
// agrees on every body. The stretch scan has a four-lane (SSE2) and an eight-lane (AVX2)
// form; which one runs is chosen once at start-up from what the processor offers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/BitCast.h"
#include "engine/math/Math.h"

namespace sim {
class Player;
}

namespace sim::scan {

// The run arrays a kernel reads: one array per field, indexed alike.
struct RunView {
    const float* X;
    const float* Y;
    const float* R;
};

// The entries from `begin` to `end` that pass the overlap test, their indices written to
// `found` in order; returns how many. May read up to seven entries past `end` (the runs
// end in dead padding) and write up to eight slots past the count.
using StretchKernel = std::size_t (*)(RunView runs, std::uint32_t begin, std::uint32_t end,
                                      engine::Vec2 pos, float range, std::uint32_t* found);

// The kernel in use: the eight-lane one where the processor has it, else four lanes.
extern StretchKernel g_stretch;

inline std::size_t ScanStretch(RunView runs, std::uint32_t begin, std::uint32_t end,
                               engine::Vec2 pos, float range, std::uint32_t* found) {
    return g_stretch(runs, begin, end, pos, range, found);
}

// What a crowd query's hits add up to, summed in query order.
struct CrowdSum {
    std::size_t Met = 0;            // hits, dead units included
    std::uint32_t Count = 0;        // living hits
    std::uint32_t ForeignTags = 0;  // the tags of living hits of other squads, or'ed
    float Sx = 0.0f;                // the living hits' positions
    float Sy = 0.0f;
};

// The run arrays the crowd sum reads besides the centres and radii: each entry's tag
// (1 << side while the body lives, else 0) and squad.
struct CrowdView {
    RunView Runs;
    const std::uint8_t* Tag;
    Player* const* Owner;
};

// Adds the hits among the entries from `begin` to `end` to `sum`, in run order, seen
// from a unit of squad `owner`; `found` is scratch for the stretch's hits, as for
// ScanStretch. May read up to seven entries past `end`.
using CrowdKernel = void (*)(const CrowdView& view, std::uint32_t begin, std::uint32_t end,
                             engine::Vec2 pos, float range, const Player* owner, CrowdSum& sum,
                             std::uint32_t* found);

extern CrowdKernel g_crowd;

inline void AddCrowd(const CrowdView& view, std::uint32_t begin, std::uint32_t end,
                     engine::Vec2 pos, float range, const Player* owner, CrowdSum& sum,
                     std::uint32_t* found) {
    g_crowd(view, begin, end, pos, range, owner, sum, found);
}

// Chooses the eight-lane kernels (when the processor has them) or the four-lane ones;
// returns whether the eight-lane ones are now in use.
bool UseWide(bool wide);

// Whether the eight-lane kernels are in use: the queries that have an eight-lane form
// of their own take it then.
extern bool g_wideInUse;

// A dead result adds minus zero, which leaves every sum as it is: the sums need no
// branch on the alive flag.
inline float OrMinusZero(float v, std::uint32_t keep) {
    return engine::BitCast<float>((engine::BitCast<std::uint32_t>(v) & keep) |
                                  (0x80000000u & ~keep));
}

#if defined(__SSE2__)
// The overlap test of four entries at once. Bit k of Hits is lane k's hit.
struct Probe4 {
    __m128 Px;
    __m128 Py;
    __m128 Range;

    Probe4(engine::Vec2 pos, float range)
        : Px(_mm_set1_ps(pos.x)), Py(_mm_set1_ps(pos.y)), Range(_mm_set1_ps(range)) {}

    // Lanes that pass the test (all bits set), and the squared distances.
    struct Lanes {
        __m128 Hit;
        __m128 D2;
    };
    Lanes Test(const float* xs, const float* ys, const float* rs) const {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs), Px);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys), Py);
        const __m128 reach = _mm_add_ps(Range, _mm_loadu_ps(rs));
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
        return Lanes{_mm_and_ps(_mm_cmpge_ps(reach, _mm_setzero_ps()),
                                _mm_cmple_ps(d2, _mm_mul_ps(reach, reach))),
                     d2};
    }
    unsigned Hits(const float* xs, const float* ys, const float* rs) const {
        return static_cast<unsigned>(_mm_movemask_ps(Test(xs, ys, rs).Hit));
    }
};

// Four flag bytes as a lane mask: bit k set where byte k equals `value` and the alive
// byte k is set (1).
inline unsigned LanesOf(const std::uint8_t* sides, const std::uint8_t* alive, std::uint8_t value) {
    std::uint32_t s;
    std::uint32_t a;
    std::memcpy(&s, sides, 4);
    std::memcpy(&a, alive, 4);
    // Bytes 0x80 where the side is `value` and the alive flag is set.
    const std::uint32_t t = s ^ (0x01010101u * value);
    const std::uint32_t ok = ~(((t & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | t) & (a << 7) & 0x80808080u;
    return ((ok >> 7) & 1u) | ((ok >> 14) & 2u) | ((ok >> 21) & 4u) | ((ok >> 28) & 8u);
}
#endif

// The nearest living entry of side `other` among the run entries from `begin` to `end`
// that pass the test, nearer than `bestD2`: updates bestD2 and returns the entry's index
// (or `none`). Of equal distances the first in run order.
[[gnu::always_inline]] inline std::uint32_t NearestInRun(RunView runs, const std::uint8_t* sides,
                                                         const std::uint8_t* alive,
                                                         std::uint32_t begin, std::uint32_t end,
                                                         engine::Vec2 pos, float range,
                                                         std::uint8_t other, float& bestD2,
                                                         std::uint32_t none) {
    std::uint32_t best = none;
    std::uint32_t i = begin;
    const auto test = [&](std::uint32_t j, float& d2) {
        const float dx = runs.X[j] - pos.x;
        const float dy = runs.Y[j] - pos.y;
        const float reach = range + runs.R[j];
        d2 = dx * dx + dy * dy;
        return ((reach >= 0.0f) & (d2 <= reach * reach)) != 0;
    };
#if defined(__SSE2__)
    // Four at a time the lanes that may be taken (same test, living, of that side, nearer
    // than the best when the four were loaded); those lanes then go one by one in order,
    // against the best as it is by then.
    const Probe4 probe(pos, range);
    for (; i + 4 <= end; i += 4) {
        const Probe4::Lanes t = probe.Test(runs.X + i, runs.Y + i, runs.R + i);
        const __m128 hit = _mm_and_ps(t.Hit, _mm_cmplt_ps(t.D2, _mm_set1_ps(bestD2)));
        auto lanes = static_cast<unsigned>(_mm_movemask_ps(hit));
        if (lanes == 0) {
            continue;
        }
        lanes &= LanesOf(sides + i, alive + i, other);
        for (; lanes != 0; lanes &= lanes - 1) {
            const std::uint32_t j = i + static_cast<std::uint32_t>(__builtin_ctz(lanes));
            float dj;
            test(j, dj);
            if (dj < bestD2) {
                bestD2 = dj;
                best = j;
            }
        }
    }
#endif
    for (; i < end; ++i) {
        float d2;
        const bool hit = test(i, d2);
        // One branch for the whole test: the parts are cheap and side-effect free.
        const unsigned take = static_cast<unsigned>(d2 < bestD2) & static_cast<unsigned>(hit) &
                              static_cast<unsigned>(sides[i] == other) &
                              static_cast<unsigned>(alive[i] != 0);
        if (take != 0) {
            bestD2 = d2;
            best = i;
        }
    }
    return best;
}

}  // namespace sim::scan
