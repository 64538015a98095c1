#include "presentation/TerrainManager.h"

#include <cmath>

#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "presentation/BuildJob.h"
#include "presentation/CameraMover.h"
#include "presentation/TerrainPart.h"

float TerrainManager::GetHeight(engine::Vec2 p) {
    return BuildJob::GetHeight(p) * Height;
}

engine::Vec3 TerrainManager::GetNormal(engine::Vec2 p) {
    return ForwardDifferenceNormal(&TerrainManager::GetHeight, p);
}

// ---- The component ------------------------------------------------------------------

engine::Vec2 TerrainManager::CellOf(engine::Vec2 p, float zoneSize) {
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
            ++tile;
        }
    }
}
