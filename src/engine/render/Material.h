#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/render/Shader.h"

namespace engine {

// Property values of a material in the shader's slot order.
struct MaterialValues {
    std::array<float, Shader::MaxFloats> Floats{};
    std::array<Color, Shader::MaxColors> Colors{};
};

// A shader with values for its named float and colour properties. Materials are
// shared by the renderers that use them; a renderer makes its own copy on request
// (MeshRenderer::GetMaterial), so that one object can change its values alone.
class Material {
public:
    explicit Material(std::shared_ptr<const Shader> shader);
    // Material of a built-in shader by name; throws std::invalid_argument for an
    // unknown name.
    static std::shared_ptr<Material> Create(const std::string& shaderName);

    // A new material with the same shader and values.
    std::shared_ptr<Material> Clone() const;

    const Shader& GetShader() const { return *_shader; }
    const std::shared_ptr<const Shader>& ShaderPtr() const { return _shader; }

    bool HasFloat(const std::string& name) const { return _shader->FloatIndex(name) >= 0; }
    bool HasColor(const std::string& name) const { return _shader->ColorIndex(name) >= 0; }

    // Setting a property the shader does not have changes nothing and returns false;
    // reading one gives 0 (black for colours).
    bool SetFloat(const std::string& name, float value);
    float GetFloat(const std::string& name) const;
    bool SetColor(const std::string& name, Color value);
    Color GetColor(const std::string& name) const;

    // Fast access by slot (Shader::FloatIndex / ColorIndex), for code that sets the
    // same property every frame. Out-of-range slots are ignored.
    void SetFloat(int slot, float value);
    void SetColor(int slot, Color value);

    const MaterialValues& Values() const { return _values; }

    std::string Name;

private:
    std::shared_ptr<const Shader> _shader;
    MaterialValues _values;
};

}  // namespace engine
