#include "engine/core/Engine.h"

#include <chrono>

#include "engine/core/Jobs.h"

namespace engine {

namespace {
// Per thread, so that tools can run one headless engine on each of several threads.
thread_local Engine* g_current = nullptr;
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
    _time.Advance(realDelta);

    _input.BeginFrame();
    PlatformEvents events;
    _platform->PollEvents(_input, events);
    if (_inputFilter) {
        _inputFilter(_input, _time.FrameCount);
    }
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
    if constexpr (!JobSystem::ThreadsAvailable) {
        // No worker threads: the background work of this frame runs now, within budget.
        JobSystem::Instance().RunQueued(JobSystem::InlineBudgetSeconds);
    }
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

}  // namespace engine
