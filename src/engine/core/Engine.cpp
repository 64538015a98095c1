/*
 * Drives one game frame by frame: the clock advances, input is refreshed, component code and
 * routines run, then the scene is drawn and destroyed objects are freed. Frame takes the elapsed
 * time from its caller, while Run measures it and loops until Quit or a frame limit. The static
 * Time, Input and Screen calls hold no state of their own: they read the engine current on the
 * calling thread, and give zeros or default input when there is none.
 */
#include "engine/core/Engine.h"

#include <chrono>

namespace engine {

namespace {
// Per thread, so that tools can run one headless engine on each of several threads.
thread_local Engine* g_current = nullptr;
const InputState g_emptyInput;
const std::vector<Touch> g_noTouches;
}  // namespace

Engine::Engine(std::unique_ptr<IPlatform> platform)
    : _platform(std::move(platform)), _scene(std::make_unique<Scene>()), _previous(g_current) {
    g_current = this;
}

Engine::~Engine() {
    // The scene goes first, while Time and Input still answer for it.
    _scene.reset();
    _services.clear();
    _platform.reset();
    // Engines nest: with A made and then B, destroying B makes A current again. Destroying an
    // engine that is not current leaves the pointer alone.
    if (g_current == this) {
        g_current = _previous;
    }
}

Engine* Engine::Current() {
    return g_current;
}

void Engine::Frame(float realDelta) {
    // The clock moves first, so the input filter and component code see this frame's number and
    // delta.
    _time.Advance(realDelta);

    _input.BeginFrame();
    PlatformEvents events;
    _platform->PollEvents(_input, events);
    if (_inputFilter) {
        _inputFilter(_input, _time.FrameCount);
    }
    // A repeated report of the same state is dropped, so components hear only real changes.
    // Pausing does not skip the steps below.
    if (events.PauseChanged && events.Paused != _paused) {
        _paused = events.Paused;
        _scene->NotifyPause(_paused);
    }
    if (events.Quit) {
        Quit();
    }

    _scene->Routines().BeginFrame(_time.FrameCount, _time.GameTime);
    _scene->RunStartAndUpdate();
    _scene->Routines().ResumeFrame(_time.FrameCount, _time.GameTime);
    _scene->RunLateUpdate();
    _platform->Render(*_scene);
    _scene->Routines().ResumeEndOfFrame(_time.FrameCount);
    _scene->FreeDestroyed();
}

void Engine::Run(std::uint64_t maxFrames) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    std::uint64_t frames = 0;
    while (!_quit && (maxFrames == 0 || frames < maxFrames)) {
        const auto now = Clock::now();
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        // Almost no time has passed since `last` was set, so the first frame gets a nominal
        // sixtieth of a second instead.
        if (frames == 0) {
            dt = 1.0f / 60.0f;
        }
        Frame(dt);
        ++frames;
    }
}

void Engine::Quit() {
    _quit = true;
    if (!_quitNotified) {
        // Set before notifying, so a component that calls Quit from its quit handler does not
        // start a second round.
        _quitNotified = true;
        _scene->NotifyQuit();
        _platform->RequestQuit();
    }
}

// ---- Time ---------------------------------------------------------------------------

void TimeState::Advance(float realDelta) {
    // The test is negated so that NaN, which fails every such comparison, becomes 0 just as a
    // negative delta does.
    if (!(realDelta >= 0.0f)) {
        realDelta = 0.0f;
    }
    // A longer delta is cut off here, so game time falls behind real time after a stall. The
    // smoothed value moves a fifth of the way each frame: from 0.010, two frames of 0.020 give
    // 0.012 and then 0.0136.
    DeltaTime = realDelta > MaximumDeltaTime ? MaximumDeltaTime : realDelta;
    // Exponential smoothing that follows a steady frame rate within a few frames.
    SmoothDeltaTime = FrameCount == 0 ? DeltaTime : SmoothDeltaTime * 0.8f + DeltaTime * 0.2f;
    // FrameCount still counts the earlier frames only, so the first frame adds nothing to
    // GameTime.
    if (FrameCount > 0) {
        GameTime += DeltaTime;
    }
    ++FrameCount;
}

float Time::deltaTime() {
    return g_current ? g_current->GetTime().DeltaTime : 0.0f;
}
float Time::smoothDeltaTime() {
    return g_current ? g_current->GetTime().SmoothDeltaTime : 0.0f;
}
float Time::time() {
    // Past 16384 seconds neighbouring floats are about 2 ms apart; timeAsDouble keeps the full
    // precision.
    return g_current ? static_cast<float>(g_current->GetTime().GameTime) : 0.0f;
}
double Time::timeAsDouble() {
    return g_current ? g_current->GetTime().GameTime : 0.0;
}
std::uint64_t Time::frameCount() {
    return g_current ? g_current->GetTime().FrameCount : 0;
}

// ---- Input --------------------------------------------------------------------------

void InputState::BeginFrame() {
    Fire1Down = false;
    Fire1Up = false;
    BackDown = false;
    BackspaceDown = false;
    ReturnDown = false;
    PasteDown = false;
    FullscreenToggle = false;
    NavDown = 0;
    TextInput.clear();
}

const InputState& Input::State() {
    return g_current ? g_current->GetInput() : g_emptyInput;
}

float Input::GetAxis(const std::string& name) {
    if (name == "Horizontal") {
        return State().Horizontal;
    }
    if (name == "Vertical") {
        return State().Vertical;
    }
    return 0.0f;
}

bool Input::GetButton(const std::string& name) {
    return name == "Fire1" && State().Fire1;
}
bool Input::GetButtonDown(const std::string& name) {
    return name == "Fire1" && State().Fire1Down;
}
bool Input::GetButtonUp(const std::string& name) {
    return name == "Fire1" && State().Fire1Up;
}
Vec2 Input::MousePosition() {
    return State().Pointer;
}
bool Input::BackKeyDown() {
    return State().BackDown;
}
bool Input::NavDown(NavKey key) {
    return State().NavPressed(key);
}
const std::vector<Touch>& Input::Touches() {
    return g_current ? State().Touches : g_noTouches;
}

int Screen::Width() {
    return Input::State().ScreenWidth;
}
int Screen::Height() {
    return Input::State().ScreenHeight;
}

}  // namespace engine
