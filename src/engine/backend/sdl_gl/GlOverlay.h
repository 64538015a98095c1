#pragma once

// The 2D overlay (the user interface) drawn over the scene: its textures, the last
// submitted draw list, and its draw calls as BatchOverlay plans them.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/backend/sdl_gl/GlHandles.h"
#include "engine/backend/sdl_gl/GlShaders.h"
#include "engine/core/Overlay.h"
#include "engine/render/RenderFrame.h"

namespace engine::gl {

class OverlayPass {
public:
    explicit OverlayPass(GlslDialect dialect);

    // As IOverlayRenderer: 0 for a refused size or channel count.
    std::uint32_t CreateTexture(int width, int height, int channels, const std::uint8_t* pixels);
    void UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                       const std::uint8_t* pixels);
    void DestroyTexture(std::uint32_t texture);
    void Submit(const DrawList2D& list);

    // Draws the list submitted since the last frame over a drawable of width x height
    // (once: a frame without a new list draws no overlay). The number of draw calls.
    int Draw(int width, int height);

private:
    struct Texture {
        GlTexture Handle;
        int Width = 0, Height = 0, Channels = 4;
    };

    GlProgram _program;
    GLint _screen = -1, _texture = -1, _coverage = -1;
    GlVertexArray _vao;
    GlBuffer _vertices;
    GlBuffer _indices;
    GlTexture _white;
    std::unordered_map<std::uint32_t, Texture> _textures;
    std::uint32_t _nextTexture = 1;
    DrawList2D _pending;
    bool _hasPending = false;
    std::vector<OverlayDraw> _draws;
};

}  // namespace engine::gl
