#include "engine/ui/TextLayout.h"

#include <cmath>

#include "engine/ui/Font.h"

namespace engine::ui {

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t code = 0;
        char32_t min = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
            // The smallest value that needs this length; anything lower is an overlong form and is
            // refused below, such as C0 80 for 0.
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
            min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        if (!ok || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // After a broken sequence j rests on the byte that didn't fit, which is then read
            // afresh: E2 82 41 gives one U+FFFD and then 'A'. A complete but refused sequence is
            // skipped whole.
            i = ok ? j : std::max(j, i + 1);
            continue;
        }
        out.push_back(code);
        i = j;
    }
    return out;
}

// The caller must pass a valid code point, as the value isn't checked here. 0x416 becomes D0 96:
// 0xC0 | 0x10, then 0x80 | 0x16.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void PopLastCodePoint(std::string& text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) {
            break;  // a lead byte or a plain ASCII character
        }
    }
}

// Counts the bytes that start a character, which matches the length of DecodeUtf8's result for
// well-formed text.
std::size_t CountCodePoints(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

std::vector<StyledChar> ParseRichText(std::string_view text, bool richText, Color base) {
    const std::u32string codes = DecodeUtf8(text);
    std::vector<StyledChar> out;
    out.reserve(codes.size());
    std::vector<Color> stack;
    const std::u32string open = U"<color=";
    const std::u32string close = U"</color>";
    std::size_t i = 0;
    while (i < codes.size()) {
        if (richText && codes[i] == U'<') {
            if (i + 1 < codes.size() && codes[i + 1] == U'<') {
                out.push_back({U'<', stack.empty() ? base : stack.back()});
                i += 2;
                continue;
            }
            if (codes.compare(i, close.size(), close) == 0 && !stack.empty()) {
                stack.pop_back();
                i += close.size();
                continue;
            }
            if (codes.compare(i, open.size(), open) == 0) {
                const std::size_t end = codes.find(U'>', i);
                if (end != std::u32string::npos) {
                    std::string value;
                    for (std::size_t k = i + open.size(); k < end; ++k) {
                        value.push_back(codes[k] < 0x80 ? static_cast<char>(codes[k]) : '?');
                    }
                    if (auto color = ColorFromHex(value)) {
                        stack.push_back(*color);
                        i = end + 1;
                        continue;
                    }
                }
            }
        }
        // A tab is shown as a space (the font has no glyph for it).
        const char32_t code = codes[i] == U'\t' ? U' ' : codes[i];
        out.push_back({code, stack.empty() ? base : stack.back()});
        ++i;
    }
    return out;
}

std::string EscapeRichText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '<') {
            out += '<';
        }
    }
    return out;
}

namespace {

float AdvanceOf(const Font& font, char32_t code, int size) {
    return font.Glyph(code, size).Advance;
}

// Sums advances and kerning just as LayoutText moves its pen, so both must change together or
// centred and right-aligned lines drift. The first character gets no kerning, its neighbour being
// on another line.
float LineWidth(const Font& font, const std::vector<StyledChar>& chars, std::size_t from,
                std::size_t to, int size) {
    float w = 0.0f;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) {
            w += font.Kerning(chars[i - 1].Code, chars[i].Code, size);
        }
        w += AdvanceOf(font, chars[i].Code, size);
    }
    return w;
}

struct LineSpan {
    std::size_t From;
    std::size_t To;  // exclusive; trailing break characters excluded
};

std::vector<LineSpan> SplitLines(const Font& font, const std::vector<StyledChar>& chars,
                                 const TextSettings& s) {
    std::vector<LineSpan> lines;
    std::size_t start = 0;
    // Runs one step past the end so that the last line is closed too. Empty text gives one empty
    // line, and text ending in a line break gets an empty last line.
    for (std::size_t i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && chars[i].Code != U'\n') {
            continue;
        }
        std::size_t to = i;
        if (to > start && chars[to - 1].Code == U'\r') {
            --to;
        }
        if (!s.WordWrap || s.BoxSize.x <= 0.0f) {
            lines.push_back({start, to});
        } else {
            // Greedy wrap: each line takes as many words as fit; a word wider than
            // the box is broken between characters.
            std::size_t lineStart = start;
            while (true) {
                std::size_t lastSpace = std::string::npos;
                float w = 0.0f;
                std::size_t k = lineStart;
                for (; k < to; ++k) {
                    const float next =
                        w +
                        (k > lineStart ? font.Kerning(chars[k - 1].Code, chars[k].Code, s.PixelSize)
                                       : 0.0f) +
                        AdvanceOf(font, chars[k].Code, s.PixelSize);
                    // A space never forces a break, even past the box edge, so trailing spaces may
                    // hang over. The k > lineStart test keeps at least one character on a wrapped
                    // line, without which the loop would not advance in a very narrow box.
                    if (chars[k].Code == U' ') {
                        lastSpace = k;
                    } else if (next > s.BoxSize.x && k > lineStart) {
                        break;
                    }
                    w = next;
                }
                if (k >= to) {
                    lines.push_back({lineStart, to});
                    break;
                }
                // With 10-pixel characters, no kerning and a box of 35, "aa bb" stops at the first
                // b (40 > 35) and breaks at the space, which is dropped: ranges 0 to 2 and 3 to 5.
                // A space at lineStart isn't used, as it would give an empty line.
                if (lastSpace != std::string::npos && lastSpace > lineStart) {
                    lines.push_back({lineStart, lastSpace});
                    lineStart = lastSpace + 1;
                } else {
                    lines.push_back({lineStart, k});
                    lineStart = k;
                }
            }
        }
        start = i + 1;
    }
    return lines;
}

}  // namespace

TextLayoutResult LayoutText(const Font& font, const std::vector<StyledChar>& chars,
                            const TextSettings& s) {
    TextLayoutResult r;
    const int size = std::max(1, s.PixelSize);
    const LineMetrics m = font.Metrics(size);
    const float lineStep = m.LineHeight * s.LineSpacing;
    const std::vector<LineSpan> lines = SplitLines(font, chars, s);

    // SplitLines returns at least one line, so size() - 1 can't wrap around. Two lines with a step
    // of 40, ascender 30 and descender -8 give 40 + 38 = 78.
    const float blockHeight =
        static_cast<float>(lines.size() - 1) * lineStep + (m.Ascender - m.Descender);
    // Relies on the order of TextAnchor: LowerCenter is 7, so column 1 and row 2.
    const int column = static_cast<int>(s.Alignment) % 3;  // 0 left, 1 centre, 2 right
    const int row = static_cast<int>(s.Alignment) / 3;     // 0 upper, 1 middle, 2 lower
    float top = s.BoxSize.y;
    if (row == 1) {
        // A block of 78 in a box of 100 has its top at 89, leaving 11 pixels above and below.
        top = (s.BoxSize.y + blockHeight) * 0.5f;
    } else if (row == 2) {
        top = blockHeight;
    }

    r.Size.y = blockHeight;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const LineSpan& line = lines[li];
        const float width = LineWidth(font, chars, line.From, line.To, size);
        r.Size.x = std::max(r.Size.x, width);
        float x = 0.0f;
        if (column == 1) {
            x = (s.BoxSize.x - width) * 0.5f;
        } else if (column == 2) {
            x = s.BoxSize.x - width;
        }
        x = std::round(x);
        const float baseline = std::round(top - m.Ascender - static_cast<float>(li) * lineStep);

        std::u32string codes;
        float pen = x;
        for (std::size_t i = line.From; i < line.To; ++i) {
            const char32_t code = chars[i].Code;
            codes.push_back(code);
            if (i > line.From) {
                pen += font.Kerning(chars[i - 1].Code, code, size);
            }
            const GlyphBitmap& g = font.Glyph(code, size);
            if (g.Width > 0 && g.Height > 0) {
                PlacedGlyph p;
                p.Code = code;
                // The pen keeps its fractions and only the drawn position is rounded, so rounding
                // errors don't add up along the line.
                p.Min = Vec2(std::round(pen) + static_cast<float>(g.BearingX),
                             baseline + static_cast<float>(g.BearingY - g.Height));
                p.Max = p.Min + Vec2(static_cast<float>(g.Width), static_cast<float>(g.Height));
                p.Tint = chars[i].Tint;
                r.Glyphs.push_back(p);
            }
            pen += g.Advance;
        }
        r.Lines.push_back(std::move(codes));
        // The pen now stands after the last character, or at the aligned start of an empty line,
        // so the caret has a place in empty text too.
        if (li + 1 == lines.size()) {
            r.CaretBottom = Vec2(std::round(pen), baseline + m.Descender);
            r.CaretHeight = m.Ascender - m.Descender;
        }
    }
    return r;
}

}  // namespace engine::ui
