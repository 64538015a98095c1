#pragma once

// The endless rolling ground around the camera target. Its height is a pure function
// of the simulation point, shared by the tiles, the unit visuals and the camera.
//
// As a component it keeps a 3x3 block of tiles (its nine children, each with a
// TerrainPart) under what the camera sees. The block follows the ground box of the
// camera's view (its screen corners met with the lowest and highest ground), not the
// mover's target: the view glides after the target, sometimes from far away. The tiles
// grow from ZoneSize as the view widens, so that the block holds the view with room
// to spare; the block moves on a grid of a quarter tile. A move that the block on
// screen still covers is rebuilt on the engine's workers and shown on the next frame
// (without workers: built a frame's budget at a time, the nine shown together once
// all have run, while the block on screen still holds the view); one that it does
// not cover (the first frame, a jump, a sudden zoom) is waited for at once, so that
// no frame shows past the ground. A move starts only once the last one is shown.
// Without an engine camera on the mover's object the block follows the tile cell of
// TargetPostion with tiles of ZoneSize.

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"

class CameraMover;
class TerrainPart;

namespace engine {
class Camera;
}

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

    // Bounds of the drawn ground's heights (noise in about -1..1).
    static constexpr float LowestGround = -2.5f;
    static constexpr float HighestGround = 6.5f;
    // A box on the simulation plane (x, and scene z as y).
    struct GroundBox {
        engine::Vec2 Min{0.0f};
        engine::Vec2 Max{0.0f};
    };
    // The ground a camera can see: its four screen corners' rays met with the lowest
    // and the highest ground. A ray that does not fall toward the ground counts as
    // reaching the camera's far clip across it.
    static GroundBox VisibleGround(const engine::Camera& camera);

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
    // The block under the camera's view: its corner of least X and Z, and its tiles'
    // edge (0 before the first build).
    engine::Vec2 BlockOrigin() const { return _origin; }
    float BlockZone() const { return _zone; }
    // The tile edge for a view box: at least ZoneSize, a multiple of an eighth of the
    // tiles' step count, and large enough that the block, placed on its quarter-tile
    // grid around the box's centre, holds the box with 4 units to spare on every side.
    // A wider view grows it at once; a narrower one shrinks it only by two multiples
    // or more, so that a zoom does not rebuild every frame.
    float ZoneFor(const GroundBox& view) const;

    // The block whose tiles are on screen (the same as BlockOrigin and BlockZone unless
    // the builds of a move are still running in a pool without workers).
    engine::Vec2 ShownOrigin() const { return _shownOrigin; }
    float ShownZone() const { return _shownZone; }

private:
    void FollowTarget(engine::Vec2 target);
    void FollowView(const GroundBox& view);
    bool BuildsPending() const;
    // Every pending build has run (true when none is pending).
    bool BuildsRun() const;
    // Applies every pending build, running here those that have not run yet.
    void ShowBuilds();
    bool ShownHolds(const GroundBox& view) const;

    std::vector<engine::Ref<TerrainPart>> _renders;
    engine::Ref<CameraMover> _camera;
    int _oldX = -100;
    int _oldY = -100;
    engine::Vec2 _origin{0.0f};
    float _zone = 0.0f;
    engine::Vec2 _shownOrigin{0.0f};
    float _shownZone = 0.0f;
};
