#pragma once

// Byte buffers of the co-op messages: a growing writer and a bounds-checked reader.
// Every multi-byte field is little-endian (least significant byte first), floats are
// IEEE 754 single precision.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace net {

// A failed read of a payload or a packet ("Wrong packet", a payload too short, a room
// code that does not decode).
class NetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PayloadWriter {
public:
    explicit PayloadWriter(std::size_t initialCapacity = 64) { _data.reserve(initialCapacity); }

    void Put(std::uint8_t value) { _data.push_back(value); }
    void PutBool(bool value) { _data.push_back(value ? 1 : 0); }
    void PutInt(std::int32_t value);
    void PutFloat(float value);
    void PutBytes(std::span<const std::uint8_t> bytes);

    // Empties the buffer and keeps its capacity.
    void Reset() { _data.clear(); }

    std::span<const std::uint8_t> Data() const { return _data; }
    std::size_t Length() const { return _data.size(); }

private:
    std::vector<std::uint8_t> _data;
};

// Reads fields from the front of a payload it does not own. Reading past the end
// throws NetError and leaves the position where it was.
class PayloadReader {
public:
    PayloadReader() = default;
    explicit PayloadReader(std::span<const std::uint8_t> data) : _data(data) {}

    std::uint8_t GetByte();
    bool GetBool() { return GetByte() != 0; }
    std::int32_t GetInt();
    float GetFloat();
    // The next byte without moving past it.
    std::uint8_t PeekByte() const;

    std::size_t Position() const { return _position; }
    std::size_t AvailableBytes() const { return _data.size() - _position; }
    bool EndOfData() const { return _position >= _data.size(); }
    std::span<const std::uint8_t> Data() const { return _data; }

private:
    void Need(std::size_t bytes) const;

    std::span<const std::uint8_t> _data;
    std::size_t _position = 0;
};

}  // namespace net
