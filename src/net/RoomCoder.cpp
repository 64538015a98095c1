/*
 * Converts room numbers to short codes and back. GetString mixes the number with XorNum, lays it
 * out low byte first and encodes it as Base32; GetInt undoes these steps in reverse, relying on
 * XOR being its own inverse. Decoding runs each character through AlphabetPosition and gathers the
 * bits in a BitSink.
 */
#include "net/RoomCoder.h"

#include "net/Payload.h"

namespace net {
namespace {

int AlphabetPosition(char32_t c) {
    const auto pos = Base32::Base32AllowedCharacters.find(static_cast<char>(c));
    // The range test matters because the cast to char above can fold a larger code point onto a
    // letter of the alphabet.
    return (c < 128 && pos != std::string_view::npos) ? static_cast<int>(pos) : -1;
}

char32_t UpperAscii(char32_t c) {
    return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}

// Collects bits most significant first and hands out whole bytes.
class BitSink {
public:
    explicit BitSink(std::vector<std::uint8_t>& out) : _out(out) {}

    // Takes the lowest `bits` bits of value, highest first. Bits that do not fill a byte wait in
    // _acc for the next call; what is left at the end is never written, which is how the decoder
    // drops its last partial byte.
    void Push(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            _acc = (_acc << 1) | ((value >> i) & 1u);
            if (++_count == 8) {
                _out.push_back(static_cast<std::uint8_t>(_acc));
                _acc = 0;
                _count = 0;
            }
        }
    }

private:
    // Held by reference, so the vector must outlive the sink.
    std::vector<std::uint8_t>& _out;
    std::uint32_t _acc = 0;
    int _count = 0;
};

}  // namespace

std::string Base32::ToBase32String(std::span<const std::uint8_t> input, bool addPadding) {
    std::string out;
    if (input.empty()) {
        return out;
    }
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t b : input) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(Base32AllowedCharacters[(acc >> bits) & 31u]);
        }
        // Keeps only the bits not yet written, at most four.
        acc &= (1u << bits) - 1u;
    }
    // The leftover bits are moved to the top of a last character and filled with zeros. Four bytes
    // are 32 bits: six characters take 30, and the remaining 2 make the seventh.
    if (bits > 0) {
        out.push_back(Base32AllowedCharacters[(acc << (5 - bits)) & 31u]);
    }
    if (addPadding) {
        while (out.size() % 8 != 0) {
            out.push_back('=');
        }
    }
    return out;
}

std::vector<std::uint8_t> Base32::ToByteArray(std::string_view input) {
    std::vector<std::uint8_t> out;
    if (input.empty()) {
        return out;
    }
    std::size_t end = input.size();
    while (end > 0 && input[end - 1] == '=') {
        --end;
    }
    input = input.substr(0, end);
    if (input.empty()) {
        throw NetError("Base32 text holds only padding");
    }
    BitSink sink(out);
    // One character is one UTF-8 sequence: its continuation bytes add nothing.
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        // In a multi-byte character only the lead byte gets past this test; it is outside the
        // alphabet and so counts once.
        if ((byte & 0xC0u) == 0x80u) {
            continue;
        }
        const int pos = AlphabetPosition(UpperAscii(byte));
        if (pos >= 0) {
            sink.Push(static_cast<std::uint32_t>(pos), 5);
        } else {
            sink.Push(0xFFFFFFFFu, 32);
        }
    }
    return out;
}

std::string Base32::EncodeAsBase32String(std::string_view input, bool addPadding) {
    if (input.empty()) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    return ToBase32String(std::span<const std::uint8_t>(bytes, input.size()), addPadding);
}

std::string Base32::DecodeFromBase32String(std::string_view input) {
    if (input.empty()) {
        return {};
    }
    const auto bytes = ToByteArray(input);
    return std::string(bytes.begin(), bytes.end());
}

// Room number XorNum itself becomes four zero bytes and the code "AAAAAAA".
std::string RoomCoder::GetString(std::int32_t room) {
    const auto x = static_cast<std::uint32_t>(room ^ XorNum);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                   static_cast<std::uint8_t>(x >> 16),
                                   static_cast<std::uint8_t>(x >> 24)};
    return Base32::ToBase32String(bytes, false);
}

std::int32_t RoomCoder::GetInt(std::string_view room) {
    const auto bytes = Base32::ToByteArray(room);
    // Seven characters carry 35 bits, giving four bytes with 3 bits dropped. Six letters carry
    // only 30, giving three bytes, and are refused here.
    if (bytes.size() < 4) {
        throw NetError("Room code too short");
    }
    const std::uint32_t x =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(x) ^ XorNum;
}

}  // namespace net
