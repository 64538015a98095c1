#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/Mesh.h"

namespace engine {

enum class BlendMode { Opaque, Alpha, Additive };

// A named float or colour input of a shader, with the value a new material starts with.
struct ShaderFloat {
    std::string Name;
    float Default = 0.0f;
};
struct ShaderColor {
    std::string Name;
    Color Default{1.0f};
};

// A shader program as source text, independent of the graphics API. The sources are
// written in the common subset of GLSL 3.30 core and GLSL ES 3.00 and hold only the
// bodies: the vertex source defines `void VertexMain()`, the fragment source
// `void FragmentMain()` (writing `o_Color`). The backend adds the version line, the
// vertex inputs, the scene uniforms and the lighting helpers (see the backend's shader
// prelude), and a macro per property, so that a source reads a property by its name
// (`_Health`, `_Color`). Every property is a per-instance value, so objects that share
// a mesh and a shader are drawn together whatever their materials hold.
class Shader {
public:
    static constexpr std::size_t MaxFloats = 8;
    static constexpr std::size_t MaxColors = 3;

    Shader(std::string name, std::string vertexSource, std::string fragmentSource,
           std::vector<ShaderFloat> floats, std::vector<ShaderColor> colors,
           BlendMode blend = BlendMode::Opaque);

    const std::string& Name() const { return _name; }
    const std::string& VertexSource() const { return _vertex; }
    const std::string& FragmentSource() const { return _fragment; }
    const std::vector<ShaderFloat>& Floats() const { return _floats; }
    const std::vector<ShaderColor>& Colors() const { return _colors; }
    BlendMode Blend() const { return _blend; }
    // Opaque shaders cast shadows; blended ones do not.
    bool CastsShadows() const { return _blend == BlendMode::Opaque; }
    std::uint64_t Id() const { return _id; }

    // Slot of a property, or -1.
    int FloatIndex(const std::string& name) const;
    int ColorIndex(const std::string& name) const;

    // The built-in shaders: "Lit" (vertex colour times _Color, lit and shadowed),
    // "Unit" (the unit models: team colour, health and damage flash) and "Ground"
    // (the terrain: height in the vertex colour's red channel). Null for other names.
    static std::shared_ptr<const Shader> Find(const std::string& name);

private:
    std::string _name;
    std::string _vertex;
    std::string _fragment;
    std::vector<ShaderFloat> _floats;
    std::vector<ShaderColor> _colors;
    BlendMode _blend;
    std::uint64_t _id;
};

}  // namespace engine
