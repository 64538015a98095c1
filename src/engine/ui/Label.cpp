/*
 * Lays out a label's text and draws it as glyph rectangles from the UI system's textures. Layout
 * works in screen pixels, not reference pixels, and caches its result beside the inputs it came
 * from; PreferredSize and Populate both go through it. Populate draws the outline first, then the
 * glyphs, then the caret, so later parts cover earlier ones.
 */
#include "engine/ui/Label.h"

#include <cmath>

#include "engine/ui/Canvas.h"

namespace engine::ui {

const TextLayoutResult& Label::Layout() {
    static const TextLayoutResult empty;
    const std::shared_ptr<Font> font = TextFont ? TextFont : Font::Default();
    if (!font) {
        return empty;
    }
    const float scale = Rect()->CanvasScale();
    TextSettings s;
    // FontSize 36 at canvas scale 0.5 gives 18 pixels; the floor of 1 keeps tiny scales from
    // asking for size 0.
    s.PixelSize = std::max(1, static_cast<int>(std::lround(FontSize * scale)));
    s.Alignment = Alignment;
    s.LineSpacing = LineSpacing;
    s.WordWrap = WordWrap;
    s.BoxSize = Rect()->LocalRect().Size() * scale;
    const ui::Color base = DrawColor();
    // The base colour is part of the key because it is baked into the Tint of untagged glyphs.
    // Outline and caret settings are absent since Populate applies them afresh. A new setting that
    // changes the layout must be compared here and saved below.
    const bool same =
        _hasLayout && _laidText == _text && _laidRich == RichText && _laidColor == base &&
        _laidFont == font.get() && _laidSettings.PixelSize == s.PixelSize &&
        _laidSettings.Alignment == s.Alignment && _laidSettings.LineSpacing == s.LineSpacing &&
        _laidSettings.WordWrap == s.WordWrap && _laidSettings.BoxSize == s.BoxSize;
    if (!same) {
        _layout = LayoutText(*font, ParseRichText(_text, RichText, base), s);
        _laidText = _text;
        _laidRich = RichText;
        _laidColor = base;
        _laidFont = font.get();
        _laidSettings = s;
        _hasLayout = true;
    }
    return _layout;
}

Vec2 Label::PreferredSize() {
    return Layout().Size / Rect()->CanvasScale();
}

void Label::Populate(DrawContext& draw, const Affine2D& toScreen) {
    const std::shared_ptr<Font> font = TextFont ? TextFont : Font::Default();
    if (!font) {
        return;
    }
    // Must run before the glyph loops: it refreshes _laidSettings, whose PixelSize picks the glyph
    // textures.
    const TextLayoutResult& layout = Layout();
    const Rect2D& r = Rect()->LocalRect();
    const float scale = Rect()->CanvasScale();

    // Layout pixels to screen pixels. When the element is neither scaled nor rotated
    // the text lands on whole pixels, so glyphs stay sharp.
    Affine2D pixelsToScreen =
        toScreen * Affine2D::Translation(r.Min) * Affine2D::Scale(1.0f / scale);
    const bool upright = std::abs(pixelsToScreen.AxisX.x - 1.0f) < 1e-4f &&
                         std::abs(pixelsToScreen.AxisY.y - 1.0f) < 1e-4f &&
                         std::abs(pixelsToScreen.AxisX.y) < 1e-6f &&
                         std::abs(pixelsToScreen.AxisY.x) < 1e-6f;
    if (upright) {
        // An origin of (100.4, 20.6) becomes (100, 21); LayoutText already puts glyphs on whole
        // pixels, so they stay there.
        pixelsToScreen = Affine2D::Translation(glm::round(pixelsToScreen.Origin));
    }

    // The outline: every glyph stamped in eight directions around its place, in the
    // outline colour faded with the glyph's own alpha, before the text itself.
    const float outline = OutlineWidth * scale;
    if (outline > 0.0f) {
        static constexpr float kDirections[8][2] = {
            {1, 0},  {0.7071f, 0.7071f},   {0, 1},  {-0.7071f, 0.7071f},
            {-1, 0}, {-0.7071f, -0.7071f}, {0, -1}, {0.7071f, -0.7071f}};
        for (const PlacedGlyph& g : layout.Glyphs) {
            const AtlasGlyph a = draw.System().GlyphTexture(*font, _laidSettings.PixelSize, g.Code);
            if (!a.Valid) {
                continue;
            }
            ui::Color c = OutlineColor;
            // A half-transparent glyph turns the default outline alpha of 0.85 into 0.425.
            c.w *= g.Tint.w;
            const std::uint32_t rgba = ToRgba8(c);
            for (const auto& d : kDirections) {
                const Vec2 shift(d[0] * outline, d[1] * outline);
                // The v coordinates are swapped because Min is the bottom edge while UvMin.y
                // belongs to the glyph's top.
                draw.AddRect(pixelsToScreen, g.Min + shift, g.Max + shift, {a.UvMin.x, a.UvMax.y},
                             {a.UvMax.x, a.UvMin.y}, rgba, a.Texture, true);
            }
        }
    }

    for (const PlacedGlyph& g : layout.Glyphs) {
        const AtlasGlyph a = draw.System().GlyphTexture(*font, _laidSettings.PixelSize, g.Code);
        if (!a.Valid) {
            continue;
        }
        const std::uint32_t rgba = ToRgba8(g.Tint);
        draw.AddRect(pixelsToScreen, g.Min, g.Max, {a.UvMin.x, a.UvMax.y}, {a.UvMax.x, a.UvMin.y},
                     rgba, a.Texture, true);
    }
    if (ShowCaret) {
        // Two reference pixels wide, but at least one layout pixel: scale 1.5 gives 3, scale 0.3
        // gives 1.
        const float width = std::max(1.0f, std::round(2.0f * scale));
        const Vec2 min = layout.CaretBottom;
        draw.AddRect(pixelsToScreen, min, min + Vec2(width, layout.CaretHeight), Vec2(0.0f),
                     Vec2(1.0f), ToRgba8(DrawColor()));
    }
}

}  // namespace engine::ui
