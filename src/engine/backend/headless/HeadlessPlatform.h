#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"

namespace engine {

// A platform without window or sound, driven by tests: input is scripted, and
// rendering only counts frames (the renderer and audio services record their own
// draws and sounds).
class HeadlessPlatform : public IPlatform {
public:
    // Held input: stays until changed.
    float Horizontal = 0.0f;
    float Vertical = 0.0f;
    bool Fire1 = false;
    Vec2 Pointer{0.0f};
    std::vector<Touch> Touches;
    int ScreenWidth = 1280;
    int ScreenHeight = 720;

    // One-shot input: delivered with the next polled frame, then cleared.
    void PressBack() { _back = true; }
    void Type(const std::string& utf8) { _text += utf8; }
    void PressBackspace() { _backspace = true; }
    void PressReturn() { _return = true; }
    void PressNav(NavKey key) { _nav |= 1u << static_cast<unsigned>(key); }
    void SendPause(bool paused) {
        _pauseChanged = true;
        _paused = paused;
    }
    void SendQuit() { _quit = true; }

    void PollEvents(InputState& input, PlatformEvents& events) override;
    void Render(Scene& scene) override;
    void RequestQuit() override { QuitRequested = true; }
    void StartTextInput() override { TextInputActive = true; }
    void StopTextInput() override { TextInputActive = false; }
    bool IsTextInputActive() const override { return TextInputActive; }
    std::string GetClipboardText() const override { return Clipboard; }
    bool SetClipboardText(const std::string& utf8) override {
        Clipboard = utf8;
        return true;
    }
    void PressPaste() { _paste = true; }
    std::string Clipboard;

    // Called at every render step (the headless renderer records the frame here).
    std::function<void(Scene&)> OnRender;
    bool TextInputActive = false;

    std::uint64_t RenderedFrames = 0;
    bool QuitRequested = false;

private:
    bool _back = false;
    bool _backspace = false;
    bool _return = false;
    bool _paste = false;
    std::uint32_t _nav = 0;
    std::string _text;
    bool _pauseChanged = false;
    bool _paused = false;
    bool _quit = false;
    bool _lastFire1 = false;
};

// An engine on the headless platform, stepped frame by frame with a fixed frame time.
class HeadlessEngine {
public:
    HeadlessEngine();
    explicit HeadlessEngine(float frameTime);

    Engine& GetEngine() { return _engine; }
    Scene& GetScene() { return _engine.GetScene(); }
    HeadlessPlatform& Platform() { return *_platform; }

    void Step(int frames = 1);
    void StepSeconds(float seconds);
    float FrameTime = 1.0f / 60.0f;

private:
    HeadlessPlatform* _platform;
    Engine _engine;
};

}  // namespace engine
