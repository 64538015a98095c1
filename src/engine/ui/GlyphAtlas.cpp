#include "engine/ui/GlyphAtlas.h"

#include <algorithm>

#include "engine/ui/Font.h"

namespace engine::ui {

AtlasGlyph GlyphAtlas::Glyph(IOverlayRenderer& renderer, const Font& font, int pixelSize,
                             char32_t code) {
    const std::uint64_t key = (static_cast<std::uint64_t>(font.Id()) << 48) |
                              (static_cast<std::uint64_t>(pixelSize & 0xFFFF) << 32) | code;
    auto found = _glyphs.find(key);
    if (found != _glyphs.end()) {
        return found->second;
    }
    AtlasGlyph& out = _glyphs[key];
    const GlyphBitmap& g = font.Glyph(code, pixelSize);
    if (g.Width <= 0 || g.Height <= 0 || g.Width + 1 > PageSize || g.Height + 1 > PageSize) {
        return out;
    }
    // Shelf packing with a one-texel gap, so filtering never bleeds between glyphs.
    auto fits = [&](Page& p) {
        if (p.X + g.Width + 1 > PageSize) {
            p.X = 0;
            p.Y += p.ShelfHeight + 1;
            p.ShelfHeight = 0;
        }
        return p.Y + g.Height + 1 <= PageSize;
    };
    if (_pages.empty() || !fits(_pages.back())) {
        std::vector<std::uint8_t> zeros(static_cast<std::size_t>(PageSize) * PageSize, 0);
        Page page;
        page.Texture = renderer.CreateTexture(PageSize, PageSize, 1, zeros.data());
        _pages.push_back(page);
    }
    Page& page = _pages.back();
    renderer.UpdateTexture(page.Texture, page.X, page.Y, g.Width, g.Height, g.Coverage.data());
    const float size = static_cast<float>(PageSize);
    out.Texture = page.Texture;
    out.UvMin = Vec2(static_cast<float>(page.X), static_cast<float>(page.Y)) / size;
    out.UvMax =
        Vec2(static_cast<float>(page.X + g.Width), static_cast<float>(page.Y + g.Height)) / size;
    out.Valid = true;
    page.X += g.Width + 1;
    page.ShelfHeight = std::max(page.ShelfHeight, g.Height);
    return out;
}

void GlyphAtlas::Trim(IOverlayRenderer& renderer) {
    if (_pages.size() <= MaxPages) {
        return;
    }
    for (const Page& page : _pages) {
        renderer.DestroyTexture(page.Texture);
    }
    Forget();
}

void GlyphAtlas::Forget() {
    _pages.clear();
    _glyphs.clear();
}

}  // namespace engine::ui
