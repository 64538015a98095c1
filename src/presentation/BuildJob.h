#pragma once

#include "engine/math/Math.h"

// The background work of one terrain tile build: plain values and the tile's own
// buffers (written only). Vertex (a, i), a along world X and i along world Z, is
// stored at a + i * (StepCount + 1).
struct BuildJob {
    engine::Vec3* Verts = nullptr;
    engine::Vec3* Normals = nullptr;
    engine::Vec4* Colors = nullptr;  // RGBA; red carries the unscaled height
    engine::Vec2* Uvs = nullptr;
    int* Tris = nullptr;
    engine::Vec2 StartPos{0.0f};
    float Step = 0.5f;
    float Height = 4.0f;
    int StepCount = 48;

    int GetIdx(int x, int y) const { return x + y * (StepCount + 1); }
    // Unscaled height: noise + 0.5.
    static float GetHeight(engine::Vec2 p);
    // The ground normal formula applied to the unscaled height (a surface four times
    // flatter than the drawn one).
    static engine::Vec3 GetNormal(engine::Vec2 p);

    void Execute() const;
};

// The ground normal at p of a height function, from forward differences one unit
// along x and along y.
engine::Vec3 ForwardDifferenceNormal(float (*height)(engine::Vec2), engine::Vec2 p);
