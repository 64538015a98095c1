/*
 * Turns GLSL text into linked programs and keeps a pair for each shader id. ProgramCache::For
 * looks the shader up and, on a miss, builds the lit and the depth-only program through
 * LinkProgram, then has each find its uniforms. Failure travels as an empty handle plus text
 * appended to one log string. The GL context must be current throughout.
 */
#include "engine/backend/sdl_gl/GlPrograms.h"

#include <algorithm>

#include "engine/core/Log.h"

namespace engine::gl {

namespace {

GlShader Compile(GLenum stage, const std::string& source, std::string& log) {
    GlShader s(glCreateShader(stage));
    const char* text = source.c_str();
    glShaderSource(s.Id(), 1, &text, nullptr);
    glCompileShader(s.Id());
    GLint ok = 0;
    glGetShaderiv(s.Id(), GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(s.Id(), GL_INFO_LOG_LENGTH, &len);
        std::string info(static_cast<std::size_t>(std::max(len, 1)), '\0');
        glGetShaderInfoLog(s.Id(), len, nullptr, info.data());
        log += (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + info;
        return GlShader();
    }
    return s;
}

}  // namespace

GlProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                      std::string& log) {
    // Both stages are compiled before either is checked, so one log carries the errors of both.
    const GlShader v = Compile(GL_VERTEX_SHADER, vertexSource, log);
    const GlShader f = Compile(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (!v || !f) {
        return GlProgram();
    }
    GlProgram p(glCreateProgram());
    glAttachShader(p.Id(), v.Id());
    glAttachShader(p.Id(), f.Id());
    glLinkProgram(p.Id());
    GLint ok = 0;
    glGetProgramiv(p.Id(), GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetProgramiv(p.Id(), GL_INFO_LOG_LENGTH, &len);
        std::string info(static_cast<std::size_t>(std::max(len, 1)), '\0');
        glGetProgramInfoLog(p.Id(), len, nullptr, info.data());
        log += "link: " + info;
        return GlProgram();
    }
    return p;  // the shaders go with their handles: a linked program keeps what it needs
}

// Needs a linked program. Names the linker dropped give -1, which glUniform calls ignore; the
// shadow program's light uniforms end up so, its fragment stage being empty.
void SceneProgram::Locate() {
    const GLuint id = Program.Id();
    ViewProj = glGetUniformLocation(id, "u_ViewProj");
    LightViewProj = glGetUniformLocation(id, "u_LightViewProj");
    CameraPos = glGetUniformLocation(id, "u_CameraPos");
    Time = glGetUniformLocation(id, "u_Time");
    Bones = glGetUniformLocation(id, "u_Bones");
    ToLight = glGetUniformLocation(id, "u_ToLight");
    LightColor = glGetUniformLocation(id, "u_LightColor");
    Ambient = glGetUniformLocation(id, "u_Ambient");
    ShadowStrength = glGetUniformLocation(id, "u_ShadowStrength");
    ShadowMap = glGetUniformLocation(id, "u_ShadowMap");
}

ShaderPrograms& ProgramCache::For(const Shader& shader, std::string* logOut) {
    // A hit returns at once, failed or not, and leaves `logOut` untouched.
    auto it = _programs.find(shader.Id());
    if (it != _programs.end()) {
        return it->second;
    }
    // The entry goes in before building, so a failure is remembered too. References into an
    // unordered_map survive later insertions, but not Forget of the same shader.
    ShaderPrograms& p = _programs[shader.Id()];
    std::string log;
    // Sharing the vertex source makes vertices that the shader moves cast their shadow from the
    // moved place.
    const std::string vs = SceneVertexSource(shader, _dialect);
    p.Main.Program = LinkProgram(vs, SceneFragmentSource(shader, _dialect), log);
    p.Shadow.Program = LinkProgram(vs, ShadowFragmentSource(_dialect), log);
    if (!p.Main.Program || !p.Shadow.Program) {
        p.Failed = true;
        Log::Error("Shader {} failed: {}", shader.Name(), log);
        if (logOut) {
            *logOut = log;
        }
        return p;
    }
    p.Main.Locate();
    p.Shadow.Locate();
    return p;
}

}  // namespace engine::gl
