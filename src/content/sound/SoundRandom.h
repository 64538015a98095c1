#pragma once

// The sound synthesizer's own random numbers: SplitMix64 (Steele, Lea and Flood, 2014).
// The state advances by the golden-ratio increment 0x9E3779B97F4A7C15 and every output
// is that state passed through the variant-13 finalizer of MurmurHash3. The same seed
// gives the same sequence with every compiler and standard library, so every build
// synthesizes the same samples - as long as every draw is its own statement: two draws
// in one argument list or expression happen in an order the compiler chooses.

#include <cstdint>

namespace sound {

class SoundRandom {
public:
    explicit SoundRandom(std::uint64_t seed) : _state(seed) {}

    std::uint64_t Next() {
        ++_draws;
        std::uint64_t z = (_state += Increment);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // [0, 1) with 53 random bits.
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // [lo, hi).
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // White noise sample in [-1, 1).
    double Noise() { return 2.0 * Uniform() - 1.0; }

    // Moves on as `count` draws would, without making them: the state only ever grows by
    // the increment, so this costs one multiplication.
    void Skip(std::uint64_t count) {
        _state += count * Increment;
        _draws += count;
    }
    // Draws made (or skipped) since the seed.
    std::uint64_t Draws() const { return _draws; }

private:
    static constexpr std::uint64_t Increment = 0x9E3779B97F4A7C15ull;
    std::uint64_t _state;
    std::uint64_t _draws = 0;
};

}  // namespace sound
