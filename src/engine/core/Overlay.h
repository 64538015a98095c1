#pragma once

// Screen-space 2D drawing (the user interface): the UI toolkit fills a DrawList2D
// every frame and submits it to the overlay renderer, which draws it after the 3D
// scene. Coordinates are screen pixels with the origin at the bottom-left.

#include <cstdint>
#include <vector>

#include "engine/math/Math.h"

namespace engine {

struct Vertex2D {
    Vec2 Position;
    Vec2 Uv;
    std::uint32_t Color;  // RGBA8: red in the low byte, alpha in the high byte
};

struct DrawCommand2D {
    std::uint32_t Texture = 0;  // 0: plain white (colour only)
    std::uint32_t FirstIndex = 0;
    std::uint32_t IndexCount = 0;
    bool AlphaTexture = false;  // the texture holds coverage in one channel (glyphs)
};

struct DrawList2D {
    std::vector<Vertex2D> Vertices;
    std::vector<std::uint32_t> Indices;
    std::vector<DrawCommand2D> Commands;

    void Clear() {
        Vertices.clear();
        Indices.clear();
        Commands.clear();
    }
};

// Implemented by the backends (the headless one records what it was given).
class IOverlayRenderer {
public:
    virtual ~IOverlayRenderer() = default;
    // Pixels are RGBA8 (channels 4) or one coverage byte per pixel (channels 1).
    virtual std::uint32_t CreateTexture(int width, int height, int channels,
                                        const std::uint8_t* pixels) = 0;
    virtual void UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                               const std::uint8_t* pixels) = 0;
    virtual void DestroyTexture(std::uint32_t texture) = 0;
    // Draws this list on top of the next rendered frame (the last list submitted
    // before step 5 of the frame wins).
    virtual void SubmitOverlay(const DrawList2D& list) = 0;
};

}  // namespace engine
