#include "engine/backend/sdl_gl/GlRenderer.h"

#include <stb_image_write.h>
#include "engine/backend/sdl_gl/GlApi.h"

#include <algorithm>
#include <cstring>

#include "engine/backend/sdl_gl/GlMeshes.h"
#include "engine/backend/sdl_gl/GlOverlay.h"
#include "engine/backend/sdl_gl/GlPasses.h"
#include "engine/backend/sdl_gl/GlPrograms.h"
#include "engine/core/Log.h"

namespace engine::gl {

// The renderer's parts, each owning its GL objects; made in this order with the
// context current, and freed with the renderer.
struct GlRenderer::Impl {
    explicit Impl(GlslDialect dialect) : Programs(dialect), Particles(dialect), Overlay(dialect) {}

    ProgramCache Programs;
    MeshCache Meshes;
    InstanceStream Instances;
    ShadowPass Shadow;
    ScenePass Scene;
    ParticlePass Particles;
    OverlayPass Overlay;
};

GlRenderer::GlRenderer(GlslDialect dialect)
    : _impl(std::make_unique<Impl>(dialect)), _dialect(dialect) {}

// Defaulted here, where Impl is complete: unique_ptr needs the full type to delete it.
GlRenderer::~GlRenderer() = default;

void GlRenderer::PrepareShader(const Shader& shader) {
    _impl->Programs.For(shader);
}

bool GlRenderer::IsPrepared(const Shader& shader) const {
    return _impl->Programs.Has(shader);
}

bool GlRenderer::Prepare(const Shader& shader, std::string& log) {
    // For returns a cached entry without building or writing the log, so the old one is dropped
    // first to force a fresh compile.
    _impl->Programs.Forget(shader);
    return !_impl->Programs.For(shader, &log).Failed;
}

void GlRenderer::Render(Scene& scene, int width, int height) {
    Impl& m = *_impl;
    // A size of 0 would give an empty render target, so each side is at least one pixel.
    width = std::max(width, 1);
    height = std::max(height, 1);
    m.Meshes.ReleaseDestroyed();
    PrepareFrame(scene, width, height, _frame);
    m.Scene.EnsureTarget(width, height);
    m.Instances.Upload(_frame);
    m.Particles.Upload(_frame);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Made anew each frame so that DrawCalls starts at 0; the shadow and the scene pass share it,
    // so its count is read after both.
    BatchDrawer batches(m.Programs, m.Meshes, m.Instances);
    m.Shadow.Draw(_frame, batches);
    m.Scene.Draw(_frame, batches, m.Shadow.DepthTexture(), m.Instances.BoneTexture());
    int drawCalls = batches.DrawCalls;
    if (_frame.HasCamera) {
        drawCalls += m.Particles.Draw(_frame);
    }
    drawCalls += m.Overlay.Draw(width, height);
    glBindVertexArray(0);

    // To the window.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m.Scene.Framebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Source and destination rectangles are equal, so pixels are copied one to one without
    // scaling.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m.Scene.HasFrame = true;

    _stats = StatsOf(_frame, 0);
    _stats.DrawCalls = drawCalls;
}

bool GlRenderer::ReadPixels(std::vector<std::uint8_t>& rgba, int& width, int& height) const {
    const ScenePass& scene = _impl->Scene;
    if (!scene.HasFrame) {
        return false;
    }
    width = scene.Width();
    height = scene.Height();
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.Framebuffer());
    // Rows must be packed tight, as the width * 4 stride below assumes; a leftover alignment of 8
    // would pad rows of odd width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL rows start at the bottom; images at the top.
    rgba.resize(raw.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // With height 3, output row 0 takes raw row 2, row 1 takes row 1 and row 2 takes row 0.
    for (int y = 0; y < height; ++y) {
        std::memcpy(&rgba[static_cast<std::size_t>(y) * row],
                    &raw[static_cast<std::size_t>(height - 1 - y) * row], row);
    }
    // Whatever alpha the passes left behind would show as transparency in the image, so the fourth
    // byte of each pixel is made opaque.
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
    return _impl->Overlay.CreateTexture(width, height, channels, pixels);
}

void GlRenderer::UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                               const std::uint8_t* pixels) {
    _impl->Overlay.UpdateTexture(texture, x, y, width, height, pixels);
}

void GlRenderer::DestroyTexture(std::uint32_t texture) {
    _impl->Overlay.DestroyTexture(texture);
}

void GlRenderer::SubmitOverlay(const DrawList2D& list) {
    _impl->Overlay.Submit(list);
}

}  // namespace engine::gl
