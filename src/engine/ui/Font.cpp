/*
 * Loads fonts through FreeType and turns characters into coverage bitmaps, line metrics and
 * kerning offsets. One library handle serves the faces, and each Font owns its face and its
 * caches. A face has one current pixel size, so code that depends on size calls UseSize first,
 * while cached results skip FreeType. The const methods still change the caches and the face
 * without a lock, so calls on one Font must not overlap.
 */
#include "engine/ui/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>

#include "engine/core/Log.h"

namespace engine::ui {

namespace {

FT_Library Library() {
    // Runs once; a failed start is remembered as null, and Load then returns null each time.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) {
            Log::Error("FreeType could not start");
            return static_cast<FT_Library>(nullptr);
        }
        return lib;
    }();
    return library;
}

std::string& ConfiguredPath() {
    static std::string path;
    return path;
}

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

struct Font::Face {
    FT_Face Handle = nullptr;
    ~Face() {
        if (Handle) {
            FT_Done_Face(Handle);
        }
    }
};

Font::Font(std::string path, std::unique_ptr<Face> face)
    : _path(std::move(path)), _face(std::move(face)) {
    // Ids start at 1, and loading the same path twice gives two different ids.
    static std::uint32_t next = 0;
    _id = ++next;
}

Font::~Font() = default;

std::shared_ptr<Font> Font::Load(const std::string& path) {
    FT_Library lib = Library();
    if (!lib) {
        return nullptr;
    }
    auto face = std::make_unique<Face>();
    if (FT_New_Face(lib, path.c_str(), 0, &face->Handle) != 0) {
        // Cleared so that ~Face, which runs on this return, does not release a face that was never
        // opened.
        face->Handle = nullptr;
        Log::Error("Cannot load font {}", path);
        return nullptr;
    }
    FT_Select_Charmap(face->Handle, FT_ENCODING_UNICODE);
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<Font>(new Font(path, std::move(face)));
}

std::string Font::DefaultPath() {
    if (const char* env = std::getenv("THRONG_FONT"); env && env[0]) {
        return env;
    }
    if (!ConfiguredPath().empty()) {
        return ConfiguredPath();
    }
    return kDejaVuSans;
}

void Font::SetDefaultPath(std::string path) {
    ConfiguredPath() = std::move(path);
}

std::shared_ptr<Font> Font::Default() {
    static std::shared_ptr<Font> font;
    static std::string loadedPath;
    static bool tried = false;
    // Asked on each call so that a changed path takes effect at the next one; holders of the
    // previous font keep it alive.
    const std::string path = DefaultPath();
    if (!tried || loadedPath != path) {  // a font that failed is not tried every frame
        tried = true;
        loadedPath = path;
        font = Load(path);
    }
    return font;
}

void Font::UseSize(int pixelSize) const {
    if (_size != pixelSize) {
        FT_Set_Pixel_Sizes(_face->Handle, 0, static_cast<FT_UInt>(pixelSize));
        _size = pixelSize;
    }
}

const GlyphBitmap& Font::Glyph(char32_t code, int pixelSize) const {
    // Size in the high half, code in the low: 'A' (0x41) at 16 pixels gives 0x1000000041, so sizes
    // never share an entry.
    const std::uint64_t key = (static_cast<std::uint64_t>(pixelSize) << 32) | code;
    auto it = _glyphs.find(key);
    if (it != _glyphs.end()) {
        return it->second;
    }
    // Inserted before rasterizing, so a glyph that fails stays cached as an empty one and is not
    // retried. References handed out stay valid as the map grows.
    GlyphBitmap& g = _glyphs[key];
    UseSize(pixelSize);
    FT_Face face = _face->Handle;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        return g;
    }
    const FT_GlyphSlot slot = face->glyph;
    // FreeType gives the advance in 1/64 pixel: 640 means 10 pixels.
    g.Advance = static_cast<float>(slot->advance.x) / 64.0f;
    g.BearingX = slot->bitmap_left;
    g.BearingY = slot->bitmap_top;
    g.Width = static_cast<int>(slot->bitmap.width);
    g.Height = static_cast<int>(slot->bitmap.rows);
    g.Coverage.resize(static_cast<std::size_t>(g.Width * g.Height));
    for (int y = 0; y < g.Height; ++y) {
        // Rows are stepped by pitch, which can exceed the width, and stored tightly packed.
        const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
        std::copy(row, row + g.Width, g.Coverage.begin() + y * g.Width);
    }
    return g;
}

LineMetrics Font::Metrics(int pixelSize) const {
    auto it = _metrics.find(pixelSize);
    if (it != _metrics.end()) {
        return it->second;
    }
    UseSize(pixelSize);
    const FT_Size_Metrics& m = _face->Handle->size->metrics;
    LineMetrics lm;
    lm.Ascender = static_cast<float>(m.ascender) / 64.0f;
    lm.Descender = static_cast<float>(m.descender) / 64.0f;
    lm.LineHeight = static_cast<float>(m.height) / 64.0f;
    _metrics[pixelSize] = lm;
    return lm;
}

float Font::Kerning(char32_t left, char32_t right, int pixelSize) const {
    FT_Face face = _face->Handle;
    if (!FT_HAS_KERNING(face)) {
        return 0.0f;
    }
    // Default kerning is scaled to the face's current size, so the size must be set first.
    UseSize(pixelSize);
    FT_Vector k{};
    FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right),
                   FT_KERNING_DEFAULT, &k);
    return static_cast<float>(k.x) / 64.0f;
}

bool Font::HasGlyph(char32_t code) const {
    return FT_Get_Char_Index(_face->Handle, code) != 0;
}

}  // namespace engine::ui
