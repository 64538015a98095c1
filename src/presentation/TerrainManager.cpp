/*
 * Turns noise into ground height and keeps the tile block centred on the camera target.
 * BuildJob::GetHeight gives the unscaled height; TerrainManager::GetHeight scales it for callers,
 * while Execute samples it at each grid point and scales it into the vertices, so both agree
 * there. Start must size the tiles before LateUpdate can schedule work: LateUpdate picks the
 * cells, and UpdatePart starts the build of each tile.
 */
#include "presentation/TerrainManager.h"

#include <cmath>

#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "presentation/BuildJob.h"
#include "presentation/CameraMover.h"
#include "presentation/Noise.h"
#include "presentation/TerrainPart.h"

namespace {

// Takes three height samples. On flat ground both differences are 0 and the result is (0, 1, 0); a
// rise of 1 toward +x gives (-1, 1, 0) before normalising.
engine::Vec3 ForwardDifferenceNormal(float (*height)(engine::Vec2), engine::Vec2 p) {
    const float hA = height(p);
    const float hB = height(p + engine::Vec2(1.0f, 0.0f));
    const float hC = height(p + engine::Vec2(0.0f, 1.0f));
    return engine::Normalized(engine::Vec3(hA - hB, 1.0f, hA - hC));
}

}  // namespace

float TerrainManager::GetHeight(engine::Vec2 p) {
    return BuildJob::GetHeight(p) * Height;
}

engine::Vec3 TerrainManager::GetNormal(engine::Vec2 p) {
    return ForwardDifferenceNormal(&TerrainManager::GetHeight, p);
}

float BuildJob::GetHeight(engine::Vec2 p) {
    return ClassicNoise(p / TerrainManager::NoiseScale) + 0.5f;
}

engine::Vec3 BuildJob::GetNormal(engine::Vec2 p) {
    return ForwardDifferenceNormal(&BuildJob::GetHeight, p);
}

void BuildJob::Execute() const {
    // Both loops include StepCount, since n steps need n + 1 points per side; the vertex buffers
    // must hold (StepCount + 1) squared entries.
    for (int a = 0; a <= StepCount; ++a) {
        for (int i = 0; i <= StepCount; ++i) {
            const engine::Vec2 p =
                StartPos + engine::Vec2(static_cast<float>(a), static_cast<float>(i)) * Step;
            const int k = GetIdx(a, i);
            Normals[k] = GetNormal(p);
            Uvs[k] = p;
            const float h = GetHeight(p);
            Verts[k] = engine::Vec3(p.x, h * Height, p.y);
            Colors[k] = engine::Vec4(h, 0.0f, 0.0f, 0.0f);
        }
    }
    // Each grid cell splits along its diagonal from (j, k + 1) to (j + 1, k).
    const int w = StepCount + 1;
    // With StepCount 2, w is 3 and cell (0, 0) yields the triangles 0, 3, 1 and 3, 4, 1, which
    // share the edge 3-1.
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

// ---- The component ------------------------------------------------------------------

engine::Vec2 TerrainManager::CellOf(engine::Vec2 p, float zoneSize) {
    // Floor keeps the cells equally wide across zero: with size 24, x = -1 gives cell -1, where
    // truncation would give 0 and merge two cells.
    return engine::Vec2(std::floor(p.x / zoneSize), std::floor(p.y / zoneSize));
}

void TerrainManager::Start() {
    Object()->GetScene().ForEachActive<CameraMover>([this](CameraMover& mover) {
        if (!_camera) {
            _camera = &mover;
        }
    });
    const std::vector<engine::GameObject*>& children = Object()->Children();
    if (children.size() != TileCount) {
        engine::Log::Error("childCount must be 9");
        SetEnabled(false);
    }
    _renders.clear();
    for (engine::GameObject* child : children) {
        TerrainPart* part = child->GetComponent<TerrainPart>();
        if (part == nullptr) {
            continue;
        }
        _renders.emplace_back(part);
        part->Init(ZoneSize, Resolution, Height);
    }
}

void TerrainManager::LateUpdate() {
    const CameraMover* mover = _camera.Get();
    if (mover == nullptr) {
        return;
    }
    const engine::Vec2 cell = CellOf(mover->TargetPostion, ZoneSize);
    const int cx = static_cast<int>(cell.x);
    const int cy = static_cast<int>(cell.y);
    if (cx == _oldX && cy == _oldY) {
        return;
    }
    _oldX = cx;
    _oldY = cy;
    // Tile 0 gets (cx - 1, cy - 1), tile 1 (cx - 1, cy), tile 2 (cx - 1, cy + 1), ...
    std::size_t tile = 0;
    for (int ix = cx - 1; ix <= cx + 1; ++ix) {
        for (int iy = cy - 1; iy <= cy + 1; ++iy) {
            if (tile < _renders.size()) {
                if (TerrainPart* part = _renders[tile].Get()) {
                    part->UpdatePart(ix, iy);
                }
            }
            // Counts even when a tile is gone, so the remaining tiles keep their places in the
            // block.
            ++tile;
        }
    }
}
