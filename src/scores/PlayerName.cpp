#include "scores/PlayerName.h"

#include "engine/core/Utf8.h"

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that draw nothing (or only steer how their neighbours are drawn).
bool IsInvisible(char32_t c) {
    return c == 0x00AD                         // soft hyphen
           || c == 0x034F                      // combining grapheme joiner
           || c == 0x061C                      // Arabic letter mark
           || c == 0x115F || c == 0x1160       // Hangul fillers
           || c == 0x17B4 || c == 0x17B5       // Khmer inherent vowels
           || c == 0x180E                      // Mongolian vowel separator
           || (c >= 0x200B && c <= 0x200F)     // zero-width space, joiners, direction marks
           || c == 0x2028 || c == 0x2029       // line and paragraph separators
           || (c >= 0x202A && c <= 0x202E)     // embeddings and overrides
           || (c >= 0x2060 && c <= 0x206F)     // word joiner, invisible operators, isolates
           || c == 0x3164 || c == 0xFFA0       // Hangul fillers
           || c == 0xFEFF                      // byte-order mark
           || (c >= 0xFFF0 && c <= 0xFFF8)     // unassigned specials
           || (c >= 0x1D173 && c <= 0x1D17A)   // musical formatting
           || (c >= 0xE0000 && c <= 0xE007F);  // tag characters
}

}  // namespace

std::string KeptPlayerName(std::string_view utf8) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size() && characters < MaxPlayerNameCharacters;) {
        const std::size_t n = engine::Utf8SequenceLength(utf8.substr(i));
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that starts no character
            ++characters;
            ++i;
            continue;
        }
        const char32_t code = engine::Utf8CodePoint(utf8.substr(i, n));
        if (!IsControl(code) && !IsInvisible(code)) {
            out.append(utf8.substr(i, n));
            ++characters;
        }
        i += n;
    }
    return out;
}
