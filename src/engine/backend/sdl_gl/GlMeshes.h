#pragma once

// Meshes on the GPU: one vertex array with an interleaved vertex buffer and an index
// buffer per mesh, uploaded on first use and again when the mesh's version moves on,
// and released when the mesh is destroyed (or with the cache).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/backend/sdl_gl/GlHandles.h"
#include "engine/render/Mesh.h"

namespace engine::gl {

struct GpuMesh {
    GlVertexArray Vao;
    GlBuffer Vertices;  // interleaved
    GlBuffer Indices;
    GLsizei IndexCount = 0;  // 0: nothing to draw (empty, or arrays that do not match)
    std::uint64_t Version = 0;
};

class MeshCache {
public:
    // The mesh's buffers, uploaded now if they are missing or older than the mesh. A
    // new vertex array also reads the per-instance attributes from `instanceBuffer`
    // (their offsets are set per batch).
    GpuMesh& Upload(const Mesh& mesh, GLuint instanceBuffer);
    // Frees the buffers of meshes destroyed since the last call.
    void ReleaseDestroyed();

private:
    std::unordered_map<std::uint64_t, GpuMesh> _meshes;
    std::vector<std::uint8_t> _packed;  // scratch of the interleaved upload
};

}  // namespace engine::gl
