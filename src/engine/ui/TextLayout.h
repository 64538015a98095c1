#pragma once

// Turning a label's text into placed glyphs: UTF-8 decoding, the colour tags
// <color=#RRGGBB>...</color> (or #RRGGBBAA; nested tags stack; any other tag, and a
// closing tag without an open one, is shown as typed), explicit line breaks, optional
// word wrapping, and alignment in a box.

#include <string>
#include <string_view>
#include <vector>

#include "engine/math/Math.h"
#include "engine/ui/Color.h"

namespace engine::ui {

class Font;

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

// Code points of UTF-8 text; an invalid byte sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t code);
// Removes the last code point (not just the last byte).
void PopLastCodePoint(std::string& text);
std::size_t CountCodePoints(std::string_view text);

struct StyledChar {
    char32_t Code;
    Color Tint;  // the base colour or the colour of the innermost open tag
};

// Rich text knows two tags, `<color=#RRGGBB[AA]>` and `</color>`; "<<" stands for one
// literal '<'.
std::vector<StyledChar> ParseRichText(std::string_view text, bool richText, Color base);

// `text` made to show as it stands inside rich text: every '<' doubled.
std::string EscapeRichText(std::string_view text);

struct TextSettings {
    int PixelSize = 32;
    TextAnchor Alignment = TextAnchor::UpperLeft;
    float LineSpacing = 1.0f;  // times the font's line height
    bool WordWrap = false;     // break lines wider than the box at spaces
    Vec2 BoxSize{0.0f};        // pixels
};

struct PlacedGlyph {
    char32_t Code;
    Vec2 Min;  // pixels from the box's bottom-left corner, y up
    Vec2 Max;
    Color Tint;
};

struct TextLayoutResult {
    std::vector<PlacedGlyph> Glyphs;  // visible glyphs only (no spaces)
    std::vector<std::u32string> Lines;
    Vec2 Size{0.0f};         // width of the widest line, height of the block
    Vec2 CaretBottom{0.0f};  // the end of the text: bottom of the caret
    float CaretHeight = 0.0f;
};

TextLayoutResult LayoutText(const Font& font, const std::vector<StyledChar>& text,
                            const TextSettings& settings);

}  // namespace engine::ui
