#pragma once

// Hand-made replay files for tests that feed the reader what no writer makes: a header
// and blocks of raw record bytes, framed as the file layout says (see Replay.h).

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace replay_bytes {

inline void U32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

inline void U64(std::vector<unsigned char>& out, std::uint64_t v) {
    U32(out, static_cast<std::uint32_t>(v));
    U32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t Crc(const std::vector<unsigned char>& b) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

// The 48-byte header and its CRC.
inline std::vector<unsigned char> Header(std::uint64_t fingerprint, std::uint32_t players = 1,
                                         std::uint32_t flags = 0) {
    std::vector<unsigned char> h = {'T', 'H', 'R', 'O', 'N', 'G', 'R', 'P'};
    U32(h, 1);  // version
    U32(h, players);
    U64(h, fingerprint);
    U64(h, 123);  // seed
    U32(h, 0);    // start x (0.0f)
    U32(h, 0);    // start y
    U32(h, flags);
    U32(h, 0);  // observed squad
    U32(h, Crc(h));
    return h;
}

// Appends one block holding `raw`, compressed.
inline void Block(std::vector<unsigned char>& file, const std::vector<unsigned char>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> stored(size);
    compress2(stored.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    stored.resize(size);
    U32(file, static_cast<std::uint32_t>(raw.size()));
    U32(file, static_cast<std::uint32_t>(stored.size()));
    U32(file, Crc(raw));
    file.insert(file.end(), stored.begin(), stored.end());
}

// Raw records.
inline void Tick(std::vector<unsigned char>& raw) {  // nothing changed
    raw.insert(raw.end(), {0, 0, 0});
}
inline void Continue(std::vector<unsigned char>& raw) {
    raw.push_back(1);
}
inline void Checkpoint(std::vector<unsigned char>& raw) {
    raw.push_back(2);
    raw.insert(raw.end(), 24, 0);
}
inline void End(std::vector<unsigned char>& raw) {
    raw.push_back(3);
    raw.insert(raw.end(), 12, 0);
}

}  // namespace replay_bytes
