/*
 * Implements shaders as lists of named properties with defaults, and materials as the values for
 * them. A property's position in the shader's list is its slot, and a material stores its value at
 * the same index. Access by name searches for the slot first; access by slot skips that search.
 */
#include "engine/render/Material.h"

#include <atomic>
#include <stdexcept>

namespace engine {

namespace {
std::atomic<std::uint64_t> g_nextShaderId{1};
}

Shader::Shader(std::string name, std::string vertexSource, std::string fragmentSource,
               std::vector<ShaderFloat> floats, std::vector<ShaderColor> colors, BlendMode blend)
    : _name(std::move(name)),
      _vertex(std::move(vertexSource)),
      _fragment(std::move(fragmentSource)),
      _floats(std::move(floats)),
      _colors(std::move(colors)),
      _blend(blend),
      _id(g_nextShaderId.fetch_add(1)) {
    // Materials keep their values in arrays of exactly these sizes and copy the defaults in
    // without a check, so a longer list must be refused here.
    if (_floats.size() > MaxFloats || _colors.size() > MaxColors) {
        throw std::invalid_argument("shader '" + _name + "' has too many properties");
    }
}

int Shader::FloatIndex(const std::string& name) const {
    for (std::size_t i = 0; i < _floats.size(); ++i) {
        if (_floats[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Shader::ColorIndex(const std::string& name) const {
    for (std::size_t i = 0; i < _colors.size(); ++i) {
        if (_colors[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Material::Material(std::shared_ptr<const Shader> shader) : _shader(std::move(shader)) {
    // The other methods use _shader without testing it, so a material must never exist without
    // one.
    if (!_shader) {
        throw std::invalid_argument("material without shader");
    }
    Name = _shader->Name();
    for (std::size_t i = 0; i < _shader->Floats().size(); ++i) {
        _values.Floats[i] = _shader->Floats()[i].Default;
    }
    for (std::size_t i = 0; i < _shader->Colors().size(); ++i) {
        _values.Colors[i] = _shader->Colors()[i].Default;
    }
}

std::shared_ptr<Material> Material::Create(const std::string& shaderName) {
    auto shader = Shader::Find(shaderName);
    if (!shader) {
        throw std::invalid_argument("unknown shader '" + shaderName + "'");
    }
    return std::make_shared<Material>(std::move(shader));
}

std::shared_ptr<Material> Material::Clone() const {
    // The copy has its own values and name but shares the shader, so slots looked up for the
    // original also fit the clone.
    return std::make_shared<Material>(*this);
}

bool Material::SetFloat(const std::string& name, float value) {
    const int slot = _shader->FloatIndex(name);
    if (slot < 0) {
        return false;
    }
    _values.Floats[slot] = value;
    return true;
}

float Material::GetFloat(const std::string& name) const {
    const int slot = _shader->FloatIndex(name);
    return slot < 0 ? 0.0f : _values.Floats[slot];
}

bool Material::SetColor(const std::string& name, Color value) {
    const int slot = _shader->ColorIndex(name);
    if (slot < 0) {
        return false;
    }
    _values.Colors[slot] = value;
    return true;
}

Color Material::GetColor(const std::string& name) const {
    const int slot = _shader->ColorIndex(name);
    return slot < 0 ? Color(0.0f) : _values.Colors[slot];
}

void Material::SetFloat(int slot, float value) {
    // The limit is the number of properties the shader declares, not the array size. With three
    // floats, slots 0 to 2 are written, while 3 and the -1 of a failed FloatIndex are ignored.
    if (slot >= 0 && slot < static_cast<int>(_shader->Floats().size())) {
        _values.Floats[slot] = value;
    }
}

void Material::SetColor(int slot, Color value) {
    if (slot >= 0 && slot < static_cast<int>(_shader->Colors().size())) {
        _values.Colors[slot] = value;
    }
}

}  // namespace engine
