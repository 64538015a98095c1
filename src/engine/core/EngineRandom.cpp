/*
 * Draws presentation randomness from one generator shared by the whole process, seeded from the
 * system until Seed is called.
 */
#include "engine/core/EngineRandom.h"

#include <random>

namespace engine {

namespace {
std::mt19937& Generator() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}
}  // namespace

int EngineRandom::Range(int minInclusive, int maxExclusive) {
    if (maxExclusive <= minInclusive) {
        return minInclusive;
    }
    // The distribution includes both ends, hence the minus one: Range(0, 3) yields 0, 1 or 2. The
    // check above keeps the subtraction from overflowing.
    std::uniform_int_distribution<int> d(minInclusive, maxExclusive - 1);
    return d(Generator());
}

float EngineRandom::Range(float minInclusive, float maxInclusive) {
    if (maxInclusive <= minInclusive) {
        return minInclusive;
    }
    std::uniform_real_distribution<float> d(minInclusive, maxInclusive);
    return d(Generator());
}

float EngineRandom::Value() {
    return Range(0.0f, 1.0f);
}

void EngineRandom::Seed(unsigned seed) {
    Generator().seed(seed);
}

}  // namespace engine
