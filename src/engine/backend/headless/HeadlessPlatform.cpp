/*
 * Feeds scripted input to the engine and steps it by a fixed frame time. PollEvents copies held
 * values, hands over one-shot values and resets them, and derives the button edges from the
 * previous poll. StepSeconds turns a duration into whole frames for Step.
 */
#include "engine/backend/headless/HeadlessPlatform.h"

#include <cmath>

namespace engine {

void HeadlessPlatform::PollEvents(InputState& input, PlatformEvents& events) {
    input.Horizontal = Horizontal;
    input.Vertical = Vertical;
    input.Fire1 = Fire1;
    // Both edges must be taken before _lastFire1 is updated: a button held for three polls gives
    // Down on the first only.
    input.Fire1Down = Fire1 && !_lastFire1;
    input.Fire1Up = !Fire1 && _lastFire1;
    _lastFire1 = Fire1;
    input.Pointer = Pointer;
    input.Touches = Touches;
    input.ScreenWidth = ScreenWidth;
    input.ScreenHeight = ScreenHeight;
    input.BackDown = _back;
    input.BackspaceDown = _backspace;
    input.ReturnDown = _return;
    input.PasteDown = _paste;
    input.TextInput = _text;
    input.NavDown = _nav;
    _nav = 0;
    _back = _backspace = _return = _paste = false;
    _text.clear();

    events.Quit = _quit;
    events.PauseChanged = _pauseChanged;
    events.Paused = _paused;
    _quit = false;
    _pauseChanged = false;
}

void HeadlessPlatform::Render(Scene& scene) {
    ++RenderedFrames;
    if (OnRender) {
        OnRender(scene);
    }
}

namespace {
std::unique_ptr<HeadlessPlatform> MakePlatform(HeadlessPlatform*& out) {
    auto p = std::make_unique<HeadlessPlatform>();
    out = p.get();
    return p;
}
}  // namespace

// MakePlatform sets _platform while _engine is being built; _platform has no initialiser that
// could overwrite it.
HeadlessEngine::HeadlessEngine() : _engine(MakePlatform(_platform)) {}

HeadlessEngine::HeadlessEngine(float frameTime)
    : FrameTime(frameTime), _engine(MakePlatform(_platform)) {}

void HeadlessEngine::Step(int frames) {
    for (int i = 0; i < frames; ++i) {
        _engine.Frame(FrameTime);
    }
}

void HeadlessEngine::StepSeconds(float seconds) {
    // Rounds up, less a small margin for float error: at 1/60, 0.5 s gives ceil(29.9999) = 30
    // frames.
    const int frames = static_cast<int>(std::ceil(seconds / FrameTime - 1e-4f));
    Step(frames);
}

}  // namespace engine
