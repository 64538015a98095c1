#pragma once

#include "engine/core/Object.h"
#include "engine/math/Math.h"

// The endless rolling ground around the camera target. Its height is a pure function
// of the simulation point, shared by the tiles, the unit visuals and the camera.
class TerrainManager : public engine::Component {
public:
    static constexpr float Height = 4.0f;          // height scale
    static constexpr float NoiseScale = 30.2222f;  // world units per noise cell

    // Ground height at p: (noise(p / 30.2222) + 0.5) * 4.
    static float GetHeight(engine::Vec2 p);
    // Unit ground normal at p from forward differences one unit apart:
    // normalise(h(p) - h(p + (1, 0)), 1, h(p) - h(p + (0, 1))).
    static engine::Vec3 GetNormal(engine::Vec2 p);
};
