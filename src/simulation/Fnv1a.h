#pragma once

// 64-bit FNV-1a over the little-endian bytes of the values fed to it: the state hash of
// a world and the fingerprint of a tuning asset.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

class Fnv1a {
public:
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            _h ^= p[i];
            _h *= 0x100000001B3ull;
        }
    }
    void U64(std::uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        Bytes(b, 8);
    }
    void U32(std::uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        Bytes(b, 4);
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        U32(bits);
    }
    void Bool(bool v) { U32(v ? 1u : 0u); }
    std::uint64_t Value() const { return _h; }

private:
    std::uint64_t _h = 0xCBF29CE484222325ull;
};

}  // namespace sim
