#pragma once

// Room numbers as the 7-character codes that players pass to each other, and the
// RFC 4648 Base32 text encoding underneath.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct Base32 {
    static constexpr std::string_view Base32AllowedCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

    // RFC 4648 Base32; with addPadding the text is filled up with "=" to a multiple
    // of 8 characters.
    static std::string ToBase32String(std::span<const std::uint8_t> input, bool addPadding);

    // Lenient decoder: trailing "=" are dropped and the text is upper-cased. A
    // character outside the alphabet counts as the value -1 and adds 32 one bits
    // instead of 5. The bits are cut into bytes; a last partial byte is dropped.
    // Throws NetError for a text of "=" only.
    static std::vector<std::uint8_t> ToByteArray(std::string_view input);

    // The UTF-8 bytes of a text, encoded; and back. Empty gives empty.
    static std::string EncodeAsBase32String(std::string_view input, bool addPadding);
    static std::string DecodeFromBase32String(std::string_view input);
};

struct RoomCoder {
    // Mixed into every room number before it is encoded. Every build of the game must
    // use the same value, since a code made on one device is decoded on another.
    static constexpr std::int32_t XorNum = 0x2D6B1F93;

    // The 7-character code of a room number.
    static std::string GetString(std::int32_t room);
    // The room number of a code; throws NetError when the text does not yield 32
    // bits. Only the first 32 bits count.
    static std::int32_t GetInt(std::string_view room);
};

}  // namespace net
