/*
 * Packs a mesh's separate arrays into one interleaved vertex buffer and keeps the GPU copy under
 * the mesh's id. Upload returns early when the stored version matches; otherwise it creates the
 * objects if needed and rewrites vertices and indices. ReleaseDestroyed drops the entries of
 * meshes that are gone.
 */
#include "engine/backend/sdl_gl/GlMeshes.h"

#include <cstddef>
#include <cstring>

#include "engine/backend/sdl_gl/GlShaders.h"
#include "engine/core/Log.h"

namespace engine::gl {

namespace {

// Interleaved vertex of the mesh buffers.
struct PackedVertex {
    float Position[3];
    float Normal[3];
    float Color[4];
    float Uv[2];
    float Bone;
};

// GL takes an offset into the bound buffer as a pointer argument, hence the cast.
void* At(std::size_t offset) {
    return reinterpret_cast<void*>(offset);
}

// The vertex layout of a new vertex array, and the per-instance attributes it reads
// from the shared instance buffer.
void DescribeVertices(const GpuMesh& g, GLuint instanceBuffer) {
    glBindVertexArray(g.Vao.Id());
    glBindBuffer(GL_ARRAY_BUFFER, g.Vertices.Id());
    const GLsizei stride = sizeof(PackedVertex);
    glEnableVertexAttribArray(AttrPosition);
    glVertexAttribPointer(AttrPosition, 3, GL_FLOAT, GL_FALSE, stride,
                          At(offsetof(PackedVertex, Position)));
    glEnableVertexAttribArray(AttrNormal);
    glVertexAttribPointer(AttrNormal, 3, GL_FLOAT, GL_FALSE, stride,
                          At(offsetof(PackedVertex, Normal)));
    glEnableVertexAttribArray(AttrColor);
    glVertexAttribPointer(AttrColor, 4, GL_FLOAT, GL_FALSE, stride,
                          At(offsetof(PackedVertex, Color)));
    glEnableVertexAttribArray(AttrUv);
    glVertexAttribPointer(AttrUv, 2, GL_FLOAT, GL_FALSE, stride, At(offsetof(PackedVertex, Uv)));
    glEnableVertexAttribArray(AttrBone);
    glVertexAttribPointer(AttrBone, 1, GL_FLOAT, GL_FALSE, stride,
                          At(offsetof(PackedVertex, Bone)));
    // The vertex array remembers its element buffer, so a draw needs only the array bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.Indices.Id());
    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    // Divisor 1 advances these once per instance, not per vertex. The loop relies on the instance
    // attributes having consecutive numbers.
    for (unsigned a = AttrModel0; a <= AttrSkin; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribDivisor(a, 1);
    }
}

}  // namespace

GpuMesh& MeshCache::Upload(const Mesh& mesh, GLuint instanceBuffer) {
    // A mesh seen for the first time gets an empty entry here. Its Vao has to be tested too, since
    // the initial Version of 0 could equal the mesh's own.
    GpuMesh& g = _meshes[mesh.Id()];
    if (g.Vao && g.Version == mesh.Version()) {
        return g;
    }
    if (!g.Vao) {
        g.Vao = GlVertexArray::Make();
        g.Vertices = GlBuffer::Make();
        g.Indices = GlBuffer::Make();
        DescribeVertices(g, instanceBuffer);
    } else {
        // Brings back this mesh's element buffer, which the index upload below writes to.
        glBindVertexArray(g.Vao.Id());
    }
    const std::size_t n = mesh.VertexCount();
    _packed.resize(n * sizeof(PackedVertex));
    const auto& pos = mesh.Vertices();
    const auto& nor = mesh.Normals();
    const auto& col = mesh.Colors();
    const auto& uv = mesh.Uvs();
    const auto& bone = mesh.BoneIndices();
    // Optional arrays may be shorter than the vertices: the gaps get an upward normal, white, a
    // zero uv and bone 0.
    for (std::size_t i = 0; i < n; ++i) {
        PackedVertex v;
        v.Position[0] = pos[i].x;
        v.Position[1] = pos[i].y;
        v.Position[2] = pos[i].z;
        const Vec3 nn = i < nor.size() ? nor[i] : Vec3(0, 1, 0);
        v.Normal[0] = nn.x;
        v.Normal[1] = nn.y;
        v.Normal[2] = nn.z;
        const Color c = i < col.size() ? col[i] : Color(1.0f);
        v.Color[0] = c.x;
        v.Color[1] = c.y;
        v.Color[2] = c.z;
        v.Color[3] = c.w;
        const Vec2 t = i < uv.size() ? uv[i] : Vec2(0.0f);
        v.Uv[0] = t.x;
        v.Uv[1] = t.y;
        v.Bone = i < bone.size() ? static_cast<float>(bone[i]) : 0.0f;
        std::memcpy(&_packed[i * sizeof(PackedVertex)], &v, sizeof v);
    }
    glBindBuffer(GL_ARRAY_BUFFER, g.Vertices.Id());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(_packed.size()), _packed.data(),
                 GL_DYNAMIC_DRAW);
    // Indices past the vertices would read outside the buffer: such a mesh draws nothing.
    g.IndexCount = mesh.IsValid() ? static_cast<GLsizei>(mesh.IndexCount()) : 0;
    if (!mesh.IsValid()) {
        Log::Error("Mesh {} is not drawn: its arrays do not match", mesh.Id());
    }
    // Writes through the vertex array bound above; binding another one in between would overwrite
    // that mesh's indices.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(mesh.IndexCount() * sizeof(std::uint32_t)),
                 mesh.Indices().data(), GL_DYNAMIC_DRAW);
    // Stored for an invalid mesh as well, so its error is logged once per version and not on every
    // frame.
    g.Version = mesh.Version();
    return g;
}

void MeshCache::ReleaseDestroyed() {
    for (std::uint64_t id : Mesh::TakeDestroyedIds()) {
        // Erasing runs the handles' destructors, which delete the GL objects; an id that was never
        // uploaded is ignored.
        _meshes.erase(id);
    }
}

}  // namespace engine::gl
