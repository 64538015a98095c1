/*
 * Stores a mesh's arrays and derives its bounds and normals from them. Each setter copies the
 * caller's data and raises the version. The arrays are set one at a time and may disagree in
 * between, so IsValid is the check to make once all are filled.
 */
#include "engine/render/Mesh.h"

#include <algorithm>

namespace engine {

namespace {
std::atomic<std::uint64_t> g_nextMeshId{1};
std::mutex g_destroyedMutex;
std::vector<std::uint64_t> g_destroyed;

template <class T>
void Assign(std::vector<T>& to, const T* data, std::size_t count) {
    to.assign(data, data + count);
}
}  // namespace

Mesh::Mesh() : _id(g_nextMeshId.fetch_add(1)) {}

Mesh::~Mesh() {
    std::lock_guard lock(g_destroyedMutex);
    g_destroyed.push_back(_id);
}

std::vector<std::uint64_t> Mesh::TakeDestroyedIds() {
    std::lock_guard lock(g_destroyedMutex);
    std::vector<std::uint64_t> out;
    // The swap empties the shared list, so each id is handed out only once and the caller must act
    // on all it receives.
    out.swap(g_destroyed);
    return out;
}

void Mesh::SetVertices(const Vec3* data, std::size_t count) {
    Assign(_vertices, data, count);
    RecalculateBounds();
    Touch();
}
void Mesh::SetNormals(const Vec3* data, std::size_t count) {
    Assign(_normals, data, count);
    Touch();
}
void Mesh::SetColors(const Color* data, std::size_t count) {
    Assign(_colors, data, count);
    Touch();
}
void Mesh::SetUvs(const Vec2* data, std::size_t count) {
    Assign(_uvs, data, count);
    Touch();
}
void Mesh::SetBoneIndices(const std::uint8_t* data, std::size_t count) {
    Assign(_bones, data, count);
    Touch();
}
void Mesh::SetIndices(const std::uint32_t* data, std::size_t count) {
    Assign(_indices, data, count);
    Touch();
}

void Mesh::Clear() {
    _vertices.clear();
    _normals.clear();
    _colors.clear();
    _uvs.clear();
    _bones.clear();
    _indices.clear();
    _bounds = {};
    Touch();
}

void Mesh::RecalculateBounds() {
    if (_vertices.empty()) {
        _bounds = {};
        return;
    }
    // Starting from a vertex rather than from zero keeps the origin out of the box when the mesh
    // lies away from it.
    Vec3 lo = _vertices[0];
    Vec3 hi = _vertices[0];
    for (const Vec3& v : _vertices) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    _bounds = Bounds::FromMinMax(lo, hi);
}

// Needs the vertices and indices to be set first and replaces any earlier normals. Corners
// (0,0,0), (0,0,1), (1,0,0) give the cross product (0,1,0), so this triangle faces up.
void Mesh::RecalculateNormals() {
    std::vector<Vec3> normals(_vertices.size(), Vec3(0.0f));
    // Testing i + 2 leaves out one or two stray indices at the end.
    for (std::size_t i = 0; i + 2 < _indices.size(); i += 3) {
        const std::uint32_t a = _indices[i], b = _indices[i + 1], c = _indices[i + 2];
        if (a >= _vertices.size() || b >= _vertices.size() || c >= _vertices.size()) {
            continue;
        }
        // Clockwise front faces: (b - a) x (c - a) points out of the front side; its
        // length is twice the area, which weights the sum.
        const Vec3 n = glm::cross(_vertices[b] - _vertices[a], _vertices[c] - _vertices[a]);
        normals[a] += n;
        normals[b] += n;
        normals[c] += n;
    }
    for (Vec3& n : normals) {
        const float len = glm::length(n);
        // Vertices that no triangle uses, or whose sum cancels out, have no direction to normalise
        // and get straight up.
        n = len > 0.0f ? n / len : Vec3(0, 1, 0);
    }
    _normals = std::move(normals);
    Touch();
}

bool Mesh::IsValid() const {
    const std::size_t n = _vertices.size();
    // An empty array counts as not supplied; a partly filled one fails.
    auto fits = [n](std::size_t count) { return count == 0 || count == n; };
    if (!fits(_normals.size()) || !fits(_colors.size()) || !fits(_uvs.size()) ||
        !fits(_bones.size())) {
        return false;
    }
    if (_indices.size() % 3 != 0) {
        return false;
    }
    return std::all_of(_indices.begin(), _indices.end(), [n](std::uint32_t i) { return i < n; });
}

}  // namespace engine
