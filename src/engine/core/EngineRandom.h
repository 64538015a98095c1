#pragma once

// The engine's own random numbers, for presentation (sound picks, effects). The
// battle simulation never uses these: it has its own seeded generator.

namespace engine {

class EngineRandom {
public:
    // Uniform integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
    static int Range(int minInclusive, int maxExclusive);
    // Uniform float in [minInclusive, maxInclusive].
    static float Range(float minInclusive, float maxInclusive);
    static float Value();  // [0, 1]
    static void Seed(unsigned seed);
};

}  // namespace engine
