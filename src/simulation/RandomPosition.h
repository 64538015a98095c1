#pragma once

// The wandering-direction table of computer squads: 2048 random unit directions drawn
// from the world's random source when the world is made. GetPos glides from one entry
// to the next as game time passes, so a squad's heading turns slowly.

#include <array>
#include <cstdint>

#include "engine/math/Math.h"

namespace sim {

class World;

class RandomPosition {
public:
    static constexpr std::size_t Count = 2048;

    // Takes 4096 doubles from the world's random source.
    explicit RandomPosition(World& world);

    // A direction of length 1 (or (0, 0) for a degenerate table entry) that drifts
    // through the table: `speed` entries per second of `gameTime`, from `offset`.
    engine::Vec2 GetPos(std::int32_t offset, float speed, float gameTime) const;

    engine::Vec2 Entry(std::size_t i) const { return _positions[i % Count]; }

private:
    float NextFloat();

    std::array<engine::Vec2, Count> _positions;
    World* _world;
};

}  // namespace sim
