/*
 * Steps a 64-bit state and scales the mixed output into the range each draw asks for. An accepted
 * draw advances the state exactly once, so generators with equal states stay in step while they
 * make equally many draws, of whichever kind.
 */
#include "simulation/SeededRandom.h"

#include <stdexcept>

namespace sim {

std::uint64_t SeededRandom::NextBits() {
    _state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = _state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::int32_t SeededRandom::Next() {
    const std::uint64_t h = NextBits() >> 32;
    return static_cast<std::int32_t>((h * 0x7FFFFFFFull) >> 32);
}

std::int32_t SeededRandom::Next(std::int32_t n) {
    // Checked before drawing, so a rejected bound leaves the state untouched.
    if (n < 0) {
        throw std::invalid_argument("SeededRandom::Next: negative bound");
    }
    const std::uint64_t h = NextBits() >> 32;
    return static_cast<std::int32_t>((h * static_cast<std::uint64_t>(n)) >> 32);
}

std::int32_t SeededRandom::Next(std::int32_t a, std::int32_t b) {
    if (a > b) {
        throw std::invalid_argument("SeededRandom::Next: empty range");
    }
    // Widened first, since b - a can exceed 32 signed bits: -2000000000 to 2000000000 spans
    // 4000000000.
    const std::uint64_t range =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a));
    const std::uint64_t h = NextBits() >> 32;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) +
                                     static_cast<std::int64_t>((h * range) >> 32));
}

double SeededRandom::NextDouble() {
    return static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
}

}  // namespace sim
