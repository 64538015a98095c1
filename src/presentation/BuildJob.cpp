#include "presentation/BuildJob.h"

#include "presentation/Noise.h"
#include "presentation/TerrainManager.h"

engine::Vec3 ForwardDifferenceNormal(float (*height)(engine::Vec2), engine::Vec2 p) {
    const float hA = height(p);
    const float hB = height(p + engine::Vec2(1.0f, 0.0f));
    const float hC = height(p + engine::Vec2(0.0f, 1.0f));
    return engine::Normalized(engine::Vec3(hA - hB, 1.0f, hA - hC));
}

float BuildJob::GetHeight(engine::Vec2 p) {
    return ClassicNoise(p / TerrainManager::NoiseScale) + 0.5f;
}

engine::Vec3 BuildJob::GetNormal(engine::Vec2 p) {
    return ForwardDifferenceNormal(&BuildJob::GetHeight, p);
}

void BuildJob::Execute() const {
    for (int a = 0; a <= StepCount; ++a) {
        for (int i = 0; i <= StepCount; ++i) {
            const engine::Vec2 p =
                StartPos + engine::Vec2(static_cast<float>(a), static_cast<float>(i)) * Step;
            const int k = GetIdx(a, i);
            // GetNormal(p), with the height at p taken once for the normal and the vertex.
            const float h = GetHeight(p);
            const float hB = GetHeight(p + engine::Vec2(1.0f, 0.0f));
            const float hC = GetHeight(p + engine::Vec2(0.0f, 1.0f));
            Normals[k] = engine::Normalized(engine::Vec3(h - hB, 1.0f, h - hC));
            Uvs[k] = p;
            Verts[k] = engine::Vec3(p.x, h * Height, p.y);
            Colors[k] = engine::Vec4(h, 0.0f, 0.0f, 0.0f);
        }
    }
    // Each grid cell splits along its diagonal from (j, k + 1) to (j + 1, k).
    const int w = StepCount + 1;
    int n = 0;
    for (int j = 0; j < StepCount; ++j) {
        for (int k = 0; k < StepCount; ++k) {
            Tris[n + 0] = k * w + j;
            Tris[n + 1] = (k + 1) * w + j;
            Tris[n + 2] = k * w + j + 1;
            Tris[n + 3] = (k + 1) * w + j;
            Tris[n + 4] = (k + 1) * w + j + 1;
            Tris[n + 5] = k * w + j + 1;
            n += 6;
        }
    }
}
