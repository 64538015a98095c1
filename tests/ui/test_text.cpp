/*
 * Follows text from raw bytes to placed glyphs: UTF-8 is decoded, colour tags become a tint on
 * each character, and the tinted characters are laid out into lines, glyph boxes and a caret.
 * Shown turns parsed characters back into a string, so that parsing can be compared as text. The
 * layout tests share one fixture, whose Lay helper runs the parser and then LayoutText with the
 * default font. Box coordinates have y running up, so the top of a box is its height.
 */
#include <gtest/gtest.h>

#include "engine/ui/Font.h"
#include "engine/ui/TextLayout.h"

using namespace engine;
using namespace engine::ui;

TEST(Utf8, DecodeEncodeAndPop) {
    // One character for each UTF-8 length, from one byte to four.
    EXPECT_EQ(DecodeUtf8("Aж€😀"), (std::u32string{U'A', U'ж', U'€', U'😀'}));
    // A stray continuation byte, a cut sequence, an overlong form, a surrogate.
    EXPECT_EQ(DecodeUtf8("a\x80"
                         "b"),
              (std::u32string{U'a', 0xFFFD, U'b'}));
    // The byte announces a two-byte sequence and the text ends there, which gives one replacement
    // character.
    EXPECT_EQ(DecodeUtf8("a\xD0"), (std::u32string{U'a', 0xFFFD}));
    // A bad sequence is replaced as a whole: these two bytes, and the three of the surrogate
    // below, give one U+FFFD and not one per byte.
    EXPECT_EQ(DecodeUtf8("\xC0\xAF"), (std::u32string{0xFFFD}));
    EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), (std::u32string{0xFFFD}));

    std::string s;
    for (char32_t c : std::u32string(U"Яz😀")) {
        AppendUtf8(s, c);
    }
    EXPECT_EQ(s, "Яz😀");
    // The string is 2 + 1 + 4 = 7 bytes long but counts as three.
    EXPECT_EQ(CountCodePoints(s), 3u);
    // Removes all four bytes of the last character, leaving valid UTF-8.
    PopLastCodePoint(s);
    EXPECT_EQ(s, "Яz");
    PopLastCodePoint(s);
    PopLastCodePoint(s);
    EXPECT_EQ(s, "");
    PopLastCodePoint(s);  // nothing left: nothing happens
    EXPECT_EQ(s, "");
}

namespace {

// The text as shown, with each run's colour in brackets when it is not the base.
std::string Shown(const std::vector<StyledChar>& chars, Color base) {
    // A bracket opens or closes only where the tint changes. Going straight from one colour to
    // another closes the first before opening the second, so red x then blue y reads
    // "[red:x][blue:y]", with the colours as decimal numbers.
    std::string out;
    Color current = base;
    for (const auto& c : chars) {
        if (!(c.Tint == current)) {
            if (!(current == base)) {
                out += "]";
            }
            if (!(c.Tint == base)) {
                out += "[" + std::to_string(ToRgba8(c.Tint) & 0xFFFFFF) + ":";
            }
            current = c.Tint;
        }
        AppendUtf8(out, c.Code);
    }
    // A colour that runs to the end has no later change to close its bracket, so it is closed
    // here.
    return current == base ? out : out + "]";
}

}  // namespace

TEST(RichText, ColourTagsAndEverythingElseAsTyped) {
    const Color base = Colors::White;
    // The expected numbers come from the same conversion that Shown uses, so the order in which
    // channels are packed does not matter.
    const std::string red = std::to_string(ToRgba8(Rgb(0xFF0000)) & 0xFFFFFF);
    const std::string blue = std::to_string(ToRgba8(Rgb(0x00A5CC)) & 0xFFFFFF);
    struct Case {
        const char* Text;
        std::string Expected;
    };
    // A closing tag returns to the colour outside it, so z is red again after the nested blue.
    // Tags that are unknown, malformed, unfinished or closed without being opened stay in the
    // text, and a tab becomes one space.
    const Case cases[] = {
        {"plain", "plain"},
        {"a<color=#FF0000>b</color>c", "a[" + red + ":b]c"},
        {"<color=#00a5cc>10</color>\n", "[" + blue + ":10]\n"},
        {"<color=#ff0000>x<color=#00A5CC>y</color>z</color>",
         "[" + red + ":x][" + blue + ":y][" + red + ":z]"},
        {"<b>bold</b>", "<b>bold</b>"},
        {"<color=red>x</color>", "<color=red>x</color>"},
        {"<color=#12345>x", "<color=#12345>x"},
        {"</color>stray", "</color>stray"},
        {"<color=#FF0000>open to the end", "[" + red + ":open to the end]"},
        {"Толпа <color=#FF0000>битва</color>", "Толпа [" + red + ":битва]"},
        {"<color=#FF0000", "<color=#FF0000"},
        {"a\tb", "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(ParseRichText(c.Text, true, base), base), c.Expected) << c.Text;
    }
    // With rich text off every tag is text.
    EXPECT_EQ(Shown(ParseRichText("a<color=#FF0000>b</color>", false, base), base),
              "a<color=#FF0000>b</color>");
    // An alpha channel may be given.
    const auto chars = ParseRichText("<color=#FF000080>x</color>", true, base);
    ASSERT_EQ(chars.size(), 1u);
    // The last two hex digits are the alpha: 0x80 is 128 of 255, about 0.502.
    EXPECT_NEAR(chars[0].Tint.w, 128 / 255.0f, 1e-6f);
}

class TextLayoutTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use the font
    // without checking it.
    void SetUp() override {
        font = Font::Default();
        ASSERT_NE(font, nullptr) << "DejaVu Sans is missing: " << Font::DefaultPath();
    }
    // White is the base colour. The settings are copied, so a test can change its own between
    // calls.
    TextLayoutResult Lay(const std::string& text, TextSettings s) {
        return LayoutText(*font, ParseRichText(text, true, Colors::White), s);
    }
    std::shared_ptr<Font> font;
};

TEST_F(TextLayoutTest, TheDefaultFontHasLatinAndCyrillic) {
    for (char32_t c : std::u32string(U"AZaz09ЖжЯяЁёЙй€")) {
        EXPECT_TRUE(font->HasGlyph(c)) << static_cast<std::uint32_t>(c);
        EXPECT_GT(font->Glyph(c, 32).Width, 0);
    }
}

TEST_F(TextLayoutTest, LinesAndSizes) {
    TextSettings s;
    s.PixelSize = 32;
    s.BoxSize = {1000, 500};
    const auto one = Lay("Hello", s);
    const auto two = Lay("Hello\nПривет\n", s);
    EXPECT_EQ(one.Lines.size(), 1u);
    ASSERT_EQ(two.Lines.size(), 3u);  // the final break starts an empty line
    EXPECT_EQ(two.Lines[1], U"Привет");
    const LineMetrics m = font->Metrics(32);
    // Two extra lines, the empty one included, add two line heights; taking the difference cancels
    // the height of the first line.
    EXPECT_NEAR(two.Size.y - one.Size.y, 2 * m.LineHeight, 1e-3f);
    EXPECT_EQ(one.Glyphs.size(), 5u);

    s.PixelSize = 64;
    const auto big = Lay("Hello", s);
    // Doubling the pixel size doubles the width only roughly, hence the tolerance of 4 pixels.
    EXPECT_NEAR(big.Size.x, 2 * one.Size.x, 4.0f);

    // Spaces take room but leave no glyph; tags take neither.
    s.PixelSize = 32;
    EXPECT_EQ(Lay("a b", s).Glyphs.size(), 2u);
    EXPECT_NEAR(Lay("<color=#FF0000>ab</color>", s).Size.x, Lay("ab", s).Size.x, 1e-3f);
}

TEST_F(TextLayoutTest, AlignmentInTheBox) {
    TextSettings s;
    s.PixelSize = 32;
    s.BoxSize = {800, 400};
    struct Case {
        TextAnchor Anchor;
        float Left;  // expected left of the text's first glyph, roughly
        float Top;   // expected top of the block
    };
    const LineMetrics m = font->Metrics(32);
    // The descender lies below the baseline and is negative, so subtracting it adds its depth.
    const float blockH = m.Ascender - m.Descender;
    const float width = Lay("Wide text", s).Size.x;
    // For a block 40 high in the 400-high box, the expected tops would be 400, (400 + 40) / 2 =
    // 220 and 40.
    const Case cases[] = {
        {TextAnchor::UpperLeft, 0, 400},
        {TextAnchor::MiddleCenter, (800 - width) / 2, (400 + blockH) / 2},
        {TextAnchor::LowerRight, 800 - width, blockH},
    };
    for (const Case& c : cases) {
        s.Alignment = c.Anchor;
        const auto r = Lay("Wide text", s);
        ASSERT_FALSE(r.Glyphs.empty());
        EXPECT_NEAR(r.Glyphs.front().Min.x, c.Left, 4.0f) << static_cast<int>(c.Anchor);
        float top = -1e9f;
        for (const auto& g : r.Glyphs) {
            top = std::max(top, g.Max.y);
        }
        // The tallest glyph may stay below the block's top, since the ascender leaves room above
        // letters, but by less than the block's height.
        EXPECT_LE(top, c.Top + 1.0f) << static_cast<int>(c.Anchor);
        EXPECT_GT(top, c.Top - blockH) << static_cast<int>(c.Anchor);
    }
}

TEST_F(TextLayoutTest, WordWrapBreaksAtSpacesAndInsideLongWords) {
    TextSettings s;
    s.PixelSize = 32;
    s.WordWrap = true;
    const float word = Lay("word", s).Size.x;
    // Room for two words and the space between them but not for a third, so four words make two
    // lines.
    s.BoxSize = {word * 2.5f, 500};
    const auto r = Lay("word word word word", s);
    ASSERT_EQ(r.Lines.size(), 2u);
    // The space at the break belongs to neither line.
    EXPECT_EQ(r.Lines[0], U"word word");
    EXPECT_EQ(r.Lines[1], U"word word");
    for (const auto& g : r.Glyphs) {
        EXPECT_LE(g.Max.x, s.BoxSize.x + 1.0f);
    }
    // Too narrow for the word and without a space to break at, so it must split inside. Joining
    // the lines shows that no letter is lost and no hyphen added.
    s.BoxSize = {word * 0.6f, 500};
    const auto broken = Lay("word", s);
    EXPECT_GE(broken.Lines.size(), 2u);
    std::u32string joined;
    for (const auto& l : broken.Lines) {
        joined += l;
    }
    EXPECT_EQ(joined, U"word");
}

TEST_F(TextLayoutTest, CaretFollowsTheEndOfTheText) {
    TextSettings s;
    s.PixelSize = 32;
    s.BoxSize = {800, 100};
    const auto empty = Lay("", s);
    const auto text = Lay("abc", s);
    // Empty text has no glyphs but still gets a caret, at the left edge.
    EXPECT_NEAR(empty.CaretBottom.x, 0.0f, 1e-3f);
    EXPECT_NEAR(text.CaretBottom.x, text.Size.x, 1.0f);
    EXPECT_GT(text.CaretHeight, 30.0f);
}
