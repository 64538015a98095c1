#pragma once

// The glyph atlas of the user interface: every glyph drawn (font, pixel size, code
// point) rasterized once into shelf-packed single-channel pages on the overlay
// renderer, with a one-texel gap so that filtering never bleeds between glyphs.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/Overlay.h"
#include "engine/math/Math.h"

namespace engine::ui {

class Font;

// A glyph placed in a font atlas page.
struct AtlasGlyph {
    std::uint32_t Texture = 0;
    Vec2 UvMin{0.0f};
    Vec2 UvMax{0.0f};
    bool Valid = false;
};

class GlyphAtlas {
public:
    static constexpr int PageSize = 1024;  // texels on a side
    static constexpr std::size_t MaxPages = 4;

    // The glyph's place, rasterized and uploaded on first use; not Valid for a glyph
    // with no pixels or one larger than a page.
    AtlasGlyph Glyph(IOverlayRenderer& renderer, const Font& font, int pixelSize, char32_t code);
    // Many text sizes over time (the window resized again and again) fill pages; past
    // MaxPages the atlas starts over and rasterizes what is shown from now on.
    void Trim(IOverlayRenderer& renderer);
    // Forgets every page without freeing it (the renderer that held them is gone).
    void Forget();
    std::size_t PageCount() const { return _pages.size(); }

private:
    struct Page {
        std::uint32_t Texture = 0;
        int X = 0;
        int Y = 0;
        int ShelfHeight = 0;
    };
    std::vector<Page> _pages;
    std::unordered_map<std::uint64_t, AtlasGlyph> _glyphs;
};

}  // namespace engine::ui
