#include "engine/ui/Color.h"

#include <algorithm>
#include <cmath>

#include "engine/core/HexDigit.h"

namespace engine::ui {

namespace {

std::uint32_t Channel(float v) {
    // Rounds to nearest, so 0.5 becomes 127.5 and packs as 128; clamping first keeps a channel
    // from spilling into its neighbour's byte.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::optional<Color> ColorFromHex(std::string_view text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
        return std::nullopt;
    }
    Color c(1.0f);
    for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
        const int hi = engine::HexDigit(text[i]);
        const int lo = engine::HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        c[static_cast<glm::length_t>(k)] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return c;
}

Color LerpColor(Color a, Color b, float t) {
    return a + (b - a) * std::clamp(t, 0.0f, 1.0f);
}

std::uint32_t ToRgba8(Color c) {
    return Channel(c.x) | (Channel(c.y) << 8) | (Channel(c.z) << 16) | (Channel(c.w) << 24);
}

}  // namespace engine::ui
