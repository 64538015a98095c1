#pragma once

// Rasterizes the overlay that the headless renderer kept (its last drawn list and its
// textures) into an image, so tests can look at what the user interface would put on
// screen: triangles, bilinear texture sampling, straight-alpha blending.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessRenderer.h"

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

// The last overlay drawn by `renderer`, over an opaque background.
SoftwareImage RasterizeOverlay(const engine::HeadlessRenderer& renderer, int width, int height,
                               Pixel background = {0, 0, 0, 255});
