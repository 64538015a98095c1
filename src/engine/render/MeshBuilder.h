#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/render/Mesh.h"

namespace engine {

// Collects flat-shaded low-poly shapes into one mesh (the procedural models are made
// of these). Every shape is tied to one bone (rigid skinning; 0 for unskinned meshes).
class MeshBuilder {
public:
    // A box of the given size around `center`, turned by `rotation` about its centre.
    void AddBox(Vec3 center, Vec3 size, Color color, int bone = 0,
                Quat rotation = Quat(1.0f, 0.0f, 0.0f, 0.0f));
    // A four-sided pyramid standing on its base (centre `base`, side `width`) with its
    // tip `height` along the rotated up axis.
    void AddPyramid(Vec3 base, float width, float height, Color color, int bone = 0,
                    Quat rotation = Quat(1.0f, 0.0f, 0.0f, 0.0f));
    // One triangle (clockwise seen from its front) with its face normal.
    void AddTriangle(Vec3 a, Vec3 b, Vec3 c, Color color, int bone = 0);
    // A grid of cells x cells squares covering [origin, origin + size] on the ground
    // plane, height from `height(x, z)`, colour from `color(x, z, y)`; smooth normals.
    void AddGrid(Vec2 origin, float size, int cells,
                 const std::function<float(float, float)>& height,
                 const std::function<Color(float, float, float)>& color);

    std::shared_ptr<Mesh> Build() const;
    // Writes the collected shapes into an existing mesh (for rebuilding).
    void BuildInto(Mesh& mesh) const;
    void Clear();

    std::size_t VertexCount() const { return _positions.size(); }

private:
    void AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Color color, int bone);

    std::vector<Vec3> _positions;
    std::vector<Vec3> _normals;
    std::vector<Color> _colors;
    std::vector<Vec2> _uvs;
    std::vector<std::uint8_t> _bones;
    std::vector<std::uint32_t> _indices;
};

}  // namespace engine
