#pragma once

#include <string>

#include "engine/render/Shader.h"

namespace engine::gl {

// GLSL dialect of the context: desktop 3.30 core or ES 3.00.
enum class GlslDialect { Core330, Es300 };

// Vertex attribute locations shared by the scene programs and the mesh buffers.
enum Attribute : unsigned {
    AttrPosition = 0,
    AttrNormal = 1,
    AttrColor = 2,
    AttrUv = 3,
    AttrBone = 4,
    AttrModel0 = 5,  // 5..8: the columns of the model matrix
    AttrFloats0 = 9,
    AttrFloats1 = 10,
    AttrColor0 = 11,  // 11..13
    AttrSkin = 14,
};

// Bone rows per line of the bone texture.
inline constexpr int BoneTextureWidth = 1024;

// Full sources of a scene shader: the prelude (version, inputs, uniforms, helpers,
// property macros) and the shader's body.
std::string SceneVertexSource(const Shader& shader, GlslDialect dialect);
std::string SceneFragmentSource(const Shader& shader, GlslDialect dialect);
// Fragment stage of the shadow pass (depth only).
std::string ShadowFragmentSource(GlslDialect dialect);
std::string ParticleVertexSource(GlslDialect dialect);
std::string ParticleFragmentSource(GlslDialect dialect);
std::string OverlayVertexSource(GlslDialect dialect);
std::string OverlayFragmentSource(GlslDialect dialect);

}  // namespace engine::gl
