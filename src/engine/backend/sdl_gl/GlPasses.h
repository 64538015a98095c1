#pragma once

// The 3D passes of a frame, in the order the renderer runs them: the per-frame
// instance and bone data both scene passes read, the shadow pass into a depth map,
// the scene pass into the off-screen colour buffer (one instanced draw per batch),
// and the camera-facing particles. Each pass owns its GL objects.

#include <cstddef>
#include <vector>

#include "engine/backend/sdl_gl/GlHandles.h"
#include "engine/backend/sdl_gl/GlMeshes.h"
#include "engine/backend/sdl_gl/GlPrograms.h"
#include "engine/render/RenderFrame.h"

namespace engine::gl {

// Texture units the scene programs sample.
inline constexpr GLuint TexUnitShadow = 0;
inline constexpr GLuint TexUnitBones = 1;

// The frame's instances (one buffer, grown as needed) and bone rows (a float texture
// of BoneTextureWidth rows a line).
class InstanceStream {
public:
    InstanceStream();
    void Upload(const RenderFrame& frame);
    GLuint Buffer() const { return _instances.Id(); }
    GLuint BoneTexture() const { return _bones.Id(); }
    // Points the bound vertex array's instance attributes at `firstInstance`.
    void Bind(std::size_t firstInstance) const;

private:
    GlBuffer _instances;
    std::size_t _capacity = 0;  // bytes
    GlTexture _bones;
    int _boneRows = 0;
    std::vector<Vec4> _bonePadding;
};

// What the shadow and the scene pass share: which batches are worth drawing, with
// which programs and mesh, the scene uniforms, and the one instanced call.
class BatchDrawer {
public:
    BatchDrawer(ProgramCache& programs, MeshCache& meshes, const InstanceStream& instances)
        : _programs(programs), _meshes(meshes), _instances(instances) {}

    // The programs and uploaded mesh of a batch; false to skip it (no instances, a
    // shader that failed to build, an empty mesh).
    bool Drawable(const DrawBatch& b, ShaderPrograms*& programs, GpuMesh*& mesh);
    // Uses the program and sets the frame's uniforms (the light's only for the lit
    // programs).
    void SetUniforms(const SceneProgram& p, const RenderFrame& f, const Mat4& viewProj,
                     bool shadowPass) const;
    // One instanced call for the batch, with the program already set up.
    void Draw(const GpuMesh& g, const DrawBatch& b);

    int DrawCalls = 0;

private:
    ProgramCache& _programs;
    MeshCache& _meshes;
    const InstanceStream& _instances;
};

// The sun's depth map (RenderFrame::ShadowMapSize square, hardware comparison).
class ShadowPass {
public:
    ShadowPass();
    // Draws the shadow-casting batches; nothing when the frame has shadows off (the
    // scene shaders do not sample the map then).
    void Draw(const RenderFrame& f, BatchDrawer& drawer);
    GLuint DepthTexture() const { return _depth.Id(); }

private:
    GlTexture _depth;
    GlFramebuffer _framebuffer;
};

// The off-screen colour and depth buffers the scene is drawn into (and screenshots
// are read from), sized to the drawable.
class ScenePass {
public:
    void EnsureTarget(int width, int height);
    // Clears to the frame's colour and draws every batch (blended ones after their
    // blend mode is set); only the clear without a camera.
    void Draw(const RenderFrame& f, BatchDrawer& drawer, GLuint shadowTexture, GLuint boneTexture);

    GLuint Framebuffer() const { return _framebuffer.Id(); }
    int Width() const { return _width; }
    int Height() const { return _height; }
    // A frame has been drawn at the current size.
    bool HasFrame = false;

private:
    GlFramebuffer _framebuffer;
    GlRenderbuffer _color;
    GlRenderbuffer _depth;
    int _width = 0;
    int _height = 0;
};

// Camera-facing quads, one instanced draw per batch, blended over the scene.
class ParticlePass {
public:
    explicit ParticlePass(GlslDialect dialect);
    void Upload(const RenderFrame& f);
    // The number of draw calls made.
    int Draw(const RenderFrame& f);

private:
    GlProgram _program;
    GLint _viewProj = -1, _right = -1, _up = -1;
    GlVertexArray _vao;
    GlBuffer _corners;
    GlBuffer _particles;
    std::size_t _capacity = 0;  // bytes
};

}  // namespace engine::gl
