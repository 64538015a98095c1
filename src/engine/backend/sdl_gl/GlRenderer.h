#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/backend/sdl_gl/GlShaders.h"
#include "engine/core/Overlay.h"
#include "engine/render/Renderer.h"

namespace engine::gl {

// The OpenGL renderer (3.3 core or ES 3.0; needs the context current on the calling
// thread for its whole life). One frame: the shadow pass into a depth map, the scene
// into an off-screen colour buffer (one instanced draw per batch), the particles, the
// overlay, then a copy to the window. Screenshots read the off-screen buffer.
class GlRenderer : public IRenderer, public IOverlayRenderer {
public:
    explicit GlRenderer(GlslDialect dialect);
    ~GlRenderer() override;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Draws the scene for a drawable of width x height pixels into framebuffer 0.
    void Render(Scene& scene, int width, int height);

    // IRenderer
    RenderStats LastFrameStats() const override { return _stats; }
    const RenderFrame& LastFrame() const override { return _frame; }
    bool SaveScreenshot(const std::string& path) override;
    void PrepareShader(const Shader& shader) override;
    // RGBA8 pixels of the last frame, top row first.
    bool ReadPixels(std::vector<std::uint8_t>& rgba, int& width, int& height) const;

    // IOverlayRenderer. Texture pixel row 0 is at v = 0.
    std::uint32_t CreateTexture(int width, int height, int channels,
                                const std::uint8_t* pixels) override;
    void UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                       const std::uint8_t* pixels) override;
    void DestroyTexture(std::uint32_t texture) override;
    void SubmitOverlay(const DrawList2D& list) override;

    // Compiles and links the programs of a shader now (they are otherwise made on
    // first use). False, with the compiler's log, when that fails.
    bool Prepare(const Shader& shader, std::string& log);
    // Whether the shader's programs are made already (by a frame that drew with it,
    // PrepareShader or Prepare).
    bool IsPrepared(const Shader& shader) const;
    GlslDialect Dialect() const { return _dialect; }

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
    GlslDialect _dialect;
    RenderFrame _frame;
    RenderStats _stats;
};

}  // namespace engine::gl
