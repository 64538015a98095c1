#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ui/Graphic.h"

namespace engine::ui {

// RGBA8 pixels for images, top row first. The texture is made on the overlay renderer
// when first drawn and released when the last holder lets the sprite go.
class Sprite {
public:
    static std::shared_ptr<Sprite> Create(int width, int height, std::vector<std::uint8_t> rgba);

    int Width() const { return _width; }
    int Height() const { return _height; }
    const std::vector<std::uint8_t>& Pixels() const { return _pixels; }

    Sprite(int width, int height, std::vector<std::uint8_t> rgba);

private:
    int _width;
    int _height;
    std::vector<std::uint8_t> _pixels;
};

enum class ImageType {
    Solid,    // the rectangle in Color
    Rounded,  // rounded corners of CornerRadius (a circle when it is half the size)
    Sprite,   // the sprite stretched over the rectangle, multiplied by Color
};

class Image : public Graphic {
public:
    ImageType Type = ImageType::Solid;
    float CornerRadius = 16.0f;  // reference pixels
    std::shared_ptr<ui::Sprite> Sprite;

    void Populate(DrawContext& draw, const Affine2D& toScreen) override;
};

}  // namespace engine::ui
