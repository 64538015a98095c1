#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/math/Math.h"

namespace engine {

// RGBA colour with float channels, usually 0..1 (a mesh may carry other values in
// its colours, for example the terrain's height in red).
using Color = Vec4;

// Axis-aligned box given by its centre and half size.
struct Bounds {
    Vec3 Center{0.0f};
    Vec3 Extents{0.0f};

    Vec3 Min() const { return Center - Extents; }
    Vec3 Max() const { return Center + Extents; }
    Vec3 Size() const { return Extents * 2.0f; }
    static Bounds FromMinMax(Vec3 min, Vec3 max) {
        return {(min + max) * 0.5f, (max - min) * 0.5f};
    }
};

// Triangle mesh: positions, normals, colours, one UV set, one bone index per vertex
// (rigid skinning; 0 when the mesh is not skinned) and 32-bit triangle indices.
// Front faces are clockwise seen from outside. Every change raises Version(), which
// tells the backend to upload the mesh again before it draws it next; a mesh may be
// rebuilt at run time (terrain tiles are). Main thread only.
class Mesh {
public:
    Mesh();
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void SetVertices(const Vec3* data, std::size_t count);
    void SetNormals(const Vec3* data, std::size_t count);
    void SetColors(const Color* data, std::size_t count);
    void SetUvs(const Vec2* data, std::size_t count);
    void SetBoneIndices(const std::uint8_t* data, std::size_t count);
    void SetIndices(const std::uint32_t* data, std::size_t count);
    void SetVertices(const std::vector<Vec3>& v) { SetVertices(v.data(), v.size()); }
    void SetNormals(const std::vector<Vec3>& v) { SetNormals(v.data(), v.size()); }
    void SetColors(const std::vector<Color>& v) { SetColors(v.data(), v.size()); }
    void SetUvs(const std::vector<Vec2>& v) { SetUvs(v.data(), v.size()); }
    void SetBoneIndices(const std::vector<std::uint8_t>& v) { SetBoneIndices(v.data(), v.size()); }
    void SetIndices(const std::vector<std::uint32_t>& v) { SetIndices(v.data(), v.size()); }

    const std::vector<Vec3>& Vertices() const { return _vertices; }
    const std::vector<Vec3>& Normals() const { return _normals; }
    const std::vector<Color>& Colors() const { return _colors; }
    const std::vector<Vec2>& Uvs() const { return _uvs; }
    const std::vector<std::uint8_t>& BoneIndices() const { return _bones; }
    const std::vector<std::uint32_t>& Indices() const { return _indices; }

    std::size_t VertexCount() const { return _vertices.size(); }
    std::size_t IndexCount() const { return _indices.size(); }

    // Bounds of the vertices; kept up to date by SetVertices.
    const Bounds& GetBounds() const { return _bounds; }
    void RecalculateBounds();
    // Flat-per-face area-weighted vertex normals from the triangles.
    void RecalculateNormals();
    // Empties every array.
    void Clear();

    // True when every per-vertex array is empty or has one entry per vertex and every
    // index names a vertex.
    bool IsValid() const;

    std::uint64_t Id() const { return _id; }
    std::uint64_t Version() const { return _version; }

    // Ids of meshes destroyed since the last call (the backend frees their buffers).
    static std::vector<std::uint64_t> TakeDestroyedIds();

private:
    void Touch() { ++_version; }

    std::uint64_t _id;
    std::uint64_t _version = 1;
    std::vector<Vec3> _vertices;
    std::vector<Vec3> _normals;
    std::vector<Color> _colors;
    std::vector<Vec2> _uvs;
    std::vector<std::uint8_t> _bones;
    std::vector<std::uint32_t> _indices;
    Bounds _bounds;
};

}  // namespace engine
