/*
 * Checks and stores sprite pixels, and turns an image element into rectangles for the canvas to
 * draw. Populate works in the element's own space, on the rectangle of the last layout, and leaves
 * the mapping to the screen to toScreen. Textures come from the UI system behind the draw context,
 * so a sprite itself holds just its size and bytes.
 */
#include "engine/ui/Image.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ui/Canvas.h"

namespace engine::ui {

Sprite::Sprite(int width, int height, std::vector<std::uint8_t> rgba)
    : _width(width), _height(height), _pixels(std::move(rgba)) {
    // Signs are tested first, as a negative int cast to size_t would turn huge; the product is
    // taken in size_t so that it can't overflow int. A 2 x 3 sprite needs 24 bytes.
    if (width <= 0 || height <= 0 ||
        _pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::invalid_argument("sprite: pixel count does not match the size");
    }
}

std::shared_ptr<Sprite> Sprite::Create(int width, int height, std::vector<std::uint8_t> rgba) {
    return std::make_shared<Sprite>(width, height, std::move(rgba));
}

void Image::Populate(DrawContext& draw, const Affine2D& toScreen) {
    const Rect2D& r = Rect()->LocalRect();
    const std::uint32_t color = ToRgba8(DrawColor());
    if ((color >> 24) == 0) {
        return;  // fully transparent: nothing to see (it still catches the pointer)
    }
    switch (Type) {
        case ImageType::Solid:
            draw.AddRect(toScreen, r.Min, r.Max, Vec2(0.0f), Vec2(1.0f), color);
            break;
        case ImageType::Sprite:
            if (Sprite) {
                // Sprite rows run top to bottom; v = 0 is the top row.
                draw.AddRect(toScreen, r.Min, r.Max, Vec2(0.0f, 1.0f), Vec2(1.0f, 0.0f), color,
                             draw.System().SpriteTexture(Sprite));
            } else {
                draw.AddRect(toScreen, r.Min, r.Max, Vec2(0.0f), Vec2(1.0f), color);
            }
            break;
        case ImageType::Rounded: {
            const Vec2 size = r.Size();
            // A 100 x 40 rectangle with CornerRadius 60 gets 20, half its shorter side. std::abs
            // keeps the upper bound from dropping below 0, which std::clamp doesn't allow.
            const float radius =
                std::clamp(CornerRadius, 0.0f, std::min(std::abs(size.x), std::abs(size.y)) * 0.5f);
            if (radius <= 0.0f) {
                draw.AddRect(toScreen, r.Min, r.Max, Vec2(0.0f), Vec2(1.0f), color);
                break;
            }
            // Nine slices over a circle texture: the corners take its quarters, the
            // edges and the middle its opaque centre.
            const std::uint32_t texture = draw.System().RoundedCornerTexture();
            const float xs[4] = {r.Min.x, r.Min.x + radius, r.Max.x - radius, r.Max.x};
            const float ys[4] = {r.Min.y, r.Min.y + radius, r.Max.y - radius, r.Max.y};
            const float us[4] = {0.0f, 0.5f, 0.5f, 1.0f};
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    // At radius 20 on a height of 40 the two inner y cuts meet, so the middle row
                    // is empty and is skipped.
                    if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) {
                        continue;
                    }
                    draw.AddRect(toScreen, {xs[i], ys[j]}, {xs[i + 1], ys[j + 1]}, {us[i], us[j]},
                                 {us[i + 1], us[j + 1]}, color, texture);
                }
            }
            break;
        }
    }
}

}  // namespace engine::ui
