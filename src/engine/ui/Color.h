#pragma once

// Colours of the user interface: the engine's colour (a Vec4 of red, green, blue and
// alpha in x, y, z, w; straight alpha, each 0..1), the same type the renderer uses.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/math/Math.h"

namespace engine::ui {

using Color = Vec4;

// "#RRGGBB" or "#RRGGBBAA" (hex digits in either case); nothing for other text.
std::optional<Color> ColorFromHex(std::string_view text);

// 0xRRGGBB.
constexpr Color Rgb(std::uint32_t rgb, float a = 1.0f) {
    return Color(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(rgb & 0xFF) / 255.0f, a);
}

// Per channel, the factor t clamped to [0, 1].
Color LerpColor(Color a, Color b, float t);

// Packed as the overlay expects: red in the low byte, alpha in the high byte.
std::uint32_t ToRgba8(Color c);

namespace Colors {
inline constexpr Color White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Clear{0.0f, 0.0f, 0.0f, 0.0f};
}  // namespace Colors

}  // namespace engine::ui
