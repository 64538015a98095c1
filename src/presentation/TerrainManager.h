#pragma once

// The endless rolling ground around the camera target. Its height is a pure function
// of the simulation point, shared by the tiles, the unit visuals and the camera.
//
// As a component it keeps a 3x3 block of tiles (its nine children, each with a
// TerrainPart) around the tile cell of the camera mover's TargetPostion: when the
// target crosses into another cell, all nine tiles are rebuilt on the engine's
// workers, and each tile shows its new mesh on the next rendered frame.

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"

class CameraMover;
class TerrainPart;

class TerrainManager : public engine::Component {
public:
    static constexpr float Height = 4.0f;          // height scale
    static constexpr float NoiseScale = 30.2222f;  // world units per noise cell
    static constexpr int TileCount = 9;

    // Ground height at p: (noise(p / 30.2222) + 0.5) * 4.
    static float GetHeight(engine::Vec2 p);
    // Unit ground normal at p from forward differences one unit apart:
    // normalise(h(p) - h(p + (1, 0)), 1, h(p) - h(p + (0, 1))).
    static engine::Vec3 GetNormal(engine::Vec2 p);
    // The tile cell of a point: floor(p / zoneSize) on both axes.
    static engine::Vec2 CellOf(engine::Vec2 p, float zoneSize);

    float ZoneSize = 24.0f;    // edge length of one tile, world units
    float Resolution = 48.0f;  // grid steps along one tile edge

    // Finds the camera mover, checks for nine children and sizes every tile. With
    // another number of children it logs "childCount must be 9" and disables itself
    // (no ground is built; the rest of the game runs).
    void Start() override;
    // After the frame's updates: rebuilds the block when the target changed cell.
    void LateUpdate() override;

    const std::vector<engine::Ref<TerrainPart>>& Tiles() const { return _renders; }
    // Cell of the last rebuild; (-100, -100) before the first.
    int OldX() const { return _oldX; }
    int OldY() const { return _oldY; }

private:
    std::vector<engine::Ref<TerrainPart>> _renders;
    engine::Ref<CameraMover> _camera;
    int _oldX = -100;
    int _oldY = -100;
};
