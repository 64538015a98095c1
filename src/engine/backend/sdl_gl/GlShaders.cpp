/*
 * Builds the GLSL text of the scene, shadow, particle and overlay programs by joining strings;
 * nothing here calls GL. A scene stage is the dialect header, a fixed prelude, macros for the
 * shader's properties and the shader's own source, which must define the VertexMain or
 * FragmentMain that the prelude's main calls. Instance values enter as i_ attributes and cross to
 * the fragment stage as flat v_ variables, so one property name works in both.
 */
#include "engine/backend/sdl_gl/GlShaders.h"

#include <fmt/format.h>

namespace engine::gl {

namespace {

// #version has to precede the other statements, so each source starts with this. ES has no default
// precision for fragment floats or shadow samplers, hence the extra lines.
std::string Header(GlslDialect dialect) {
    if (dialect == GlslDialect::Es300) {
        return "#version 300 es\n"
               "precision highp float;\n"
               "precision highp int;\n"
               "precision highp sampler2D;\n"
               "precision highp sampler2DShadow;\n";
    }
    return "#version 330 core\n";
}

// Property names read as the instance's values: `_Health` becomes a component of
// the per-instance float vectors, `_Color` one of the colours.
std::string PropertyMacros(const Shader& shader, const char* prefix) {
    static const char* comps[] = {"x", "y", "z", "w"};
    std::string out;
    // Four floats share a vector: index 5 becomes i_Floats1.y with the prefix i_. The preludes
    // declare two float vectors and three colours, so using a ninth float or a fourth colour would
    // not compile.
    for (std::size_t i = 0; i < shader.Floats().size(); ++i) {
        out += fmt::format("#define {} {}Floats{}.{}\n", shader.Floats()[i].Name, prefix, i / 4,
                           comps[i % 4]);
    }
    for (std::size_t i = 0; i < shader.Colors().size(); ++i) {
        out += fmt::format("#define {} {}Color{}\n", shader.Colors()[i].Name, prefix, i);
    }
    return out;
}

// A bone takes three texels, the top rows of an affine matrix, which ObjectToWorld turns into GLSL
// columns. i_Skin.x is the instance's first row and i_Skin.y its bone count, 0 meaning no
// skinning; adding 0.5 before int() rounds to the nearest whole number. With first row 1020 and
// bone 2, row 1026 is read at texel (2, 1). The 1024 in BoneRow must equal the bone texture's
// width.
const char* kVertexPrelude = R"(
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
layout(location = 2) in vec4 a_Color;
layout(location = 3) in vec2 a_Uv;
layout(location = 4) in float a_Bone;
layout(location = 5) in vec4 i_Model0;
layout(location = 6) in vec4 i_Model1;
layout(location = 7) in vec4 i_Model2;
layout(location = 8) in vec4 i_Model3;
layout(location = 9) in vec4 i_Floats0;
layout(location = 10) in vec4 i_Floats1;
layout(location = 11) in vec4 i_Color0;
layout(location = 12) in vec4 i_Color1;
layout(location = 13) in vec4 i_Color2;
layout(location = 14) in vec4 i_Skin;
uniform mat4 u_ViewProj;
uniform mat4 u_LightViewProj;
uniform vec3 u_CameraPos;
uniform float u_Time;
uniform sampler2D u_Bones;
flat out vec4 v_Floats0;
flat out vec4 v_Floats1;
flat out vec4 v_Color0;
flat out vec4 v_Color1;
flat out vec4 v_Color2;
// What a lit fragment stage reads (see LitVertex).
out vec3 v_Normal;
out vec4 v_Albedo;
out vec4 v_LightClip;
out vec2 v_Uv;

vec4 BoneRow(int row) {
    return texelFetch(u_Bones, ivec2(row % 1024, row / 1024), 0);
}
// The instance's model matrix, times the skin matrix of this vertex's bone.
mat4 ObjectToWorld() {
    mat4 m = mat4(i_Model0, i_Model1, i_Model2, i_Model3);
    int count = int(i_Skin.y + 0.5);
    if (count > 0) {
        int bone = min(int(a_Bone + 0.5), count - 1);
        int row = int(i_Skin.x + 0.5) + bone * 3;
        vec4 r0 = BoneRow(row);
        vec4 r1 = BoneRow(row + 1);
        vec4 r2 = BoneRow(row + 2);
        mat4 skin = mat4(vec4(r0.x, r1.x, r2.x, 0.0), vec4(r0.y, r1.y, r2.y, 0.0),
                         vec4(r0.z, r1.z, r2.z, 0.0), vec4(r0.w, r1.w, r2.w, 1.0));
        m = m * skin;
    }
    return m;
}
// The lit vertex for a world-space position and normal: the clip position, the
// light-space position for the shadow lookup, and the normal, vertex colour and
// texture coordinates passed on.
void LitVertex(vec4 world, vec3 normal) {
    v_Normal = normal;
    v_Albedo = a_Color;
    v_Uv = a_Uv;
    v_LightClip = u_LightViewProj * world;
    gl_Position = u_ViewProj * world;
}
void VertexMain();
void main() {
    v_Floats0 = i_Floats0;
    v_Floats1 = i_Floats1;
    v_Color0 = i_Color0;
    v_Color1 = i_Color1;
    v_Color2 = i_Color2;
    VertexMain();
}
)";

// ShadowFactor treats points beyond the map as lit. Its bias grows as light grazes the surface,
// from 0.0006 at ndl 1 to 0.0031 at ndl 0, to keep surfaces from shadowing themselves. At strength
// 0.4 a fully shadowed point keeps 0.6 of the sun. Ambient is scaled by 1.0 for a normal straight
// up and 0.7 straight down.
const char* kFragmentPrelude = R"(
uniform vec3 u_ToLight;
uniform vec3 u_LightColor;
uniform vec3 u_Ambient;
uniform float u_ShadowStrength;
uniform sampler2DShadow u_ShadowMap;
uniform vec3 u_CameraPos;
uniform float u_Time;
flat in vec4 v_Floats0;
flat in vec4 v_Floats1;
flat in vec4 v_Color0;
flat in vec4 v_Color1;
flat in vec4 v_Color2;
in vec3 v_Normal;
in vec4 v_Albedo;
in vec4 v_LightClip;
in vec2 v_Uv;
layout(location = 0) out vec4 o_Color;

// 1 where the sun reaches, 1 - u_ShadowStrength in shadow.
float ShadowFactor(vec4 lightClip, float ndl) {
    if (u_ShadowStrength <= 0.0) {
        return 1.0;
    }
    vec3 p = lightClip.xyz / lightClip.w * 0.5 + 0.5;
    if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) {
        return 1.0;
    }
    float bias = 0.0006 + 0.0025 * (1.0 - ndl);
    float lit = texture(u_ShadowMap, vec3(p.xy, p.z - bias));
    return mix(1.0 - u_ShadowStrength, 1.0, lit);
}
// Sun (Lambert) with its shadow, plus ambient light that is a little stronger on
// faces turned up.
vec3 Lighting(vec3 albedo, vec3 normal, vec4 lightClip) {
    float ndl = max(dot(normal, u_ToLight), 0.0);
    float shadow = ShadowFactor(lightClip, ndl);
    vec3 ambient = u_Ambient * (0.85 + 0.15 * normal.y);
    return albedo * (ambient + u_LightColor * ndl * shadow);
}
void FragmentMain();
void main() {
    FragmentMain();
}
)";

}  // namespace

std::string SceneVertexSource(const Shader& shader, GlslDialect dialect) {
    return Header(dialect) + kVertexPrelude + PropertyMacros(shader, "i_") + "#line 1\n" +
           shader.VertexSource();
}

std::string SceneFragmentSource(const Shader& shader, GlslDialect dialect) {
    return Header(dialect) + kFragmentPrelude + PropertyMacros(shader, "v_") + "#line 1\n" +
           shader.FragmentSource();
}

// Depth is written without a colour output, so an empty main is enough.
std::string ShadowFragmentSource(GlslDialect dialect) {
    return Header(dialect) + "void main() {}\n";
}

// A corner of (0.5, 0) moves the vertex by half of i_PositionSize.w along the camera's right.
std::string ParticleVertexSource(GlslDialect dialect) {
    return Header(dialect) + R"(
layout(location = 0) in vec2 a_Corner;
layout(location = 1) in vec4 i_PositionSize;
layout(location = 2) in vec4 i_Tint;
uniform mat4 u_ViewProj;
uniform vec3 u_CameraRight;
uniform vec3 u_CameraUp;
out vec2 v_Corner;
out vec4 v_Tint;
void main() {
    vec3 p = i_PositionSize.xyz + (u_CameraRight * a_Corner.x + u_CameraUp * a_Corner.y) * i_PositionSize.w;
    v_Corner = a_Corner;
    v_Tint = i_Tint;
    gl_Position = u_ViewProj * vec4(p, 1.0);
}
)";
}

// Opacity falls as 1 - d * d: 0.75 at 0.25 from the centre, 0 from 0.5 outwards.
std::string ParticleFragmentSource(GlslDialect dialect) {
    return Header(dialect) + R"(
in vec2 v_Corner;
in vec4 v_Tint;
layout(location = 0) out vec4 o_Color;
void main() {
    float d = length(v_Corner) * 2.0;
    float a = clamp(1.0 - d * d, 0.0, 1.0) * v_Tint.a;
    if (a <= 0.003) {
        discard;
    }
    o_Color = vec4(v_Tint.rgb, a);
}
)";
}

// Positions are in pixels: on a screen 800 wide, x = 400 gives clip 0. y is not flipped, so y = 0
// is GL's bottom edge.
std::string OverlayVertexSource(GlslDialect dialect) {
    return Header(dialect) + R"(
layout(location = 0) in vec2 a_Position;
layout(location = 1) in vec2 a_Uv;
layout(location = 2) in vec4 a_Color;
uniform vec2 u_Screen;
out vec2 v_Uv;
out vec4 v_Color;
void main() {
    v_Uv = a_Uv;
    v_Color = a_Color;
    gl_Position = vec4(a_Position / u_Screen * 2.0 - 1.0, 0.0, 1.0);
}
)";
}

// With u_Coverage above 0.5 the texture's red is a mask: red 0.5 and vertex alpha 0.8 give alpha
// 0.4. Otherwise texel and vertex colour are multiplied.
std::string OverlayFragmentSource(GlslDialect dialect) {
    return Header(dialect) + R"(
in vec2 v_Uv;
in vec4 v_Color;
uniform sampler2D u_Texture;
uniform float u_Coverage;
layout(location = 0) out vec4 o_Color;
void main() {
    vec4 t = texture(u_Texture, v_Uv);
    o_Color = u_Coverage > 0.5 ? vec4(v_Color.rgb, v_Color.a * t.r) : v_Color * t;
}
)";
}

}  // namespace engine::gl
