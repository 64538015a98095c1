#pragma once

// GLSL programs: compiling and linking with the compiler's log, the scene programs of
// each shader (made on first use and kept), and the places of their uniforms.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/backend/sdl_gl/GlHandles.h"
#include "engine/backend/sdl_gl/GlShaders.h"
#include "engine/render/Shader.h"

namespace engine::gl {

// Compiles and links a vertex and a fragment source. An empty handle when either
// fails; the compiler's or linker's words are appended to `log`.
GlProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                      std::string& log);

// A scene program and the places of its uniforms (-1 where the program has none).
struct SceneProgram {
    GlProgram Program;
    GLint ViewProj = -1, LightViewProj = -1, CameraPos = -1, Time = -1, Bones = -1;
    GLint ToLight = -1, LightColor = -1, Ambient = -1, ShadowStrength = -1, ShadowMap = -1;

    void Locate();
};

// The two programs of a shader: lit colour and depth only (shadow pass).
struct ShaderPrograms {
    SceneProgram Main;
    SceneProgram Shadow;
    bool Failed = false;  // a shader that did not build is skipped, not retried
};

class ProgramCache {
public:
    explicit ProgramCache(GlslDialect dialect) : _dialect(dialect) {}

    // The shader's programs, built on first use. A failure is logged ("Shader NAME
    // failed: ...") and its words given in `logOut`.
    ShaderPrograms& For(const Shader& shader, std::string* logOut = nullptr);
    // Whether the shader's programs were built (or tried) already.
    bool Has(const Shader& shader) const { return _programs.count(shader.Id()) != 0; }
    // Drops the shader's programs, so that the next use builds them again.
    void Forget(const Shader& shader) { _programs.erase(shader.Id()); }

private:
    GlslDialect _dialect;
    std::unordered_map<std::uint64_t, ShaderPrograms> _programs;
};

}  // namespace engine::gl
