/*
 * Draws the renderer's last overlay on the CPU into a float RGBA image, which can then be read by
 * pixel or saved as PNG. RasterizeOverlay fills the background and takes commands and their
 * triangles in list order, blending each covered pixel over what is already there, so later ones
 * land on top. Edge decides coverage and gives the weights for the texture coordinates, which
 * SampleTexture turns into a filtered colour. Image rows run bottom to top until WritePng flips
 * them.
 */
#include "SoftwareRaster.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

using engine::Vec2;

Pixel SoftwareImage::At(int x, int y) const {
    // Reading outside the image gives zeros, alpha included, so a caller may probe past the edges.
    if (x < 0 || y < 0 || x >= Width || y >= Height) {
        return {};
    }
    const float* p = &Rgba[(static_cast<std::size_t>(y) * Width + x) * 4];
    return {static_cast<int>(std::lround(p[0] * 255)), static_cast<int>(std::lround(p[1] * 255)),
            static_cast<int>(std::lround(p[2] * 255)), static_cast<int>(std::lround(p[3] * 255))};
}

bool SoftwareImage::WritePng(const std::string& path) const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Width) * Height * 4);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // PNG stores the top row first, so output row 0 takes image row Height - 1.
            const Pixel p = At(x, Height - 1 - y);
            std::uint8_t* o = &bytes[(static_cast<std::size_t>(y) * Width + x) * 4];
            o[0] = static_cast<std::uint8_t>(p.R);
            o[1] = static_cast<std::uint8_t>(p.G);
            o[2] = static_cast<std::uint8_t>(p.B);
            o[3] = static_cast<std::uint8_t>(p.A);
        }
    }
    return stbi_write_png(path.c_str(), Width, Height, 4, bytes.data(), Width * 4) != 0;
}

namespace {

struct Sample {
    float R = 1, G = 1, B = 1, A = 1;
};

// Bilinear filtering with clamped edges, as the real renderer samples.
Sample SampleTexture(const engine::HeadlessRenderer::Texture& t, Vec2 uv) {
    // Texel centres lie at half positions, and the 0.5 shift puts them on whole numbers. With a
    // width of 4, uv.x 0.5 gives fx 1.5, so texels 1 and 2 are mixed evenly.
    const float fx = uv.x * t.Width - 0.5f;
    const float fy = uv.y * t.Height - 0.5f;
    // A plain cast rounds toward zero and would break the left and bottom edges: fx -0.5 must give
    // x0 -1 and ax 0.5, not 0 and a negative weight.
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - x0;
    const float ay = fy - y0;
    Sample out{0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int x = std::clamp(x0 + i, 0, t.Width - 1);
            const int y = std::clamp(y0 + j, 0, t.Height - 1);
            const float w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
            const std::uint8_t* p =
                &t.Pixels[(static_cast<std::size_t>(y) * t.Width + x) * t.Channels];
            // A one-channel texture holds coverage only, so its colour is white: the four weights
            // add up to 1. Any other texture is read as four bytes per texel.
            if (t.Channels == 1) {
                out.R += w;
                out.G += w;
                out.B += w;
                out.A += w * p[0] / 255.0f;
            } else {
                out.R += w * p[0] / 255.0f;
                out.G += w * p[1] / 255.0f;
                out.B += w * p[2] / 255.0f;
                out.A += w * p[3] / 255.0f;
            }
        }
    }
    return out;
}

// Red is in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
Sample Unpack(std::uint32_t c) {
    return {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f,
            ((c >> 24) & 0xFF) / 255.0f};
}

// Twice the signed area of triangle a, b, p, positive when p is left of a to b with y up. For
// (0,0), (4,0), (0,3) it is 4 * 3 - 0 = 12.
float Edge(Vec2 a, Vec2 b, Vec2 p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

}  // namespace

SoftwareImage RasterizeOverlay(const engine::HeadlessRenderer& renderer, int width, int height,
                               Pixel background) {
    const engine::DrawList2D& list = renderer.LastOverlay();
    SoftwareImage img;
    img.Width = width;
    img.Height = height;
    img.Rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < img.Rgba.size(); i += 4) {
        img.Rgba[i] = background.R / 255.0f;
        img.Rgba[i + 1] = background.G / 255.0f;
        img.Rgba[i + 2] = background.B / 255.0f;
        img.Rgba[i + 3] = background.A / 255.0f;
    }
    for (const auto& cmd : list.Commands) {
        const engine::HeadlessRenderer::Texture* tex = nullptr;
        if (cmd.Texture != 0) {
            tex = renderer.FindTexture(cmd.Texture);
            if (!tex) {
                continue;  // a texture that is gone draws nothing
            }
        }
        // Leftover indices that make no full triangle are ignored: a count of 5 draws one
        // triangle.
        for (std::uint32_t i = 0; i + 2 < cmd.IndexCount; i += 3) {
            const auto& a = list.Vertices[list.Indices[cmd.FirstIndex + i]];
            const auto& b = list.Vertices[list.Indices[cmd.FirstIndex + i + 1]];
            const auto& c = list.Vertices[list.Indices[cmd.FirstIndex + i + 2]];
            const float area = Edge(a.Position, b.Position, c.Position);
            // A triangle without area covers nothing, and the weights below divide by the area.
            if (std::abs(area) < 1e-12f) {
                continue;
            }
            // The bounding box is cut to the image, which keeps the writes below inside Rgba. A
            // triangle wholly outside leaves an empty range.
            const int minX = std::max(
                0,
                static_cast<int>(std::floor(std::min({a.Position.x, b.Position.x, c.Position.x}))));
            const int maxX = std::min(
                width - 1,
                static_cast<int>(std::ceil(std::max({a.Position.x, b.Position.x, c.Position.x}))));
            const int minY = std::max(
                0,
                static_cast<int>(std::floor(std::min({a.Position.y, b.Position.y, c.Position.y}))));
            const int maxY = std::min(
                height - 1,
                static_cast<int>(std::ceil(std::max({a.Position.y, b.Position.y, c.Position.y}))));
            for (int y = minY; y <= maxY; ++y) {
                for (int x = minX; x <= maxX; ++x) {
                    const Vec2 p(x + 0.5f, y + 0.5f);
                    // Each weight belongs to the corner opposite its edge. Dividing by the signed
                    // area makes all three positive inside for either winding, so no triangle is
                    // culled for its direction.
                    const float w0 = Edge(b.Position, c.Position, p) / area;
                    const float w1 = Edge(c.Position, a.Position, p) / area;
                    const float w2 = Edge(a.Position, b.Position, p) / area;
                    if (w0 < 0 || w1 < 0 || w2 < 0) {
                        continue;
                    }
                    const Vec2 uv = a.Uv * w0 + b.Uv * w1 + c.Uv * w2;
                    Sample s = Unpack(a.Color);  // one colour per quad
                    if (tex) {
                        const Sample t = SampleTexture(*tex, uv);
                        // An alpha texture only scales the opacity and the colour stays that of
                        // the vertex; a colour texture is multiplied in, so white leaves it
                        // unchanged.
                        if (cmd.AlphaTexture) {
                            s.A *= t.A;
                        } else {
                            s.R *= t.R;
                            s.G *= t.G;
                            s.B *= t.B;
                            s.A *= t.A;
                        }
                    }
                    float* d = &img.Rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                    // White at alpha 0.5 over opaque black gives 0.5 in each colour, and d[3]
                    // becomes 0.5 + 1 * 0.5 = 1, so an opaque background stays opaque.
                    d[0] = s.R * s.A + d[0] * (1 - s.A);
                    d[1] = s.G * s.A + d[1] * (1 - s.A);
                    d[2] = s.B * s.A + d[2] * (1 - s.A);
                    d[3] = s.A + d[3] * (1 - s.A);
                }
            }
        }
    }
    return img;
}
