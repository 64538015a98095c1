#pragma once

// Formation slots. Given the radii of a squad's units in list order, the layout gives
// one offset per unit from the squad's centre so that no two circles overlap and the
// slots cluster as tightly as a 0.125 grid allows around the first unit:
//
//   entry 0 = (0, 0); for every further unit, in order, the first point of the
//   candidate table that collides with no other entry (entries not yet placed lie at
//   (-10000, -10000)); a unit for which every candidate collides keeps the last one.
//   Finally every entry is shifted by the mean of all entries.
//
// The candidate table holds the 513 x 513 points (i * 0.125, j * 0.125), i and j from
// -256 to 256, generated x-major and stably sorted by length. It is built once per
// process on a worker (ParallelInit); until it is ready every layout is all zeros and
// is not cached. Finished layouts are cached by radius list (FloatArrComparer) for the
// life of the process. Main thread only, except the table build.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/math/Math.h"

namespace sim {

using engine::Vec2;

// Equality with a tolerance of 0.1 per element, and a CRC-32 hash over one byte per
// radius (radii 0..10 map to bytes 0..255).
class FloatArrComparer {
public:
    bool Equals(std::span<const float> x, std::span<const float> y) const;
    std::int32_t GetHashCode(std::span<const float> list) const;
    // The hash byte of one radius: the low 8 bits of r / 10 * 255 truncated toward
    // zero; negative values give 0.
    static std::uint8_t HashByte(float r);
};

class UnitPosition {
public:
    static constexpr int TableSide = 513;
    static constexpr std::size_t TableSize = std::size_t{TableSide} * TableSide;

    // Starts building the candidate table on a worker task and returns at once. Later
    // calls do nothing.
    static void ParallelInit();
    static bool IsReady();
    // Blocks until the table is ready (starting the build if needed). For tools and
    // tests; the game never waits.
    static void WaitReady();

    // The layout for units with these radii in this order. The same cached array is
    // returned for every equal key.
    static std::shared_ptr<const std::vector<Vec2>> GetPositions(std::span<const float> radiuses);

    // The layout computed afresh (no cache), by the fast search: a grid of placed
    // circles and, per radius, the first candidate that may still be free. Equals
    // ComputeLayoutReference. Needs the table.
    static std::vector<Vec2> ComputeLayout(std::span<const float> radiuses);
    // The layout by the straightforward search, candidate by candidate against every
    // entry. Needs the table.
    static std::vector<Vec2> ComputeLayoutReference(std::span<const float> radiuses);

    // The candidate table (empty until ready).
    static std::span<const Vec2> Candidates();
    // Builds the candidate table on the calling thread.
    static std::vector<Vec2> BuildCandidates();
    static std::size_t CacheSize();

private:
    friend struct SimTestAccess;

    static bool CheckCollision(int index, std::span<const float> radiuses,
                               std::span<const Vec2> poses);
    // Waits for a running build, then forgets the table and the cache.
    static void ResetForTesting();
};

}  // namespace sim
