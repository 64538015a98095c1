#pragma once

#include <cstdint>

namespace engine {

// Frame timing of a scene.
struct TimeState {
    float DeltaTime = 0.0f;        // this frame's time (real, capped at MaximumDeltaTime)
    float SmoothDeltaTime = 0.0f;  // a smoothed frame time
    double GameTime = 0.0;         // game clock in seconds at the start of this frame
    std::uint64_t FrameCount = 0;  // frames begun so far

    // A longer frame (a debugger stop, a phone waking up) counts as this long.
    static constexpr float MaximumDeltaTime = 1.0f / 3.0f;

    void Advance(float realDelta);
};

// Timing of the running scene, for game code.
class Time {
public:
    static float deltaTime();
    static float smoothDeltaTime();
    static float time();
    static double timeAsDouble();
    static std::uint64_t frameCount();
};

}  // namespace engine
