// The built-in shaders. Each source is the body that the backend's prelude completes:
// vertex inputs a_Position, a_Normal, a_Color, a_Uv, a_Bone; ObjectToWorld() (the
// instance's model matrix times its bone's skin matrix); LitVertex(world, normal)
// (clip and light-space positions, and the varyings v_Normal, v_Albedo (the vertex
// colour), v_LightClip and v_Uv that the fragment stage reads); uniforms u_ViewProj,
// u_LightViewProj, u_CameraPos, u_Time; in the fragment stage Lighting(albedo,
// normal, lightClip) (sun, ambient and the shadow map) and the output o_Color.

#include <map>

#include "engine/render/Shader.h"

namespace engine {

namespace {

// Shared by all built-in shaders: the mesh as it is, lit.
const char* kLitVertex = R"(
void VertexMain() {
    mat4 m = ObjectToWorld();
    LitVertex(m * vec4(a_Position, 1.0), mat3(m) * a_Normal);
}
)";

const char* kLitFragment = R"(
void FragmentMain() {
    vec3 albedo = v_Albedo.rgb * _Color.rgb;
    o_Color = vec4(Lighting(albedo, normalize(v_Normal), v_LightClip), 1.0);
}
)";

// Unit models. Vertex colour alpha below 0.5 marks the team-coloured parts (their rgb
// is a brightness for the team colour). _PlayerOwned picks the team colour, _Health
// (1 full, <= 0 dead) darkens the wounded and greys the dead, _DamageReceived (1 just
// hit, fading to 0) flashes the model.
const char* kUnitFragment = R"(
void FragmentMain() {
    vec3 team = mix(_EnemyColor.rgb, _PlayerColor.rgb, clamp(_PlayerOwned, 0.0, 1.0));
    vec3 albedo = v_Albedo.a < 0.5 ? team * v_Albedo.rgb : v_Albedo.rgb;
    albedo *= _Color.rgb;
    float health = clamp(_Health, 0.0, 1.0);
    albedo *= 0.7 + 0.3 * health;
    if (_Health <= 0.0) {
        float grey = dot(albedo, vec3(0.3, 0.59, 0.11));
        albedo = mix(albedo, vec3(grey), 0.7) * 0.7;
    }
    vec3 lit = Lighting(albedo, normalize(v_Normal), v_LightClip);
    float flash = clamp(_DamageReceived, 0.0, 1.0);
    lit = mix(lit, vec3(1.0, 0.35, 0.25), flash * 0.65);
    o_Color = vec4(lit, 1.0);
}
)";

// Terrain: the vertex colour's red channel is the ground height (about 0 low, 1 high),
// the texture coordinates are world coordinates.
const char* kGroundFragment = R"(
void FragmentMain() {
    float h = clamp(v_Albedo.r, 0.0, 1.0);
    vec3 albedo = mix(_LowColor.rgb, _HighColor.rgb, smoothstep(0.15, 0.95, h));
    // A faint 4-unit checker, so that movement over flat ground can be seen.
    vec2 cell = floor(v_Uv * 0.25);
    float checker = mod(cell.x + cell.y, 2.0);
    albedo *= 0.95 + 0.05 * checker;
    o_Color = vec4(Lighting(albedo, normalize(v_Normal), v_LightClip), 1.0);
}
)";

std::map<std::string, std::shared_ptr<const Shader>> MakeBuiltins() {
    std::map<std::string, std::shared_ptr<const Shader>> all;
    all["Lit"] =
        std::make_shared<Shader>("Lit", kLitVertex, kLitFragment, std::vector<ShaderFloat>{},
                                 std::vector<ShaderColor>{{"_Color", Color(1.0f)}});
    all["Unit"] = std::make_shared<Shader>(
        "Unit", kLitVertex, kUnitFragment,
        std::vector<ShaderFloat>{
            {"_Health", 1.0f}, {"_PlayerOwned", 0.0f}, {"_DamageReceived", 0.0f}},
        std::vector<ShaderColor>{{"_Color", Color(1.0f)},
                                 {"_PlayerColor", Color(0.2f, 0.45f, 1.0f, 1.0f)},
                                 {"_EnemyColor", Color(0.9f, 0.22f, 0.15f, 1.0f)}});
    all["Ground"] = std::make_shared<Shader>(
        "Ground", kLitVertex, kGroundFragment, std::vector<ShaderFloat>{},
        std::vector<ShaderColor>{{"_LowColor", Color(0.33f, 0.52f, 0.22f, 1.0f)},
                                 {"_HighColor", Color(0.62f, 0.68f, 0.36f, 1.0f)}});
    return all;
}

}  // namespace

std::shared_ptr<const Shader> Shader::Find(const std::string& name) {
    static const auto builtins = MakeBuiltins();
    auto it = builtins.find(name);
    return it == builtins.end() ? nullptr : it->second;
}

}  // namespace engine
