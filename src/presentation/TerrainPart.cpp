#include "presentation/TerrainPart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"

void TerrainPart::Init(float zoneSize, float resolution, float height) {
    // A worker may still hold pointers into the arrays replaced below.
    DoneWork();
    _zoneSize = zoneSize;
    _resolution = resolution;
    _height = height;
    _step = zoneSize / resolution;
    // With zone size 24 and resolution 48 the step is 0.5, giving 48 steps, 49 * 49 = 2401 points
    // and 48 * 48 * 6 = 13824 indices.
    _stepCount = static_cast<int>(zoneSize / _step);

    _filter = GetComponent<engine::MeshRenderer>();
    if (engine::MeshRenderer* renderer = _filter.Get()) {
        // The tile's own mesh instance, never shared with another tile.
        _mesh = std::make_shared<engine::Mesh>();
        renderer->SetMesh(_mesh);
    }
    _pointCount = (_stepCount + 1) * (_stepCount + 1);
    _triCount = _stepCount * _stepCount * 6;
    const auto points = static_cast<std::size_t>(std::max(0, _pointCount));
    const auto tris = static_cast<std::size_t>(std::max(0, _triCount));

    _verts.assign(points, engine::Vec3(0.0f));
    _normals.assign(points, engine::Vec3(0.0f));
    _colors.assign(points, engine::Vec4(0.0f));
    _uvs.assign(points, engine::Vec2(0.0f));
    _tris.assign(tris, 0u);

    // Value-initialised: zero-filled.
    _nverts = std::make_unique<engine::Vec3[]>(points);
    _nnormals = std::make_unique<engine::Vec3[]>(points);
    _ncolors = std::make_unique<engine::Vec4[]>(points);
    _nuvs = std::make_unique<engine::Vec2[]>(points);
    _ntris = std::make_unique<int[]>(tris);

    ApplyMesh();
}

void TerrainPart::UpdatePart(int ix, int iy) {
    const engine::Vec2 start(_zoneSize * static_cast<float>(ix),
                             _zoneSize * static_cast<float>(iy));
    Schedule(start, _step);
    _cellX = ix;
    _cellY = iy;
}

void TerrainPart::UpdateAt(engine::Vec2 start, float zoneSize) {
    if (_stepCount <= 0) {
        return;
    }
    _zoneSize = zoneSize;
    // The tile spans exactly zoneSize: with a zone that is a multiple of an eighth of the
    // step count, every vertex lies on an eighth of a unit and neighbours meet exactly.
    _step = zoneSize / static_cast<float>(_stepCount);
    Schedule(start, _step);
    _cellX = static_cast<int>(std::floor(start.x / zoneSize));
    _cellY = static_cast<int>(std::floor(start.y / zoneSize));
}

void TerrainPart::Schedule(engine::Vec2 start, float step) {
    DoneWork();
    if (!_nverts) {
        return;  // not sized yet, or the buffers are already released
    }
    _job.Verts = _nverts.get();
    _job.Normals = _nnormals.get();
    _job.Colors = _ncolors.get();
    _job.Uvs = _nuvs.get();
    _job.Tris = _ntris.get();
    _job.StartPos = start;
    _job.Step = step;
    _job.Height = _height;
    _job.StepCount = _stepCount;
    const BuildJob* job = &_job;
    _handle = Pool().Schedule([job] { job->Execute(); });
}

engine::JobSystem& TerrainPart::Pool() const {
    return _pool != nullptr ? *_pool : engine::JobSystem::Instance();
}

void TerrainPart::DoneWork() {
    if (!_handle) {
        return;
    }
    _handle->Complete();
    _handle.reset();
    if (!_nverts) {
        return;
    }
    const auto points = static_cast<std::size_t>(_pointCount);
    std::copy_n(_nverts.get(), points, _verts.data());
    std::copy_n(_nnormals.get(), points, _normals.data());
    std::copy_n(_ncolors.get(), points, _colors.data());
    std::copy_n(_nuvs.get(), points, _uvs.data());
    // The build writes non-negative ints; the mesh takes the same values unsigned.
    static_assert(sizeof(int) == sizeof(std::uint32_t));
    std::memcpy(_tris.data(), _ntris.get(), _tris.size() * sizeof(std::uint32_t));
    ApplyMesh();
    ++_builds;
}

// Init makes a mesh only when it finds a MeshRenderer; without one, builds still run and are
// counted but nothing is shown.
void TerrainPart::ApplyMesh() {
    engine::Mesh* mesh = _mesh.get();
    if (mesh == nullptr) {
        return;
    }
    mesh->SetVertices(_verts);
    mesh->SetNormals(_normals);
    mesh->SetColors(_colors);
    mesh->SetUvs(_uvs);
    mesh->SetIndices(_tris);
    mesh->RecalculateBounds();
}

void TerrainPart::Update() {
    if (!_handle) {
        return;
    }
    if (Pool().WorkerCount() > 0 || (!_inBlock && _handle->IsCompleted())) {
        DoneWork();
    }
}

// Drops a pending build without applying it. Repeated calls do no harm, and afterwards UpdatePart
// returns early because _nverts is null.
void TerrainPart::ReleaseBuffers() {
    // A worker may still be writing into them.
    if (_handle) {
        _handle->Complete();
        _handle.reset();
    }
    _nverts.reset();
    _nnormals.reset();
    _ncolors.reset();
    _nuvs.reset();
    _ntris.reset();
}

void TerrainPart::OnApplicationQuit() {
    ReleaseBuffers();
}

void TerrainPart::OnDestroy() {
    ReleaseBuffers();
}

// The worker must be finished before _job, a member, goes away with the tile.
TerrainPart::~TerrainPart() {
    ReleaseBuffers();
}
