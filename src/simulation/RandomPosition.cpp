/*
 * Fills a table of unit directions once from the world's random source; afterwards GetPos only
 * reads it, blending the two neighbouring entries that offset and game time select.
 */
#include "simulation/RandomPosition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "simulation/World.h"

namespace sim {

RandomPosition::RandomPosition(World& world) : _world(&world) {
    for (engine::Vec2& p : _positions) {
        // Two statements fix the order of the draws; as arguments of one call they could run in
        // either order, and one seed could give different tables.
        const float x = NextFloat();
        const float y = NextFloat();
        p = engine::Normalized(engine::Vec2(x, y));
    }
}

float RandomPosition::NextFloat() {
    return static_cast<float>(2.0 * _world->Random.NextDouble() - 1.0);
}

engine::Vec2 RandomPosition::GetPos(std::int32_t offset, float speed, float gameTime) const {
    float s = speed * gameTime;
    if (!std::isfinite(s)) {
        s = 0.0f;
    }
    // |offset| + floor(s) in 64 bits, with floor(s) kept far from the 64-bit limits.
    const double whole = std::floor(std::clamp(static_cast<double>(s), -1e15, 1e15));
    const std::int64_t base =
        std::llabs(static_cast<std::int64_t>(offset)) + static_cast<std::int64_t>(whole);
    const auto wrap = [](std::int64_t v) {
        const std::int64_t m = v % static_cast<std::int64_t>(Count);
        return static_cast<std::size_t>(m < 0 ? m + static_cast<std::int64_t>(Count) : m);
    };
    // With offset 2047 and s = 1.25, base is 2048, so entries 0 and 1 are mixed 0.75 to 0.25.
    const std::size_t i0 = wrap(base);
    const std::size_t i1 = wrap(base + 1);
    const float f = std::abs(s - std::trunc(s));
    return engine::Normalized(_positions[i0] * (1.0f - f) + _positions[i1] * f);
}

}  // namespace sim
