#include "engine/backend/sdl_gl/GlRenderer.h"

#include <epoxy/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/Log.h"
#include "engine/render/Mesh.h"

namespace engine::gl {

namespace {

GLuint Compile(GLenum stage, const std::string& source, std::string& log) {
    const GLuint s = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
        std::string info(static_cast<std::size_t>(std::max(len, 1)), '\0');
        glGetShaderInfoLog(s, len, nullptr, info.data());
        log += (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + info;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(const std::string& vs, const std::string& fs, std::string& log) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vs, log);
    const GLuint f = Compile(GL_FRAGMENT_SHADER, fs, log);
    if (!v || !f) {
        if (v)
            glDeleteShader(v);
        if (f)
            glDeleteShader(f);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
        std::string info(static_cast<std::size_t>(std::max(len, 1)), '\0');
        glGetProgramInfoLog(p, len, nullptr, info.data());
        log += "link: " + info;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// A scene program and the places of its uniforms.
struct SceneProgram {
    GLuint Id = 0;
    GLint ViewProj = -1, LightViewProj = -1, CameraPos = -1, Time = -1, Bones = -1;
    GLint ToLight = -1, LightColor = -1, Ambient = -1, ShadowStrength = -1, ShadowMap = -1;

    void Locate() {
        ViewProj = glGetUniformLocation(Id, "u_ViewProj");
        LightViewProj = glGetUniformLocation(Id, "u_LightViewProj");
        CameraPos = glGetUniformLocation(Id, "u_CameraPos");
        Time = glGetUniformLocation(Id, "u_Time");
        Bones = glGetUniformLocation(Id, "u_Bones");
        ToLight = glGetUniformLocation(Id, "u_ToLight");
        LightColor = glGetUniformLocation(Id, "u_LightColor");
        Ambient = glGetUniformLocation(Id, "u_Ambient");
        ShadowStrength = glGetUniformLocation(Id, "u_ShadowStrength");
        ShadowMap = glGetUniformLocation(Id, "u_ShadowMap");
    }
};

struct ShaderPrograms {
    SceneProgram Main;
    SceneProgram Shadow;
    bool Failed = false;
};

struct GpuMesh {
    GLuint Vao = 0;
    GLuint Vertices = 0;  // interleaved
    GLuint Indices = 0;
    GLsizei IndexCount = 0;
    std::uint64_t Version = 0;
};

struct GpuTexture {
    GLuint Id = 0;
    int Width = 0, Height = 0, Channels = 4;
};

// Interleaved vertex of the mesh buffers.
struct PackedVertex {
    float Position[3];
    float Normal[3];
    float Color[4];
    float Uv[2];
    float Bone;
};

constexpr GLuint TexUnitShadow = 0;
constexpr GLuint TexUnitBones = 1;

}  // namespace

struct GlRenderer::Impl {
    GlslDialect Dialect;
    std::unordered_map<std::uint64_t, ShaderPrograms> Programs;
    std::unordered_map<std::uint64_t, GpuMesh> Meshes;
    GLuint InstanceBuffer = 0;
    std::size_t InstanceCapacity = 0;
    GLuint BoneTexture = 0;
    int BoneTextureRows = 0;
    std::vector<Vec4> BonePadding;

    GLuint ShadowFbo = 0, ShadowTexture = 0;

    GLuint SceneFbo = 0, SceneColor = 0, SceneDepth = 0;
    int SceneWidth = 0, SceneHeight = 0;
    bool HasFrame = false;

    GLuint ParticleProgram = 0;
    GLint ParticleViewProj = -1, ParticleRight = -1, ParticleUp = -1;
    GLuint ParticleVao = 0, ParticleCorners = 0, ParticleBuffer = 0;
    std::size_t ParticleCapacity = 0;

    GLuint OverlayProgram = 0;
    GLint OverlayScreen = -1, OverlayTexture = -1, OverlayCoverage = -1;
    GLuint OverlayVao = 0, OverlayVertices = 0, OverlayIndices = 0;
    GLuint WhiteTexture = 0;
    std::unordered_map<std::uint32_t, GpuTexture> Textures;
    std::uint32_t NextTexture = 1;
    DrawList2D PendingOverlay;
    bool HasPendingOverlay = false;
    std::vector<OverlayDraw> OverlayDraws;

    int DrawCalls = 0;

    ShaderPrograms& ProgramsFor(const Shader& shader, std::string* logOut = nullptr);
    GpuMesh& Upload(const Mesh& mesh);
    void BindInstances(std::size_t firstInstance);
    // The programs and uploaded mesh of a batch worth drawing; false to skip it (no
    // instances, a shader that failed to build, an empty mesh).
    bool Drawable(const DrawBatch& b, ShaderPrograms*& programs, GpuMesh*& mesh);
    // One instanced call for the batch, with the program already set up.
    void DrawInstances(const GpuMesh& g, const DrawBatch& b);
    void EnsureSceneTarget(int width, int height);
    void SetSceneUniforms(const SceneProgram& p, const RenderFrame& f, const Mat4& viewProj,
                          bool shadowPass);
    void DrawShadows(const RenderFrame& f);
    void DrawScene(const RenderFrame& f);
    void DrawParticles(const RenderFrame& f);
    void DrawOverlay(int width, int height);
    void UploadFrameData(RenderFrame& f);
};

GlRenderer::GlRenderer(GlslDialect dialect) : _impl(std::make_unique<Impl>()), _dialect(dialect) {
    Impl& m = *_impl;
    m.Dialect = dialect;
    glGenBuffers(1, &m.InstanceBuffer);

    glGenTextures(1, &m.BoneTexture);
    glBindTexture(GL_TEXTURE_2D, m.BoneTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, BoneTextureWidth, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    m.BoneTextureRows = 1;

    // Shadow map: depth texture with hardware comparison.
    glGenTextures(1, &m.ShadowTexture);
    glBindTexture(GL_TEXTURE_2D, m.ShadowTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, RenderFrame::ShadowMapSize,
                 RenderFrame::ShadowMapSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &m.ShadowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m.ShadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m.ShadowTexture, 0);
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    std::string log;
    m.ParticleProgram = Link(ParticleVertexSource(dialect), ParticleFragmentSource(dialect), log);
    m.OverlayProgram = Link(OverlayVertexSource(dialect), OverlayFragmentSource(dialect), log);
    if (!m.ParticleProgram || !m.OverlayProgram) {
        throw std::runtime_error("built-in programs failed: " + log);
    }
    m.ParticleViewProj = glGetUniformLocation(m.ParticleProgram, "u_ViewProj");
    m.ParticleRight = glGetUniformLocation(m.ParticleProgram, "u_CameraRight");
    m.ParticleUp = glGetUniformLocation(m.ParticleProgram, "u_CameraUp");
    m.OverlayScreen = glGetUniformLocation(m.OverlayProgram, "u_Screen");
    m.OverlayTexture = glGetUniformLocation(m.OverlayProgram, "u_Texture");
    m.OverlayCoverage = glGetUniformLocation(m.OverlayProgram, "u_Coverage");

    // Particles: one quad, instanced.
    glGenVertexArrays(1, &m.ParticleVao);
    glBindVertexArray(m.ParticleVao);
    const float corners[] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f,
                             -0.5f, -0.5f, 0.5f,  0.5f, 0.5f, -0.5f};
    glGenBuffers(1, &m.ParticleCorners);
    glBindBuffer(GL_ARRAY_BUFFER, m.ParticleCorners);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &m.ParticleBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m.ParticleBuffer);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance), nullptr);
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                          reinterpret_cast<void*>(offsetof(ParticleInstance, Tint)));
    glVertexAttribDivisor(2, 1);

    // Overlay.
    glGenVertexArrays(1, &m.OverlayVao);
    glBindVertexArray(m.OverlayVao);
    glGenBuffers(1, &m.OverlayVertices);
    glGenBuffers(1, &m.OverlayIndices);
    glBindBuffer(GL_ARRAY_BUFFER, m.OverlayVertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.OverlayIndices);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D),
                          reinterpret_cast<void*>(offsetof(Vertex2D, Position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D),
                          reinterpret_cast<void*>(offsetof(Vertex2D, Uv)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex2D),
                          reinterpret_cast<void*>(offsetof(Vertex2D, Color)));
    glBindVertexArray(0);

    const std::uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &m.WhiteTexture);
    glBindTexture(GL_TEXTURE_2D, m.WhiteTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

GlRenderer::~GlRenderer() {
    Impl& m = *_impl;
    for (auto& [id, p] : m.Programs) {
        if (p.Main.Id)
            glDeleteProgram(p.Main.Id);
        if (p.Shadow.Id)
            glDeleteProgram(p.Shadow.Id);
    }
    for (auto& [id, g] : m.Meshes) {
        glDeleteVertexArrays(1, &g.Vao);
        glDeleteBuffers(1, &g.Vertices);
        glDeleteBuffers(1, &g.Indices);
    }
    for (auto& [id, t] : m.Textures) {
        glDeleteTextures(1, &t.Id);
    }
    const GLuint buffers[] = {m.InstanceBuffer, m.ParticleCorners, m.ParticleBuffer,
                              m.OverlayVertices, m.OverlayIndices};
    glDeleteBuffers(5, buffers);
    const GLuint textures[] = {m.BoneTexture, m.ShadowTexture, m.WhiteTexture};
    glDeleteTextures(3, textures);
    const GLuint vaos[] = {m.ParticleVao, m.OverlayVao};
    glDeleteVertexArrays(2, vaos);
    glDeleteFramebuffers(1, &m.ShadowFbo);
    if (m.SceneFbo) {
        glDeleteFramebuffers(1, &m.SceneFbo);
        glDeleteRenderbuffers(1, &m.SceneColor);
        glDeleteRenderbuffers(1, &m.SceneDepth);
    }
    glDeleteProgram(m.ParticleProgram);
    glDeleteProgram(m.OverlayProgram);
}

ShaderPrograms& GlRenderer::Impl::ProgramsFor(const Shader& shader, std::string* logOut) {
    auto it = Programs.find(shader.Id());
    if (it != Programs.end()) {
        return it->second;
    }
    ShaderPrograms& p = Programs[shader.Id()];
    std::string log;
    const std::string vs = SceneVertexSource(shader, Dialect);
    p.Main.Id = Link(vs, SceneFragmentSource(shader, Dialect), log);
    p.Shadow.Id = Link(vs, ShadowFragmentSource(Dialect), log);
    if (!p.Main.Id || !p.Shadow.Id) {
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

bool GlRenderer::Prepare(const Shader& shader, std::string& log) {
    _impl->Programs.erase(shader.Id());
    return !_impl->ProgramsFor(shader, &log).Failed;
}

GpuMesh& GlRenderer::Impl::Upload(const Mesh& mesh) {
    GpuMesh& g = Meshes[mesh.Id()];
    if (g.Vao != 0 && g.Version == mesh.Version()) {
        return g;
    }
    if (g.Vao == 0) {
        glGenVertexArrays(1, &g.Vao);
        glGenBuffers(1, &g.Vertices);
        glGenBuffers(1, &g.Indices);
        glBindVertexArray(g.Vao);
        glBindBuffer(GL_ARRAY_BUFFER, g.Vertices);
        const GLsizei stride = sizeof(PackedVertex);
        glEnableVertexAttribArray(AttrPosition);
        glVertexAttribPointer(AttrPosition, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(PackedVertex, Position)));
        glEnableVertexAttribArray(AttrNormal);
        glVertexAttribPointer(AttrNormal, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(PackedVertex, Normal)));
        glEnableVertexAttribArray(AttrColor);
        glVertexAttribPointer(AttrColor, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(PackedVertex, Color)));
        glEnableVertexAttribArray(AttrUv);
        glVertexAttribPointer(AttrUv, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(PackedVertex, Uv)));
        glEnableVertexAttribArray(AttrBone);
        glVertexAttribPointer(AttrBone, 1, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(PackedVertex, Bone)));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.Indices);
        // Instance attributes read the shared instance buffer; their offsets are set
        // per batch (BindInstances).
        glBindBuffer(GL_ARRAY_BUFFER, InstanceBuffer);
        for (unsigned a = AttrModel0; a <= AttrSkin; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribDivisor(a, 1);
        }
    } else {
        glBindVertexArray(g.Vao);
    }
    const std::size_t n = mesh.VertexCount();
    std::vector<PackedVertex> packed(n);
    const auto& pos = mesh.Vertices();
    const auto& nor = mesh.Normals();
    const auto& col = mesh.Colors();
    const auto& uv = mesh.Uvs();
    const auto& bone = mesh.BoneIndices();
    for (std::size_t i = 0; i < n; ++i) {
        PackedVertex& v = packed[i];
        v.Position[0] = pos[i].x;
        v.Position[1] = pos[i].y;
        v.Position[2] = pos[i].z;
        const Vec3 nn = i < nor.size() ? nor[i] : Vec3(0, 1, 0);
        v.Normal[0] = nn.x;
        v.Normal[1] = nn.y;
        v.Normal[2] = nn.z;
        const Color c = i < col.size() ? col[i] : Color(1.0f);
        v.Color[0] = c.x;
        v.Color[1] = c.y;
        v.Color[2] = c.z;
        v.Color[3] = c.w;
        const Vec2 t = i < uv.size() ? uv[i] : Vec2(0.0f);
        v.Uv[0] = t.x;
        v.Uv[1] = t.y;
        v.Bone = i < bone.size() ? static_cast<float>(bone[i]) : 0.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, g.Vertices);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(packed.size() * sizeof(PackedVertex)),
                 packed.data(), GL_DYNAMIC_DRAW);
    // Indices past the vertices would read outside the buffer: such a mesh draws nothing.
    g.IndexCount = mesh.IsValid() ? static_cast<GLsizei>(mesh.IndexCount()) : 0;
    if (!mesh.IsValid()) {
        Log::Error("Mesh {} is not drawn: its arrays do not match", mesh.Id());
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(mesh.IndexCount() * sizeof(std::uint32_t)),
                 mesh.Indices().data(), GL_DYNAMIC_DRAW);
    g.Version = mesh.Version();
    return g;
}

void GlRenderer::Impl::BindInstances(std::size_t firstInstance) {
    glBindBuffer(GL_ARRAY_BUFFER, InstanceBuffer);
    const GLsizei stride = sizeof(InstanceData);
    const std::size_t base = firstInstance * sizeof(InstanceData);
    auto at = [base](std::size_t offset) { return reinterpret_cast<void*>(base + offset); };
    for (unsigned c = 0; c < 4; ++c) {
        glVertexAttribPointer(AttrModel0 + c, 4, GL_FLOAT, GL_FALSE, stride,
                              at(offsetof(InstanceData, Model) + c * sizeof(Vec4)));
    }
    glVertexAttribPointer(AttrFloats0, 4, GL_FLOAT, GL_FALSE, stride,
                          at(offsetof(InstanceData, Floats0)));
    glVertexAttribPointer(AttrFloats1, 4, GL_FLOAT, GL_FALSE, stride,
                          at(offsetof(InstanceData, Floats1)));
    for (unsigned c = 0; c < Shader::MaxColors; ++c) {
        glVertexAttribPointer(AttrColor0 + c, 4, GL_FLOAT, GL_FALSE, stride,
                              at(offsetof(InstanceData, Colors) + c * sizeof(Color)));
    }
    glVertexAttribPointer(AttrSkin, 4, GL_FLOAT, GL_FALSE, stride,
                          at(offsetof(InstanceData, Skin)));
}

void GlRenderer::Impl::EnsureSceneTarget(int width, int height) {
    if (SceneFbo != 0 && width == SceneWidth && height == SceneHeight) {
        return;
    }
    if (SceneFbo == 0) {
        glGenFramebuffers(1, &SceneFbo);
        glGenRenderbuffers(1, &SceneColor);
        glGenRenderbuffers(1, &SceneDepth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, SceneColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, SceneDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, SceneFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, SceneColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              SceneDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Log::Error("Scene framebuffer {}x{} incomplete", width, height);
    }
    SceneWidth = width;
    SceneHeight = height;
    HasFrame = false;
}

void GlRenderer::Impl::UploadFrameData(RenderFrame& f) {
    // Instances.
    glBindBuffer(GL_ARRAY_BUFFER, InstanceBuffer);
    const std::size_t bytes = f.Instances.size() * sizeof(InstanceData);
    if (bytes > InstanceCapacity) {
        InstanceCapacity = std::max(bytes, InstanceCapacity * 2);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(InstanceCapacity), nullptr,
                     GL_STREAM_DRAW);
    }
    if (bytes > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), f.Instances.data());
    }
    // Bones: whole lines of the bone texture.
    if (!f.BoneRows.empty()) {
        const int rows =
            static_cast<int>((f.BoneRows.size() + BoneTextureWidth - 1) / BoneTextureWidth);
        BonePadding.assign(f.BoneRows.begin(), f.BoneRows.end());
        BonePadding.resize(static_cast<std::size_t>(rows) * BoneTextureWidth, Vec4(0.0f));
        glActiveTexture(GL_TEXTURE0 + TexUnitBones);
        glBindTexture(GL_TEXTURE_2D, BoneTexture);
        if (rows > BoneTextureRows) {
            BoneTextureRows = std::max(rows, BoneTextureRows * 2);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, BoneTextureWidth, BoneTextureRows, 0,
                         GL_RGBA, GL_FLOAT, nullptr);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, BoneTextureWidth, rows, GL_RGBA, GL_FLOAT,
                        BonePadding.data());
    }
    // Particles.
    if (!f.Particles.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, ParticleBuffer);
        const std::size_t pbytes = f.Particles.size() * sizeof(ParticleInstance);
        if (pbytes > ParticleCapacity) {
            ParticleCapacity = std::max(pbytes, ParticleCapacity * 2);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(ParticleCapacity), nullptr,
                         GL_STREAM_DRAW);
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(pbytes), f.Particles.data());
    }
}

void GlRenderer::Impl::SetSceneUniforms(const SceneProgram& p, const RenderFrame& f,
                                        const Mat4& viewProj, bool shadowPass) {
    glUseProgram(p.Id);
    glUniformMatrix4fv(p.ViewProj, 1, GL_FALSE, &viewProj[0][0]);
    glUniformMatrix4fv(p.LightViewProj, 1, GL_FALSE, &f.LightViewProjection[0][0]);
    glUniform3f(p.CameraPos, f.CameraPosition.x, f.CameraPosition.y, f.CameraPosition.z);
    glUniform1i(p.Bones, TexUnitBones);
    if (!shadowPass) {
        glUniform3f(p.ToLight, f.ToLight.x, f.ToLight.y, f.ToLight.z);
        glUniform3f(p.LightColor, f.LightColor.x, f.LightColor.y, f.LightColor.z);
        glUniform3f(p.Ambient, f.Ambient.x, f.Ambient.y, f.Ambient.z);
        glUniform1f(p.ShadowStrength, f.Shadows ? f.ShadowStrength : 0.0f);
        glUniform1i(p.ShadowMap, TexUnitShadow);
    }
}

bool GlRenderer::Impl::Drawable(const DrawBatch& b, ShaderPrograms*& programs, GpuMesh*& mesh) {
    if (b.InstanceCount == 0) {
        return false;
    }
    programs = &ProgramsFor(*b.ShaderPtr);
    if (programs->Failed) {
        return false;
    }
    mesh = &Upload(*b.MeshPtr);
    return mesh->IndexCount != 0;
}

void GlRenderer::Impl::DrawInstances(const GpuMesh& g, const DrawBatch& b) {
    glBindVertexArray(g.Vao);
    BindInstances(b.FirstInstance);
    glDrawElementsInstanced(GL_TRIANGLES, g.IndexCount, GL_UNSIGNED_INT, nullptr,
                            static_cast<GLsizei>(b.InstanceCount));
    ++DrawCalls;
}

void GlRenderer::Impl::DrawShadows(const RenderFrame& f) {
    if (!f.Shadows) {
        return;  // the scene shaders do not sample the map then
    }
    glBindFramebuffer(GL_FRAMEBUFFER, ShadowFbo);
    glViewport(0, 0, RenderFrame::ShadowMapSize, RenderFrame::ShadowMapSize);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 3.0f);
    glDisable(GL_CULL_FACE);  // thin parts (blades, banners) cast from both sides
    for (const DrawBatch& b : f.Batches) {
        ShaderPrograms* p = nullptr;
        GpuMesh* g = nullptr;
        if (!b.CastShadows || !Drawable(b, p, g)) {
            continue;
        }
        SetSceneUniforms(p->Shadow, f, f.LightViewProjection, true);
        DrawInstances(*g, b);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void GlRenderer::Impl::DrawScene(const RenderFrame& f) {
    glBindFramebuffer(GL_FRAMEBUFFER, SceneFbo);
    glViewport(0, 0, SceneWidth, SceneHeight);
    glClearColor(f.ClearColor.x, f.ClearColor.y, f.ClearColor.z, 1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!f.HasCamera) {
        return;
    }
    glActiveTexture(GL_TEXTURE0 + TexUnitShadow);
    glBindTexture(GL_TEXTURE_2D, ShadowTexture);
    glActiveTexture(GL_TEXTURE0 + TexUnitBones);
    glBindTexture(GL_TEXTURE_2D, BoneTexture);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    for (const DrawBatch& b : f.Batches) {
        ShaderPrograms* p = nullptr;
        GpuMesh* g = nullptr;
        if (!Drawable(b, p, g)) {
            continue;
        }
        switch (b.ShaderPtr->Blend()) {
            case BlendMode::Opaque:
                glDisable(GL_BLEND);
                glDepthMask(GL_TRUE);
                break;
            case BlendMode::Alpha:
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glDepthMask(GL_FALSE);
                break;
            case BlendMode::Additive:
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE);
                glDepthMask(GL_FALSE);
                break;
        }
        SetSceneUniforms(p->Main, f, f.ViewProjection, false);
        DrawInstances(*g, b);
    }
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void GlRenderer::Impl::DrawParticles(const RenderFrame& f) {
    if (f.ParticleBatches.empty()) {
        return;
    }
    glUseProgram(ParticleProgram);
    glUniformMatrix4fv(ParticleViewProj, 1, GL_FALSE, &f.ViewProjection[0][0]);
    // The view matrix's first two rows are the camera's right and up axes.
    glUniform3f(ParticleRight, f.View[0][0], f.View[1][0], f.View[2][0]);
    glUniform3f(ParticleUp, f.View[0][1], f.View[1][1], f.View[2][1]);
    glBindVertexArray(ParticleVao);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    for (const ParticleBatch& b : f.ParticleBatches) {
        if (b.Blend == BlendMode::Alpha) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        }
        glBindBuffer(GL_ARRAY_BUFFER, ParticleBuffer);
        const std::size_t base = b.First * sizeof(ParticleInstance);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                              reinterpret_cast<void*>(base));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                              reinterpret_cast<void*>(base + offsetof(ParticleInstance, Tint)));
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b.Count));
        ++DrawCalls;
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void GlRenderer::Impl::DrawOverlay(int width, int height) {
    if (!HasPendingOverlay) {
        return;
    }
    HasPendingOverlay = false;
    const DrawList2D& list = PendingOverlay;
    if (list.Commands.empty() || list.Vertices.empty()) {
        return;
    }
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(OverlayProgram);
    glUniform2f(OverlayScreen, static_cast<float>(width), static_cast<float>(height));
    glUniform1i(OverlayTexture, 0);
    glBindVertexArray(OverlayVao);
    glBindBuffer(GL_ARRAY_BUFFER, OverlayVertices);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.Vertices.size() * sizeof(Vertex2D)),
                 list.Vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, OverlayIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list.Indices.size() * sizeof(std::uint32_t)),
                 list.Indices.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE0);
    BatchOverlay(list, OverlayDraws);
    for (const OverlayDraw& d : OverlayDraws) {
        GLuint tex = WhiteTexture;
        bool coverage = false;
        if (d.Texture != 0) {
            auto it = Textures.find(d.Texture);
            if (it != Textures.end()) {
                tex = it->second.Id;
                coverage = d.AlphaTexture || it->second.Channels == 1;
            }
        }
        glBindTexture(GL_TEXTURE_2D, tex);
        glUniform1f(OverlayCoverage, coverage ? 1.0f : 0.0f);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(d.IndexCount), GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(static_cast<std::size_t>(d.FirstIndex) *
                                               sizeof(std::uint32_t)));
        ++DrawCalls;
    }
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void GlRenderer::Render(Scene& scene, int width, int height) {
    Impl& m = *_impl;
    width = std::max(width, 1);
    height = std::max(height, 1);
    for (std::uint64_t id : Mesh::TakeDestroyedIds()) {
        auto it = m.Meshes.find(id);
        if (it != m.Meshes.end()) {
            glDeleteVertexArrays(1, &it->second.Vao);
            glDeleteBuffers(1, &it->second.Vertices);
            glDeleteBuffers(1, &it->second.Indices);
            m.Meshes.erase(it);
        }
    }
    PrepareFrame(scene, width, height, _frame);
    m.DrawCalls = 0;
    m.EnsureSceneTarget(width, height);
    m.UploadFrameData(_frame);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    m.DrawShadows(_frame);
    m.DrawScene(_frame);
    if (_frame.HasCamera) {
        m.DrawParticles(_frame);
    }
    m.DrawOverlay(width, height);
    glBindVertexArray(0);

    // To the window.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m.SceneFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m.HasFrame = true;

    _stats = StatsOf(_frame, 0);
    _stats.DrawCalls = m.DrawCalls;
}

bool GlRenderer::ReadPixels(std::vector<std::uint8_t>& rgba, int& width, int& height) const {
    const Impl& m = *_impl;
    if (!m.HasFrame) {
        return false;
    }
    width = m.SceneWidth;
    height = m.SceneHeight;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m.SceneFbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL rows start at the bottom; images at the top.
    rgba.resize(raw.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(&rgba[static_cast<std::size_t>(y) * row],
                    &raw[static_cast<std::size_t>(height - 1 - y) * row], row);
    }
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    return true;
}

bool GlRenderer::SaveScreenshot(const std::string& path) {
    std::vector<std::uint8_t> rgba;
    int w = 0, h = 0;
    if (!ReadPixels(rgba, w, h)) {
        Log::Error("Screenshot {} not written: nothing rendered yet", path);
        return false;
    }
    if (!stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) {
        Log::Error("Screenshot {} could not be written", path);
        return false;
    }
    Log::Info("Screenshot written: {}", path);
    return true;
}

std::uint32_t GlRenderer::CreateTexture(int width, int height, int channels,
                                        const std::uint8_t* pixels) {
    Impl& m = *_impl;
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 4)) {
        Log::Error("Overlay texture {}x{} with {} channels refused", width, height, channels);
        return 0;
    }
    GpuTexture t;
    t.Width = width;
    t.Height = height;
    t.Channels = channels;
    glGenTextures(1, &t.Id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.Id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> zeros;
    if (pixels == nullptr) {
        zeros.assign(static_cast<std::size_t>(width) * height * channels, 0);
        pixels = zeros.data();
    }
    if (channels == 1) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const std::uint32_t id = m.NextTexture++;
    m.Textures.emplace(id, t);
    return id;
}

void GlRenderer::UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                               const std::uint8_t* pixels) {
    Impl& m = *_impl;
    auto it = m.Textures.find(texture);
    if (it == m.Textures.end() || pixels == nullptr) {
        return;
    }
    const GpuTexture& t = it->second;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > t.Width ||
        y + height > t.Height) {
        Log::Error("Overlay texture update outside texture {}", texture);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.Id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, t.Channels == 1 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
}

void GlRenderer::DestroyTexture(std::uint32_t texture) {
    Impl& m = *_impl;
    auto it = m.Textures.find(texture);
    if (it != m.Textures.end()) {
        glDeleteTextures(1, &it->second.Id);
        m.Textures.erase(it);
    }
}

void GlRenderer::SubmitOverlay(const DrawList2D& list) {
    _impl->PendingOverlay = list;
    _impl->HasPendingOverlay = true;
}

}  // namespace engine::gl
