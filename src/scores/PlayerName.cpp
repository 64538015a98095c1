#include "scores/PlayerName.h"

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one;
// `code` receives its code point.
std::size_t DecodeAt(std::string_view s, std::size_t i, char32_t& code) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!cont(1)) {
            return 0;
        }
        code = (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        const unsigned char second = b(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) {
            return 0;  // overlong, or a surrogate half
        }
        code = (char32_t(lead & 0x0F) << 12) | (char32_t(second & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        const unsigned char second = b(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return 0;  // overlong, or beyond U+10FFFF
        }
        code = (char32_t(lead & 0x07) << 18) | (char32_t(second & 0x3F) << 12) |
               (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    return 0;
}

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
        char32_t code = 0;
        const std::size_t n = DecodeAt(utf8, i, code);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that starts no character
            ++characters;
            ++i;
            continue;
        }
        if (!IsControl(code) && !IsInvisible(code)) {
            out.append(utf8.substr(i, n));
            ++characters;
        }
        i += n;
    }
    return out;
}
