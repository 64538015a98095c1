#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"

namespace engine {

namespace gl {
class GlRenderer;
}

struct WindowSettings {
    std::string Title = "Throng";
    int Width = 1280;
    int Height = 720;
    bool Fullscreen = false;
    bool VSync = true;
    // Ask for an OpenGL ES 3.0 context instead of OpenGL 3.3 core.
    bool OpenGlEs = false;
};

// The real platform: an SDL2 window with an OpenGL 3.3 core context (OpenGL ES 3.0
// where core is not to be had), keyboard, mouse, touch and gamepad input, pause and
// quit notifications, and the OpenGL renderer. Runs under SDL_VIDEODRIVER=offscreen
// without a display.
class SdlGlPlatform : public IPlatform {
public:
    // Opens the window; throws std::runtime_error when SDL or OpenGL cannot start.
    explicit SdlGlPlatform(const WindowSettings& settings = {});
    ~SdlGlPlatform() override;
    SdlGlPlatform(const SdlGlPlatform&) = delete;
    SdlGlPlatform& operator=(const SdlGlPlatform&) = delete;

    // Registers the renderer as the IRenderer and IOverlayRenderer services.
    void InstallServices(Engine& engine);

    void PollEvents(InputState& input, PlatformEvents& events) override;
    void Render(Scene& scene) override;
    void RequestQuit() override { _quitRequested = true; }
    void StartTextInput() override;
    void StopTextInput() override;
    bool IsTextInputActive() const override;
    std::string GetClipboardText() const override;
    bool SetClipboardText(const std::string& utf8) override;

    gl::GlRenderer& Renderer() { return *_renderer; }
    std::shared_ptr<gl::GlRenderer> RendererPtr() { return _renderer; }
    // Drawable size in pixels (larger than the window size on high-DPI screens).
    void DrawableSize(int& width, int& height) const;
    bool IsFullscreen() const;
    void SetFullscreen(bool fullscreen);
    // Version and renderer strings of the context.
    std::string Describe() const;
    bool QuitRequested() const { return _quitRequested; }

private:
    struct Finger {
        long long Id;
        Vec2 Position;
        TouchPhase Phase;
    };
    Vec2 ToPixels(float windowX, float windowY) const;
    void UpdateAxes(InputState& input) const;

    void* _window = nullptr;   // SDL_Window
    void* _context = nullptr;  // SDL_GLContext
    std::shared_ptr<gl::GlRenderer> _renderer;
    std::vector<void*> _pads;  // SDL_GameController
    std::array<bool, 512> _keys{};
    bool _mouseDown = false;
    // Left-button presses and releases among this frame's events: a quick click can
    // press and release before one frame, and must still read as a press and a release.
    int _mousePresses = 0, _mouseReleases = 0;
    int _stickNavX = 0, _stickNavY = 0;  // where the left stick last moved the focus
    float _padX = 0.0f, _padY = 0.0f;
    bool _lastFire1 = false;
    Vec2 _pointer{0.0f};
    std::vector<Finger> _fingers;
    bool _paused = false;
    bool _minimized = false;
    bool _quitRequested = false;
    bool _textInput = false;
};

// A whole engine on the real platform: window opened, services installed.
struct SdlGlEngine {
    explicit SdlGlEngine(const WindowSettings& settings = {});
    SdlGlPlatform* Platform = nullptr;
    std::unique_ptr<Engine> EnginePtr;
};

}  // namespace engine
