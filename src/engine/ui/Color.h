#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine::ui {

// A colour with straight (not premultiplied) alpha, each channel 0..1.
struct Color {
    float R = 1.0f;
    float G = 1.0f;
    float B = 1.0f;
    float A = 1.0f;

    constexpr Color() = default;
    constexpr Color(float r, float g, float b, float a = 1.0f) : R(r), G(g), B(b), A(a) {}

    // "#RRGGBB" or "#RRGGBBAA" (hex digits in either case); nothing for other text.
    static std::optional<Color> FromHex(std::string_view text);
    // 0xRRGGBB.
    static constexpr Color Rgb(std::uint32_t rgb, float a = 1.0f) {
        return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, a};
    }

    // Per channel, the factor t clamped to [0, 1].
    static Color Lerp(Color a, Color b, float t);

    // Packed as the overlay expects: red in the low byte, alpha in the high byte.
    std::uint32_t ToRgba8() const;

    Color operator*(Color o) const { return {R * o.R, G * o.G, B * o.B, A * o.A}; }
    bool operator==(const Color&) const = default;
};

namespace Colors {
inline constexpr Color White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Clear{0.0f, 0.0f, 0.0f, 0.0f};
}  // namespace Colors

}  // namespace engine::ui
