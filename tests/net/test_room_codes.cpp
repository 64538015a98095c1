/*
 * Checks how room numbers become short codes and back, and the Base32 layer those codes rest on. A
 * number is XORed with a fixed value, written as 32 bits in seven Base32 characters, and read back
 * by the reverse path. The decoder takes lower case, trailing padding and extra characters, so
 * most tests feed it altered forms of a good code and expect the same number. Texts with fewer
 * than 32 bits must throw NetError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "net/Payload.h"
#include "net/RoomCoder.h"

using namespace net;

namespace {

bool InAlphabet(char c) {
    return Base32::Base32AllowedCharacters.find(c) != std::string_view::npos;
}

// Changes ASCII letters only, so the digits and the padding sign in a code pass through as they
// are, whatever the locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

TEST(RoomCoder, RoundTripsOverTheWholeRange) {
    // XorNum and its complement are the extremes after the XOR: the first leaves 32 zero bits, the
    // second 32 one bits.
    std::vector<std::int32_t> numbers = {0,
                                         1,
                                         -1,
                                         std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(),
                                         RoomCoder::XorNum,
                                         ~RoomCoder::XorNum};
    // A stride through the 32-bit range that hits every byte pattern region.
    for (std::uint64_t u = 0; u <= 0xFFFFFFFFull; u += 65521) {
        // The counter has 64 bits because a 32-bit one would wrap at the top and never end the
        // loop. Values from 0x80000000 up become negative numbers here.
        numbers.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(u)));
    }
    for (const std::int32_t n : numbers) {
        const std::string code = RoomCoder::GetString(n);
        // Six characters carry 30 bits, too few for 32, and seven carry 35.
        ASSERT_EQ(code.size(), 7u) << n;
        for (char c : code) {
            ASSERT_TRUE(InAlphabet(c)) << code;
        }
        // 32 data bits and 3 zero bits: the last character has its low 3 bits clear.
        ASSERT_NE(std::string("AIQY").find(code.back()), std::string::npos) << code;
        ASSERT_EQ(RoomCoder::GetInt(code), n) << code;
    }
}

TEST(RoomCoder, LowerCaseAndPaddingDecodeAlike) {
    for (std::int32_t n : {0, 42, -99999, 2000000000}) {
        const std::string code = RoomCoder::GetString(n);
        EXPECT_EQ(RoomCoder::GetInt(Lower(code)), n);
        EXPECT_EQ(RoomCoder::GetInt(code + "="), n);
        EXPECT_EQ(RoomCoder::GetInt(Lower(code) + "==="), n);
    }
}

TEST(RoomCoder, OnlyTheFirst32BitsCount) {
    const std::int32_t n = 123456789;
    const std::string code = RoomCoder::GetString(n);
    // The seventh character carries 2 data bits and 3 ignored bits.
    const auto pos = Base32::Base32AllowedCharacters.find(code[6]);
    for (std::size_t low = 0; low < 8; ++low) {
        std::string other = code;
        // Clearing the low three bits of the index and counting through them gives the eight
        // characters that share the same two data bits, for example A to H for index 0.
        other[6] = Base32::Base32AllowedCharacters[(pos & ~7u) | low];
        EXPECT_EQ(RoomCoder::GetInt(other), n) << other;
    }
    EXPECT_EQ(RoomCoder::GetInt(code + "ABC"), n);
    EXPECT_EQ(RoomCoder::GetInt(code + "7777777"), n);
}

TEST(RoomCoder, ShortOrEmptyTextsFail) {
    // Six characters stop at 30 bits. Padding adds none, so a text of the right length can still
    // be too short.
    const std::string code = RoomCoder::GetString(5);
    for (const std::string& bad : {std::string(""), code.substr(0, 6), std::string("="),
                                   std::string("======="), code.substr(0, 6) + "="}) {
        EXPECT_THROW(RoomCoder::GetInt(bad), NetError) << "'" << bad << "'";
    }
}

TEST(RoomCoder, CharactersOutsideTheAlphabetGiveOneBits) {
    // An odd character yields 32 one bits, which already fill the number. The decoded value is -1
    // before the XOR, and the letters after it do not matter.
    EXPECT_EQ(RoomCoder::GetInt("1ABCDEF"), -1 ^ RoomCoder::XorNum);
    EXPECT_EQ(RoomCoder::GetInt(" ABCDEF"), -1 ^ RoomCoder::XorNum);
    EXPECT_EQ(RoomCoder::GetInt("       "), -1 ^ RoomCoder::XorNum);
    // One odd character makes even a short text long enough.
    EXPECT_NO_THROW(RoomCoder::GetInt("AB1"));
}

TEST(Base32, Rfc4648Vectors) {
    struct Case {
        const char* Plain;
        const char* Padded;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        const std::string plain = c.Plain;
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(Base32::ToBase32String(bytes, true), c.Padded);
        std::string unpadded = c.Padded;
        // For the empty case find_last_not_of returns npos, and adding 1 wraps it to 0, so the
        // erase is still valid.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        EXPECT_EQ(Base32::ToBase32String(bytes, false), unpadded);
        EXPECT_EQ(Base32::EncodeAsBase32String(plain, true), c.Padded);
        EXPECT_EQ(Base32::DecodeFromBase32String(c.Padded), plain);
        EXPECT_EQ(Base32::DecodeFromBase32String(Lower(unpadded)), plain);
    }
}

TEST(Base32, DecoderEdges) {
    EXPECT_TRUE(Base32::ToByteArray("").empty());
    // Padding alone is an error, unlike the empty text above, which decodes to no bytes.
    EXPECT_THROW(Base32::ToByteArray("===="), NetError);
    // Two characters are 10 bits: one byte, the last 2 bits dropped.
    EXPECT_EQ(Base32::ToByteArray("MY"), (std::vector<std::uint8_t>{'f'}));
    // An odd character adds 32 one bits.
    EXPECT_EQ(Base32::ToByteArray("!"), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}
