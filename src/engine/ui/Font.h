#pragma once

// TrueType fonts through FreeType. Glyphs are rasterized on first use at each pixel
// size and kept (coverage bitmaps); the UI system copies them into its atlas.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::ui {

struct GlyphBitmap {
    int Width = 0;
    int Height = 0;
    int BearingX = 0;                    // from the pen to the bitmap's left edge
    int BearingY = 0;                    // from the baseline up to the bitmap's top edge
    float Advance = 0.0f;                // pen movement to the next glyph
    std::vector<std::uint8_t> Coverage;  // Width x Height, top row first
};

struct LineMetrics {
    float Ascender = 0.0f;   // above the baseline
    float Descender = 0.0f;  // below the baseline (negative)
    float LineHeight = 0.0f;
};

class Font {
public:
    // Null (and an error line) when the file cannot be opened as a font.
    static std::shared_ptr<Font> Load(const std::string& path);
    // The font at DefaultPath(), loaded once.
    static std::shared_ptr<Font> Default();
    // THRONG_FONT if set, else the path set with SetDefaultPath, else DejaVu Sans
    // from fonts-dejavu-core.
    static std::string DefaultPath();
    static void SetDefaultPath(std::string path);

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const GlyphBitmap& Glyph(char32_t code, int pixelSize) const;
    LineMetrics Metrics(int pixelSize) const;
    float Kerning(char32_t left, char32_t right, int pixelSize) const;
    bool HasGlyph(char32_t code) const;

    const std::string& Path() const { return _path; }
    // Unique per loaded font (atlas keys).
    std::uint32_t Id() const { return _id; }

private:
    struct Face;
    Font(std::string path, std::unique_ptr<Face> face);
    void UseSize(int pixelSize) const;

    std::string _path;
    std::unique_ptr<Face> _face;
    std::uint32_t _id;
    mutable int _size = 0;
    mutable std::unordered_map<std::uint64_t, GlyphBitmap> _glyphs;
    mutable std::unordered_map<int, LineMetrics> _metrics;
};

}  // namespace engine::ui
