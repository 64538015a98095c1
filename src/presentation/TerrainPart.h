#pragma once

// One terrain tile: a square of the ground built in world coordinates (so the tile
// object sits at the origin without rotation or scale), next to the MeshRenderer
// that shows it. A build runs on an engine worker into the tile's own buffers, which
// the worker only writes and the main thread only reads after the build completed;
// the main thread then copies them into the mesh arrays and applies the mesh. Each
// tile has at most one build in flight.
//
// Where the job pool has workers, a build is applied on the frame after it started
// (waiting for it if it has not run yet). Without workers (the browser build) it runs
// within the engine's per-frame budget of queued work; a tile of a TerrainManager's
// block is then applied by the manager, together with the other eight once all nine
// have run, and a lone tile as soon as its build has run.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/Jobs.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"
#include "presentation/BuildJob.h"

namespace engine {
class Mesh;
class MeshRenderer;
}  // namespace engine

class TerrainPart : public engine::Component {
public:
    // Sizes and allocates everything (the worker buffers zero-filled, kept until the
    // application quits), then applies the still empty mesh.
    void Init(float zoneSize, float resolution, float height);
    // Starts the build of cell (ix, iy), after finishing any build still pending.
    void UpdatePart(int ix, int iy);
    // Starts the build of the square of edge `zoneSize` whose corner of least X and Z is
    // `start`, with the grid steps of Init, after finishing any build still pending.
    void UpdateAt(engine::Vec2 start, float zoneSize);
    // If a build is pending: waits for it (running it here if it has not started),
    // copies its buffers and applies the mesh.
    void DoneWork();
    // The pool the builds run on: the process-wide one unless set (tests set one
    // without workers). Set before the first build.
    void SetPool(engine::JobSystem& pool) { _pool = &pool; }
    engine::JobSystem& Pool() const;
    // Set by the TerrainManager that applies this tile's builds with its block's.
    void SetInBlock(bool inBlock) { _inBlock = inBlock; }

    bool BuildPending() const { return _handle.has_value(); }
    // A pending build has run on its worker (DoneWork will not wait).
    bool BuildDone() const { return _handle.has_value() && _handle->IsCompleted(); }
    // Builds applied so far.
    std::uint64_t BuildCount() const { return _builds; }
    // The cell of the last build started; meaningful once one was.
    int CellX() const { return _cellX; }
    int CellY() const { return _cellY; }
    int StepCount() const { return _stepCount; }
    float ZoneSize() const { return _zoneSize; }
    // The corner of least X and Z of the last build started.
    engine::Vec2 StartCorner() const { return _job.StartPos; }
    int PointCount() const { return _pointCount; }
    int TriCount() const { return _triCount; }
    // The tile's own mesh (null before Init).
    const std::shared_ptr<engine::Mesh>& GetMesh() const { return _mesh; }

    void Update() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;
    ~TerrainPart() override;

private:
    void Schedule(engine::Vec2 start, float step);
    void ApplyMesh();
    void ReleaseBuffers();

    float _zoneSize = 0.0f;
    float _resolution = 0.0f;
    float _height = 0.0f;
    float _step = 0.0f;
    int _stepCount = 0;
    engine::Ref<engine::MeshRenderer> _filter;
    std::shared_ptr<engine::Mesh> _mesh;
    int _pointCount = 0;
    int _triCount = 0;

    std::vector<engine::Vec3> _verts;
    std::vector<engine::Vec3> _normals;
    std::vector<engine::Vec4> _colors;
    std::vector<engine::Vec2> _uvs;
    std::vector<std::uint32_t> _tris;

    // Written only by the worker build.
    std::unique_ptr<engine::Vec3[]> _nverts;
    std::unique_ptr<engine::Vec3[]> _nnormals;
    std::unique_ptr<engine::Vec4[]> _ncolors;
    std::unique_ptr<engine::Vec2[]> _nuvs;
    std::unique_ptr<int[]> _ntris;

    // The work item of the pending build; the scheduled work only points at it, so
    // scheduling copies nothing.
    BuildJob _job;
    std::optional<engine::JobHandle> _handle;
    engine::JobSystem* _pool = nullptr;
    bool _inBlock = false;
    std::uint64_t _builds = 0;
    int _cellX = 0;
    int _cellY = 0;
};
