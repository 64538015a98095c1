// Shader bodies for the backend's prelude (see engine/render/BuiltinShaders.cpp for
// what it provides: a_Position, a_Normal, a_Color, a_Uv, ObjectToWorld(),
// LitVertex() with the varyings v_Normal, v_Albedo, v_LightClip, v_Uv, u_ViewProj,
// u_LightViewProj, u_CameraPos, Lighting(), o_Color, and a macro per property).

#include "content/ContentShaders.h"

namespace content {

using namespace engine;

namespace {

// The second texture coordinate picks the path: above 9.5 is the bar, and there 10 is the fill and
// 11 the back. The fill keeps its left edge and moves its right one: with half width 0.5 and
// health 0.25 it runs from -0.5 to -0.25. It sits 0.03 nearer the camera so that the back does not
// cover it. A hidden bar leaves its vertices on the anchor, so its triangles have no area; the
// shadow pass is recognised by its view matrix being the light's. v_Bar.y tells the fragment stage
// what it draws: -1 body, 0 fill, 1 back.
const char* kUnitVertex = R"(
out vec2 v_Bar;
out vec3 v_ToCamera;
void VertexMain() {
    mat4 m = ObjectToWorld();
    vec4 world;
    vec3 normal;
    v_Bar = vec2(0.0, -1.0);
    if (a_Uv.y > 9.5) {
        // Health bar: a_Position.xy is the offset across and up the screen in world
        // units, a_Position.z the anchor's height above the root bone.
        vec4 anchor = m * vec4(0.0, a_Position.z, 0.0, 1.0);
        vec3 toCamera = normalize(u_CameraPos - anchor.xyz);
        vec3 right = normalize(cross(toCamera, vec3(0.0, 1.0, 0.0)));
        vec3 up = cross(right, toCamera);
        bool fill = a_Uv.y < 10.5;
        float health = clamp(_Health, 0.0, 1.0);
        float halfWidth = abs(a_Position.x);
        float x = fill ? mix(-halfWidth, halfWidth, a_Uv.x * health) : a_Position.x;
        bool shadowPass = u_ViewProj == u_LightViewProj;
        bool shown = _Health > 0.0 && _Health < 0.995 && !shadowPass;
        world = anchor;
        if (shown) {
            world.xyz += right * x + up * a_Position.y + toCamera * (fill ? 0.03 : 0.0);
        }
        v_Bar = vec2(a_Uv.x, fill ? 0.0 : 1.0);
        normal = vec3(0.0, 1.0, 0.0);
    } else {
        world = m * vec4(a_Position, 1.0);
        normal = mat3(m) * a_Normal;
    }
    LitVertex(world, normal);
    v_ToCamera = u_CameraPos - world.xyz;
}
)";

// Bar fragments return early, so they are neither lit nor flashed. The fill colour is a two-part
// ramp meeting at health 0.5: 0.25 is halfway from red to yellow, 0.75 halfway from yellow to
// green. The dead look is applied to the albedo before lighting, the flash after it, so the rim
// shows in shadow too. Squaring makes the flash drop quickly: an input of 0.5 counts as 0.25,
// which brightens the lit colour by about 14 percent and adds at most 0.21 of white at the rim.
const char* kUnitFragment = R"(
in vec2 v_Bar;
in vec3 v_ToCamera;
void FragmentMain() {
    if (v_Bar.y > -0.5) {
        if (v_Bar.y > 0.5) {
            o_Color = vec4(0.06, 0.06, 0.07, 1.0);
            return;
        }
        float h = clamp(_Health, 0.0, 1.0);
        vec3 low = vec3(0.95, 0.16, 0.1);
        vec3 mid = vec3(1.0, 0.82, 0.12);
        vec3 high = vec3(0.25, 0.92, 0.25);
        vec3 c = h < 0.5 ? mix(low, mid, h * 2.0) : mix(mid, high, h * 2.0 - 1.0);
        o_Color = vec4(c, 1.0);
        return;
    }
    vec3 team = mix(_EnemyColor.rgb, _PlayerColor.rgb, clamp(_PlayerOwned, 0.0, 1.0));
    vec3 albedo = v_Albedo.a < 0.5 ? team * v_Albedo.rgb : v_Albedo.rgb;
    albedo *= _Color.rgb;
    if (_Health <= 0.0) {
        float grey = dot(albedo, vec3(0.3, 0.59, 0.11));
        albedo = mix(albedo, vec3(grey), 0.65) * 0.68;
    }
    vec3 n = normalize(v_Normal);
    vec3 lit = Lighting(albedo, n, v_LightClip);
    // The flash input fades slowly; only its fresh part shows, so that a unit hit
    // again and again keeps its team colour between the flashes. It brightens the
    // unit's own colours and lights a white rim on the faces turned away from the
    // camera, so that the side stays recognisable while it flashes.
    float flash = clamp(_DamageReceived, 0.0, 1.0);
    flash *= flash;
    float facing = clamp(dot(n, normalize(v_ToCamera)), 0.0, 1.0);
    float rim = (1.0 - facing) * (1.0 - facing);
    lit = lit * (1.0 + 0.55 * flash) + vec3(0.85) * (rim * flash);
    o_Color = vec4(lit, 1.0);
}
)";

// Scaling x and z against y steepens the slope that the normal describes: (-0.2, 1, 0) with scale
// 4 becomes (-0.8, 1, 0), the normal of a surface four times as high. Length does not matter here,
// because the fragment stage normalises.
const char* kGroundVertex = R"(
void VertexMain() {
    mat4 m = ObjectToWorld();
    vec3 n = vec3(a_Normal.x * _NormalScale, a_Normal.y, a_Normal.z * _NormalScale);
    LitVertex(m * vec4(a_Position, 1.0), mat3(m) * n);
}
)";

// The upper colour ramp ends at 1.15, so ground at height 1 is still only about 86 percent high
// colour and higher spots have room to change. The noise blends hashed cell corners, which keeps
// it continuous across cells; its three scales have cells of about 11, 1.4 and 0.4 units, and
// together they keep the brightness factor between 0.73 and 1.15. Contours fall where h * 10 is a
// whole number. fwidth keeps their width steady on screen, and its floor of 1e-4 keeps the two
// smoothstep edges apart on level ground, where equal edges would be undefined.
const char* kGroundFragment = R"(
// Hash without sine, so that it holds far from the origin.
float Hash(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}
float ValueNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = Hash(i);
    float b = Hash(i + vec2(1.0, 0.0));
    float c = Hash(i + vec2(0.0, 1.0));
    float d = Hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
void FragmentMain() {
    float h = v_Albedo.r;
    vec3 albedo = h < 0.5 ? mix(_LowColor.rgb, _MidColor.rgb, smoothstep(0.0, 0.5, h))
                          : mix(_MidColor.rgb, _HighColor.rgb, smoothstep(0.5, 1.15, h));
    // Large patches of lusher and drier grass, tufts, and a fine mottling that shows
    // the ground moving under the camera.
    float patches = ValueNoise(v_Uv * 0.09);
    float tufts = ValueNoise(v_Uv * 0.7 + vec2(17.0, 3.0));
    float fine = ValueNoise(v_Uv * 2.6);
    albedo = mix(albedo, _HighColor.rgb * 0.95, smoothstep(0.6, 0.9, patches) * 0.4);
    albedo *= 0.86 + 0.16 * patches + 0.16 * (tufts - 0.5) + 0.1 * (fine - 0.5);
    // Faint contour lines every 0.4 units of height make the rolls readable.
    float level = h * 10.0;
    float edge = abs(fract(level) - 0.5);
    float width = max(fwidth(level), 1e-4);
    albedo *= 1.0 - 0.055 * smoothstep(0.5 - width * 1.5, 0.5, edge);
    o_Color = vec4(Lighting(albedo, normalize(v_Normal), v_LightClip), 1.0);
}
)";

}  // namespace

std::shared_ptr<const Shader> UnitShader() {
    // Built on the first call and shared by later ones. The property names must match those used
    // in the shader bodies. The defaults describe an unhurt computer unit: full health, so no bar,
    // and the enemy colour.
    static const auto shader = std::make_shared<Shader>(
        "Unit", kUnitVertex, kUnitFragment,
        std::vector<ShaderFloat>{
            {"_Health", 1.0f}, {"_PlayerOwned", 0.0f}, {"_DamageReceived", 0.0f}},
        std::vector<ShaderColor>{{"_Color", Color(1.0f)},
                                 {"_PlayerColor", Color(0.2f, 0.45f, 1.0f, 1.0f)},
                                 {"_EnemyColor", Color(0.9f, 0.2f, 0.14f, 1.0f)}});
    return shader;
}

std::shared_ptr<const Shader> GroundShader() {
    // The default scale of 1 leaves normals as they are. The three colours are the ramp's stops at
    // heights 0, 0.5 and 1.15.
    static const auto shader = std::make_shared<Shader>(
        "Ground", kGroundVertex, kGroundFragment, std::vector<ShaderFloat>{{"_NormalScale", 1.0f}},
        std::vector<ShaderColor>{{"_LowColor", Color(0.23f, 0.45f, 0.18f, 1.0f)},
                                 {"_MidColor", Color(0.4f, 0.6f, 0.24f, 1.0f)},
                                 {"_HighColor", Color(0.7f, 0.68f, 0.4f, 1.0f)}});
    return shader;
}

// Every call makes a separate material over the one shared shader, so a property set on one does
// not reach the others.
std::shared_ptr<Material> MakeUnitMaterial() {
    auto m = std::make_shared<Material>(UnitShader());
    m->Name = "Unit";
    return m;
}

std::shared_ptr<Material> MakeGroundMaterial(float normalScale) {
    auto m = std::make_shared<Material>(GroundShader());
    m->Name = "Ground";
    // The scale belongs to the material, so meshes that need different scales need different
    // materials.
    m->SetFloat("_NormalScale", normalScale);
    return m;
}

}  // namespace content
