#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "engine/core/Input.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"

namespace engine {

// What the platform reports besides input.
struct PlatformEvents {
    bool Quit = false;
    bool PauseChanged = false;
    bool Paused = false;
};

// The backend under the engine: window and input, drawing, sound. `sdl_gl` is the
// real one; `headless` runs without window or sound and records what was asked.
class IPlatform {
public:
    virtual ~IPlatform() = default;
    // Step 1 of a frame: fill this frame's input and report pause and quit.
    virtual void PollEvents(InputState& input, PlatformEvents& events) = 0;
    // Step 5: draw the scene.
    virtual void Render(Scene& scene) = 0;
    // Asks the platform to end the application (the window closes).
    virtual void RequestQuit() {}
    // Text entry: while active, typed text arrives in InputState::TextInput (and a
    // touch device shows its on-screen keyboard).
    virtual void StartTextInput() {}
    virtual void StopTextInput() {}
    virtual bool IsTextInputActive() const { return false; }
    // The system clipboard's text (empty when it holds none); false when it could not
    // be set.
    virtual std::string GetClipboardText() const { return {}; }
    virtual bool SetClipboardText(const std::string& /*utf8*/) { return false; }
};

// One running game: a scene, its clock and input, and the platform under it. The
// engine made last is the current one, which Time, Input and Screen read.
class Engine {
public:
    explicit Engine(std::unique_ptr<IPlatform> platform);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* Current();

    Scene& GetScene() { return *_scene; }
    IPlatform& Platform() { return *_platform; }
    const TimeState& GetTime() const { return _time; }
    const InputState& GetInput() const { return _input; }
    bool IsPaused() const { return _paused; }

    // Runs one whole frame, `realDelta` seconds after the previous one:
    //  1 poll platform events (input, pause, quit)
    //  2 Start of new components, then Update of every active component
    //  3 routines waiting for the next frame or whose seconds have passed
    //  4 LateUpdate of every active component
    //  5 render
    //  6 routines waiting for the end of the frame
    //  7 free what was destroyed during the frame
    void Frame(float realDelta);

    // Runs frames in real time until the platform or the game asks to quit, or
    // until `maxFrames` frames have run (0: no limit).
    void Run(std::uint64_t maxFrames = 0);

    // Ends the application: OnApplicationQuit reaches every component once, and
    // Run returns after the current frame.
    void Quit();
    bool QuitRequested() const { return _quit; }

    // Called right after the platform filled a frame's input, with the frame's number
    // (1 for the first frame): scripted runs replace or add input here, on any backend.
    using InputFilter = std::function<void(InputState&, std::uint64_t frame)>;
    void SetInputFilter(InputFilter filter) { _inputFilter = std::move(filter); }

    // Engine services (renderer, audio, preference store, ...) by interface type. The
    // platform registers its implementations; game code reaches them through the
    // services' own static front ends.
    template <class T>
    void SetService(std::shared_ptr<T> service) {
        _services[std::type_index(typeid(T))] = std::move(service);
    }
    template <class T>
    T* GetService() const {
        auto it = _services.find(std::type_index(typeid(T)));
        return it == _services.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> _services;
    std::unique_ptr<IPlatform> _platform;
    std::unique_ptr<Scene> _scene;
    TimeState _time;
    InputState _input;
    InputFilter _inputFilter;
    bool _quit = false;
    bool _quitNotified = false;
    bool _paused = false;
    Engine* _previous = nullptr;
};

}  // namespace engine
