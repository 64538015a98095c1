#include "net/Payload.h"

#include <fmt/format.h>

#include "engine/core/BitCast.h"

namespace net {

void PayloadWriter::PutInt(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        _data.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

void PayloadWriter::PutFloat(float value) {
    PutInt(static_cast<std::int32_t>(engine::BitCast<std::uint32_t>(value)));
}

void PayloadWriter::PutBytes(std::span<const std::uint8_t> bytes) {
    _data.insert(_data.end(), bytes.begin(), bytes.end());
}

void PayloadReader::Need(std::size_t bytes) const {
    if (AvailableBytes() < bytes) {
        throw NetError(fmt::format("Payload too short: {} bytes needed at offset {}, {} left",
                                   bytes, _position, AvailableBytes()));
    }
}

std::uint8_t PayloadReader::GetByte() {
    Need(1);
    return _data[_position++];
}

std::uint8_t PayloadReader::PeekByte() const {
    Need(1);
    return _data[_position];
}

std::int32_t PayloadReader::GetInt() {
    // Checked for all four bytes at once, so a short payload throws before the position moves.
    Need(4);
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte promoted to int could reach the sign bit at 24.
        u |= static_cast<std::uint32_t>(_data[_position + i]) << (8 * i);
    }
    _position += 4;
    return static_cast<std::int32_t>(u);
}

float PayloadReader::GetFloat() {
    return engine::BitCast<float>(static_cast<std::uint32_t>(GetInt()));
}

}  // namespace net
