#pragma once

// The world's random source: the only source of chance for simulation code, so that
// two devices that make their worlds alike and feed them the same inputs draw the
// same numbers. Presentation code never draws from it.
//
// Algorithm (fixed; every device must use exactly this):
//   Generator: SplitMix64 (Steele, Lea and Flood, 2014). A 64-bit state starts at the
//   seed. Each draw advances it and mixes the new state into one 64-bit output x:
//       state += 0x9E3779B97F4A7C15
//       z = state
//       z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//       z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//       x = z ^ (z >> 31)
//   Every operation below takes exactly one output x, with h = x >> 32 (its high 32 bits):
//       Next()          = (h * 0x7FFFFFFF) >> 32         in [0, 2^31 - 1)
//       Next(n)         = (h * n) >> 32                  in [0, n); n = 0 gives 0
//       Next(a, b)      = a + ((h * (b - a)) >> 32)      in [a, b); a = b gives a
//       NextDouble()    = (x >> 11) * 2^-53              in [0, 1)
//   (all products in unsigned 64-bit arithmetic). No floating point is involved except
//   the exact scaling of NextDouble, so the sequence is the same on every compiler.

#include <cstdint>

namespace sim {

class SeededRandom {
public:
    static constexpr std::uint64_t DefaultSeed = 123;

    explicit SeededRandom(std::uint64_t seed = DefaultSeed) : _state(seed) {}

    // A non-negative integer below 2^31 - 1.
    std::int32_t Next();
    // An integer in [0, n). Throws for a negative n.
    std::int32_t Next(std::int32_t n);
    // An integer in [a, b). Throws when a > b.
    std::int32_t Next(std::int32_t a, std::int32_t b);
    // A double in [0, 1).
    double NextDouble();

    std::uint64_t State() const { return _state; }

private:
    std::uint64_t NextBits();

    std::uint64_t _state;
};

}  // namespace sim
