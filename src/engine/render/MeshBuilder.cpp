/*
 * Gathers triangles, boxes, pyramids and height grids in parallel vertex arrays plus one index
 * list, then hands them to a Mesh. Boxes and pyramids are broken down into quads and triangles
 * that share no vertices between faces, which keeps the shading flat, while a grid shares its
 * vertices and looks smooth. The five vertex arrays must stay equally long, because an index
 * addresses the same slot in each of them. Building leaves the collected data in place, so shapes
 * add up until Clear is called.
 */
#include "engine/render/MeshBuilder.h"

namespace engine {

void MeshBuilder::AddTriangle(Vec3 a, Vec3 b, Vec3 c, Color color, int bone) {
    // The cross product points to the side from which a, b, c run clockwise. The corners must not
    // lie on one line, or the product is zero and has no direction to normalize.
    const Vec3 n = glm::normalize(glm::cross(b - a, c - a));
    const auto base = static_cast<std::uint32_t>(_positions.size());
    for (const Vec3& p : {a, b, c}) {
        _positions.push_back(p);
        _normals.push_back(n);
        _colors.push_back(color);
        _uvs.emplace_back(p.x, p.z);
        // Stored in one byte, so bone has to lie in 0 to 255.
        _bones.push_back(static_cast<std::uint8_t>(bone));
    }
    _indices.insert(_indices.end(), {base, base + 1, base + 2});
}

// a, b, c, d in clockwise order seen from the front.
void MeshBuilder::AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Color color, int bone) {
    // The normal comes from a, b and c alone, so d must lie in their plane.
    const Vec3 n = glm::normalize(glm::cross(b - a, c - a));
    const auto base = static_cast<std::uint32_t>(_positions.size());
    for (const Vec3& p : {a, b, c, d}) {
        _positions.push_back(p);
        _normals.push_back(n);
        _colors.push_back(color);
        _uvs.emplace_back(p.x, p.z);
        _bones.push_back(static_cast<std::uint8_t>(bone));
    }
    // Splits the quad along a-c: with base 4 the triangles are 4, 5, 6 and 4, 6, 7, both with the
    // quad's winding.
    _indices.insert(_indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void MeshBuilder::AddBox(Vec3 center, Vec3 size, Color color, int bone, Quat rotation) {
    const Vec3 h = size * 0.5f;
    // Turns a corner given as signs into a point: with size (2, 4, 6), p(1, 1, 1) is the centre
    // plus the rotated (1, 2, 3).
    auto p = [&](float x, float y, float z) {
        return center + rotation * Vec3(x * h.x, y * h.y, z * h.z);
    };
    // Each face clockwise seen from outside.
    AddQuad(p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1), color, bone);      // top
    AddQuad(p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1), color, bone);  // bottom
    AddQuad(p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1), color, bone);      // +z
    AddQuad(p(1, -1, -1), p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1), color, bone);  // -z
    AddQuad(p(1, -1, 1), p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), color, bone);      // +x
    AddQuad(p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1), color, bone);  // -x
}

void MeshBuilder::AddPyramid(Vec3 base, float width, float height, Color color, int bone,
                             Quat rotation) {
    const float w = width * 0.5f;
    auto p = [&](float x, float y, float z) { return base + rotation * Vec3(x, y, z); };
    const Vec3 tip = p(0, height, 0);
    const Vec3 c0 = p(-w, 0, -w), c1 = p(-w, 0, w), c2 = p(w, 0, w), c3 = p(w, 0, -w);
    AddTriangle(c0, c1, tip, color, bone);
    AddTriangle(c1, c2, tip, color, bone);
    AddTriangle(c2, c3, tip, color, bone);
    AddTriangle(c3, c0, tip, color, bone);
    // The base corners run the other way round than for the sides, so that this face points down.
    AddQuad(c0, c3, c2, c1, color, bone);
}

void MeshBuilder::AddGrid(Vec2 origin, float size, int cells,
                          const std::function<float(float, float)>& height,
                          const std::function<Color(float, float, float)>& color) {
    if (cells <= 0) {
        return;
    }
    const auto base = static_cast<std::uint32_t>(_positions.size());
    const float step = size / static_cast<float>(cells);
    const int w = cells + 1;
    for (int i = 0; i <= cells; ++i) {
        for (int a = 0; a <= cells; ++a) {
            const float x = origin.x + static_cast<float>(a) * step;
            const float z = origin.y + static_cast<float>(i) * step;
            const float y = height(x, z);
            // Height change across one step, centred on the vertex. At the border this samples
            // half a step outside the grid, so the height function must give sensible values there
            // too.
            const float hx = height(x + 0.5f * step, z) - height(x - 0.5f * step, z);
            const float hz = height(x, z + 0.5f * step) - height(x, z - 0.5f * step);
            _positions.emplace_back(x, y, z);
            // The upward normal of a surface with slopes hx / step and hz / step, scaled by step
            // to save the divisions. A rise of 1 over a step of 1 along x gives (-1, 1, 0) before
            // normalizing.
            _normals.push_back(glm::normalize(Vec3(-hx, step, -hz)));
            _colors.push_back(color(x, z, y));
            _uvs.emplace_back(x, z);
            _bones.push_back(0);
        }
    }
    for (int j = 0; j < cells; ++j) {
        for (int k = 0; k < cells; ++k) {
            const auto at = [&](int col, int row) {
                return base + static_cast<std::uint32_t>(row * w + col);
            };
            // Here j is the column and k the row. With 2 cells and base 0 the first square yields
            // 0, 3, 1 and 3, 4, 1, which both face up.
            _indices.insert(_indices.end(), {at(j, k), at(j, k + 1), at(j + 1, k), at(j, k + 1),
                                             at(j + 1, k + 1), at(j + 1, k)});
        }
    }
}

void MeshBuilder::BuildInto(Mesh& mesh) const {
    mesh.Clear();
    mesh.SetVertices(_positions);
    mesh.SetNormals(_normals);
    mesh.SetColors(_colors);
    mesh.SetUvs(_uvs);
    mesh.SetBoneIndices(_bones);
    mesh.SetIndices(_indices);
}

std::shared_ptr<Mesh> MeshBuilder::Build() const {
    auto mesh = std::make_shared<Mesh>();
    BuildInto(*mesh);
    return mesh;
}

void MeshBuilder::Clear() {
    // The arrays are emptied together: new indices start from the position count, so a leftover in
    // one array would shift it against the others.
    _positions.clear();
    _normals.clear();
    _colors.clear();
    _uvs.clear();
    _bones.clear();
    _indices.clear();
}

}  // namespace engine
