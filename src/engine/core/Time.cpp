#include "engine/core/Time.h"

#include "engine/core/Engine.h"

namespace engine {

void TimeState::Advance(float realDelta) {
    if (!(realDelta >= 0.0f)) {
        realDelta = 0.0f;
    }
    DeltaTime = realDelta > MaximumDeltaTime ? MaximumDeltaTime : realDelta;
    // Exponential smoothing that follows a steady frame rate within a few frames.
    SmoothDeltaTime = FrameCount == 0 ? DeltaTime : SmoothDeltaTime * 0.8f + DeltaTime * 0.2f;
    if (FrameCount > 0) {
        GameTime += DeltaTime;
    }
    ++FrameCount;
}

namespace {
// The running engine's timing; all zero when none runs.
const TimeState& Current() {
    static const TimeState none;
    const Engine* e = Engine::Current();
    return e != nullptr ? e->GetTime() : none;
}
}  // namespace

float Time::deltaTime() {
    return Current().DeltaTime;
}
float Time::smoothDeltaTime() {
    return Current().SmoothDeltaTime;
}
float Time::time() {
    return static_cast<float>(Current().GameTime);
}
double Time::timeAsDouble() {
    return Current().GameTime;
}
std::uint64_t Time::frameCount() {
    return Current().FrameCount;
}

}  // namespace engine
