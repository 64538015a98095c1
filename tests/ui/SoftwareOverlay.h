#pragma once

// An overlay renderer for tests: it keeps every texture and the last submitted draw
// list, and can rasterize that list into an image, so tests can look at what the
// user interface would put on screen.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/Overlay.h"

struct Pixel {
    int R = 0, G = 0, B = 0, A = 0;
};

struct SoftwareImage {
    int Width = 0;
    int Height = 0;
    std::vector<float> Rgba;  // bottom row first, straight alpha

    // x right, y up from the bottom-left corner.
    Pixel At(int x, int y) const;
    bool WritePng(const std::string& path) const;
};

class SoftwareOverlay : public engine::IOverlayRenderer {
public:
    struct Texture {
        int Width = 0;
        int Height = 0;
        int Channels = 0;
        std::vector<std::uint8_t> Pixels;
    };

    std::uint32_t CreateTexture(int width, int height, int channels,
                                const std::uint8_t* pixels) override;
    void UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                       const std::uint8_t* pixels) override;
    void DestroyTexture(std::uint32_t texture) override;
    void SubmitOverlay(const engine::DrawList2D& list) override;

    // The last list rasterized over an opaque background.
    SoftwareImage Rasterize(int width, int height, Pixel background = {0, 0, 0, 255}) const;

    std::map<std::uint32_t, Texture> Textures;
    engine::DrawList2D Last;
    int Submits = 0;
    int Created = 0;
    int Destroyed = 0;

private:
    std::uint32_t _next = 0;
};
