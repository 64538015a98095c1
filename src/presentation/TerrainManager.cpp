#include "presentation/TerrainManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/render/Camera.h"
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
        part->SetInBlock(true);
        part->Init(ZoneSize, Resolution, Height);
    }
}

bool TerrainManager::BuildsPending() const {
    for (const auto& tile : _renders) {
        if (const TerrainPart* part = tile.Get(); part != nullptr && part->BuildPending()) {
            return true;
        }
    }
    return false;
}

bool TerrainManager::BuildsRun() const {
    for (const auto& tile : _renders) {
        if (const TerrainPart* part = tile.Get();
            part != nullptr && part->BuildPending() && !part->BuildDone()) {
            return false;
        }
    }
    return true;
}

void TerrainManager::ShowBuilds() {
    for (const auto& tile : _renders) {
        if (TerrainPart* part = tile.Get()) {
            part->DoneWork();
        }
    }
}

void TerrainManager::LateUpdate() {
    const CameraMover* mover = _camera.Get();
    if (mover == nullptr) {
        return;
    }
    // Where the pool has workers each tile has applied its build in its Update. Without
    // them the builds run a frame's budget at a time; once the nine have run they are
    // shown together, so that the block on screen is always one whole block.
    if (BuildsPending() && BuildsRun()) {
        ShowBuilds();
    }
    if (const engine::Camera* camera = mover->GetComponent<engine::Camera>()) {
        FollowView(VisibleGround(*camera));
    } else {
        FollowTarget(mover->TargetPostion);
    }
}

void TerrainManager::FollowTarget(engine::Vec2 target) {
    if (BuildsPending()) {
        return;  // the next move starts once the block being built is shown
    }
    const engine::Vec2 cell = CellOf(target, ZoneSize);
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

TerrainManager::GroundBox TerrainManager::VisibleGround(const engine::Camera& camera) {
    GroundBox box{engine::Vec2(std::numeric_limits<float>::max()),
                  engine::Vec2(std::numeric_limits<float>::lowest())};
    const auto take = [&box](engine::Vec3 p) {
        box.Min = glm::min(box.Min, engine::Vec2(p.x, p.z));
        box.Max = glm::max(box.Max, engine::Vec2(p.x, p.z));
    };
    for (const engine::Vec3 corner : {engine::Vec3(0, 0, 0), engine::Vec3(0, 1, 0),
                                      engine::Vec3(1, 1, 0), engine::Vec3(1, 0, 0)}) {
        const engine::Ray ray = camera.ViewportPointToRay(corner);
        for (const float height : {LowestGround, HighestGround}) {
            const float fall = ray.Origin.y - height;
            if (ray.Direction.y < -1e-4f && fall > 0.0f) {
                take(ray.GetPoint(fall / -ray.Direction.y));
            } else {
                engine::Vec3 across(ray.Direction.x, 0.0f, ray.Direction.z);
                const float length = engine::Magnitude(across);
                take(ray.Origin + (length > 1e-6f ? across / length : across) * camera.FarClip);
            }
        }
    }
    return box;
}

float TerrainManager::ZoneFor(const GroundBox& view) const {
    // The block's edge lies at least 1.5 tiles less half a grid step (1.375 tiles) from
    // the box's centre.
    const engine::Vec2 size = view.Max - view.Min;
    const float need = (std::max(size.x, size.y) * 0.5f + 4.0f) / 1.375f;
    int steps = 48;
    for (const auto& tile : _renders) {
        if (const TerrainPart* part = tile.Get()) {
            steps = std::max(8, part->StepCount());
            break;
        }
    }
    const float quantum = static_cast<float>(steps) / 8.0f;
    const float zone = std::max(ZoneSize, std::ceil(need / quantum) * quantum);
    if (_zone > 0.0f && zone < _zone && zone > _zone - 2.0f * quantum) {
        return _zone;
    }
    return zone;
}

bool TerrainManager::ShownHolds(const GroundBox& view) const {
    const engine::Vec2 end = _shownOrigin + engine::Vec2(3.0f * _shownZone);
    return _shownZone > 0.0f && view.Min.x >= _shownOrigin.x && view.Min.y >= _shownOrigin.y &&
           view.Max.x <= end.x && view.Max.y <= end.y;
}

void TerrainManager::FollowView(const GroundBox& view) {
    if (BuildsPending()) {
        if (ShownHolds(view)) {
            return;  // the next move starts once the block being built is shown
        }
        // The view outran the block on screen: this frame waits for the one being built.
        ShowBuilds();
    }
    _shownOrigin = _origin;
    _shownZone = _zone;
    const float zone = ZoneFor(view);
    const float grid = zone / 4.0f;
    const engine::Vec2 centre = (view.Min + view.Max) * 0.5f;
    const engine::Vec2 origin(std::round((centre.x - 1.5f * zone) / grid) * grid,
                              std::round((centre.y - 1.5f * zone) / grid) * grid);
    if (zone == _zone && origin == _origin) {
        return;
    }
    const bool covered = ShownHolds(view);
    _zone = zone;
    _origin = origin;
    const engine::Vec2 cell = CellOf(origin, zone);
    _oldX = static_cast<int>(cell.x) + 1;
    _oldY = static_cast<int>(cell.y) + 1;
    // Tile 0 at the origin, tile 1 one tile along Z, tile 2 two, tile 3 one along X, ...
    std::size_t tile = 0;
    for (int ix = 0; ix < 3; ++ix) {
        for (int iy = 0; iy < 3; ++iy) {
            if (tile < _renders.size()) {
                if (TerrainPart* part = _renders[tile].Get()) {
                    part->UpdateAt(
                        origin +
                            engine::Vec2(static_cast<float>(ix), static_cast<float>(iy)) * zone,
                        zone);
                }
            }
            ++tile;
        }
    }
    // The tiles on screen do not reach the edge of this frame's view: the frame waits
    // for the new ones (the nine builds still run side by side on the workers).
    if (!covered) {
        ShowBuilds();
        _shownOrigin = _origin;
        _shownZone = _zone;
    }
}
