#include "engine/backend/sdl_gl/SdlGlPlatform.h"

#include <SDL2/SDL.h>
#include "engine/backend/sdl_gl/GlApi.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/core/Log.h"
#include "engine/core/Overlay.h"
#include "engine/render/Renderer.h"

namespace engine {

namespace {

SDL_Window* Win(void* w) {
    return static_cast<SDL_Window*>(w);
}

// Gamepad stick value in -1..1 with a dead zone around the centre.
float StickValue(Sint16 raw) {
    constexpr float DeadZone = 0.2f;
    // Sint16 reaches -32768, which divided by 32767 falls just below -1, hence the clamp.
    float v = static_cast<float>(raw) / 32767.0f;
    v = std::clamp(v, -1.0f, 1.0f);
    if (std::abs(v) < DeadZone) {
        return 0.0f;
    }
    // Rescaling makes the output start at 0 on the edge of the dead zone instead of jumping to
    // 0.2, and still reach 1 at full push. A raw 19660 gives v = 0.6, and (0.6 - 0.2) / 0.8 = 0.5;
    // copysign mirrors this for negative values.
    return (v - std::copysign(DeadZone, v)) / (1.0f - DeadZone);
}

// SDL reads these attributes when the context is created, so each attempt sets profile and version
// again first. On failure out is null and SDL_GetError still holds the reason for the caller.
bool TryContext(SDL_Window* window, bool es, SDL_GLContext& out) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                        es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
    out = SDL_GL_CreateContext(window);
    return out != nullptr;
}

}  // namespace

// A step that fails after the window exists undoes the earlier ones by hand, since a constructor
// that throws never gets its destructor run. A new step needs the same cleanup in the failure
// paths after it.
SdlGlPlatform::SdlGlPlatform(const WindowSettings& settings) {
    // Touch comes as finger events only; no mouse events made up from them.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // Makes Android's back button arrive as an AC_BACK key event, which PollEvents turns into
    // BackDown.
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("SDL video: ") + SDL_GetError());
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        Log::Info("No gamepad support: {}", SDL_GetError());
    }
    // The pixel format is settled with the window, so double buffering and depth size must be
    // requested before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings.Fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    SDL_Window* window =
        SDL_CreateWindow(settings.Title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         settings.Width, settings.Height, flags);
    if (window == nullptr) {
        const std::string error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        throw std::runtime_error("SDL window: " + error);
    }
    _window = window;
    SDL_GLContext context = nullptr;
    bool es = settings.OpenGlEs;
    // The profile asked for in the settings is tried first, then the other one. es ends up naming
    // the profile that worked, and the shader dialect below is picked from it, not from the
    // settings.
    if (!TryContext(window, es, context)) {
        Log::Info("No {} context ({}); trying {}", es ? "OpenGL ES 3.0" : "OpenGL 3.3 core",
                  SDL_GetError(), es ? "OpenGL 3.3 core" : "OpenGL ES 3.0");
        es = !es;
        if (!TryContext(window, es, context)) {
            const std::string error = SDL_GetError();
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
            throw std::runtime_error("OpenGL context: " + error);
        }
    }
    _context = context;
    SDL_GL_MakeCurrent(window, context);
    if (settings.VSync && SDL_GL_SetSwapInterval(1) != 0) {
        Log::Info("No vsync: {}", SDL_GetError());
    }
    // Typed text is delivered only while a text field asks for it.
    SDL_StopTextInput();
    try {
        _renderer = std::make_shared<gl::GlRenderer>(es ? gl::GlslDialect::Es300
                                                        : gl::GlslDialect::Core330);
    } catch (...) {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        throw;
    }
    Log::Info("Renderer: {}", Describe());
}

// reset() drops only this reference, so whoever took RendererPtr() must have let go before this
// point for the renderer to be destroyed while its context exists.
SdlGlPlatform::~SdlGlPlatform() {
    SDL_GL_MakeCurrent(Win(_window), static_cast<SDL_GLContext>(_context));
    // The engine drops its services before the platform; the renderer goes while the
    // context is still there.
    _renderer.reset();
    for (void* pad : _pads) {
        SDL_GameControllerClose(static_cast<SDL_GameController*>(pad));
    }
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(_context));
    SDL_DestroyWindow(Win(_window));
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
}

void SdlGlPlatform::InstallServices(Engine& engine) {
    engine.SetService<IRenderer>(std::static_pointer_cast<IRenderer>(_renderer));
    engine.SetService<IOverlayRenderer>(std::static_pointer_cast<IOverlayRenderer>(_renderer));
}

std::string SdlGlPlatform::Describe() const {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return std::string(version ? version : "?") + ", " + (renderer ? renderer : "?") + ", " +
           SDL_GetCurrentVideoDriver();
}

void SdlGlPlatform::DrawableSize(int& width, int& height) const {
    SDL_GL_GetDrawableSize(Win(_window), &width, &height);
}

// SDL_WINDOW_FULLSCREEN_DESKTOP contains the bit of SDL_WINDOW_FULLSCREEN, so the test is true in
// either fullscreen mode.
bool SdlGlPlatform::IsFullscreen() const {
    return (SDL_GetWindowFlags(Win(_window)) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void SdlGlPlatform::SetFullscreen(bool fullscreen) {
    SDL_SetWindowFullscreen(Win(_window), fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// PollEvents uses _textInput to gate typed text and the space key, so the flag and SDL's own state
// have to change together.
void SdlGlPlatform::StartTextInput() {
    _textInput = true;
    SDL_StartTextInput();
}

void SdlGlPlatform::StopTextInput() {
    _textInput = false;
    SDL_StopTextInput();
}

bool SdlGlPlatform::IsTextInputActive() const {
    return _textInput;
}

std::string SdlGlPlatform::GetClipboardText() const {
    // SDL hands over a buffer that must be released with SDL_free, so the text is copied out
    // first. A null result becomes an empty string.
    char* text = SDL_GetClipboardText();
    std::string out = text != nullptr ? text : "";
    SDL_free(text);
    return out;
}

bool SdlGlPlatform::SetClipboardText(const std::string& utf8) {
    return SDL_SetClipboardText(utf8.c_str()) == 0;
}

// Window coordinates (origin top-left, in window points) to drawable pixels with the
// origin at the bottom-left.
Vec2 SdlGlPlatform::ToPixels(float windowX, float windowY) const {
    // For a 1280x720 window with a 2560x1440 drawable both scales are 2, so (100, 50) becomes
    // (200, 1440 - 100) = (200, 1340). A zero window size falls back to scale 1 instead of
    // dividing by zero.
    int ww = 1, wh = 1, dw = 1, dh = 1;
    SDL_GetWindowSize(Win(_window), &ww, &wh);
    DrawableSize(dw, dh);
    const float sx = ww > 0 ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
    const float sy = wh > 0 ? static_cast<float>(dh) / static_cast<float>(wh) : 1.0f;
    return Vec2(windowX * sx, static_cast<float>(dh) - windowY * sy);
}

// Derives both axes anew from _keys and the stick, so it has to run after the event loop. Opposite
// keys cancel to 0. On a tie the keys win: right held with the stick fully left gives 1.
void SdlGlPlatform::UpdateAxes(InputState& input) const {
    auto held = [this](SDL_Scancode a, SDL_Scancode b) {
        return _keys[static_cast<std::size_t>(a)] || _keys[static_cast<std::size_t>(b)];
    };
    float h = (held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_D) ? 1.0f : 0.0f) -
              (held(SDL_SCANCODE_LEFT, SDL_SCANCODE_A) ? 1.0f : 0.0f);
    float v = (held(SDL_SCANCODE_UP, SDL_SCANCODE_W) ? 1.0f : 0.0f) -
              (held(SDL_SCANCODE_DOWN, SDL_SCANCODE_S) ? 1.0f : 0.0f);
    // The pad counts where it is pushed further than the keys.
    if (std::abs(_padX) > std::abs(h)) {
        h = _padX;
    }
    if (std::abs(_padY) > std::abs(v)) {
        v = _padY;
    }
    input.Horizontal = std::clamp(h, -1.0f, 1.0f);
    input.Vertical = std::clamp(v, -1.0f, 1.0f);
}

void SdlGlPlatform::PollEvents(InputState& input, PlatformEvents& events) {
    // Fingers that ended last frame are gone; the others stand still unless they move.
    std::erase_if(_fingers, [](const Finger& f) {
        return f.Phase == TouchPhase::Ended || f.Phase == TouchPhase::Canceled;
    });
    for (Finger& f : _fingers) {
        f.Phase = TouchPhase::Stationary;
    }
    int dw = 1, dh = 1;
    DrawableSize(dw, dh);

    const bool wasPaused = _paused;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
            case SDL_APP_TERMINATING:
                events.Quit = true;
                break;
            case SDL_APP_WILLENTERBACKGROUND:
            case SDL_APP_DIDENTERBACKGROUND:
                _paused = true;
                break;
            case SDL_APP_DIDENTERFOREGROUND:
                _paused = _minimized;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                    _minimized = true;
                    _paused = true;
                } else if (e.window.event == SDL_WINDOWEVENT_RESTORED ||
                           e.window.event == SDL_WINDOWEVENT_MAXIMIZED ||
                           (e.window.event == SDL_WINDOWEVENT_SHOWN && _minimized)) {
                    _minimized = false;
                    _paused = false;
                } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    events.Quit = true;
                }
                break;
            case SDL_KEYDOWN: {
                const SDL_Scancode sc = e.key.keysym.scancode;
                if (static_cast<std::size_t>(sc) < _keys.size()) {
                    _keys[static_cast<std::size_t>(sc)] = true;
                }
                if (!e.key.repeat && (sc == SDL_SCANCODE_ESCAPE || sc == SDL_SCANCODE_AC_BACK)) {
                    input.BackDown = true;
                }
                if (e.key.keysym.sym == SDLK_AC_BACK && !e.key.repeat) {
                    input.BackDown = true;
                }
                if (sc == SDL_SCANCODE_BACKSPACE) {
                    input.BackspaceDown = true;
                }
                if ((sc == SDL_SCANCODE_V && (e.key.keysym.mod & KMOD_CTRL)) ||
                    (sc == SDL_SCANCODE_INSERT && (e.key.keysym.mod & KMOD_SHIFT))) {
                    input.PasteDown = true;
                }
                if (!e.key.repeat && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)) {
                    input.ReturnDown = true;
                }
                // Focus navigation: arrows repeat while held, the rest do not. Space
                // presses a control only while no text is being typed.
                switch (sc) {
                    case SDL_SCANCODE_UP:
                        input.PressNav(NavKey::Up);
                        break;
                    case SDL_SCANCODE_DOWN:
                        input.PressNav(NavKey::Down);
                        break;
                    case SDL_SCANCODE_LEFT:
                        input.PressNav(NavKey::Left);
                        break;
                    case SDL_SCANCODE_RIGHT:
                        input.PressNav(NavKey::Right);
                        break;
                    case SDL_SCANCODE_TAB:
                        input.PressNav((e.key.keysym.mod & KMOD_SHIFT) ? NavKey::Previous
                                                                       : NavKey::Next);
                        break;
                    case SDL_SCANCODE_RETURN:
                    case SDL_SCANCODE_KP_ENTER:
                        if (!e.key.repeat) {
                            input.PressNav(NavKey::Submit);
                        }
                        break;
                    case SDL_SCANCODE_SPACE:
                        if (!e.key.repeat && !_textInput) {
                            input.PressNav(NavKey::Submit);
                        }
                        break;
                    default:
                        break;
                }
                if (sc == SDL_SCANCODE_F11 && !e.key.repeat) {
                    input.FullscreenToggle = true;
                    SetFullscreen(!IsFullscreen());
                }
                break;
            }
            case SDL_KEYUP: {
                const SDL_Scancode sc = e.key.keysym.scancode;
                if (static_cast<std::size_t>(sc) < _keys.size()) {
                    _keys[static_cast<std::size_t>(sc)] = false;
                }
                break;
            }
            case SDL_TEXTINPUT:
                if (_textInput) {
                    input.TextInput += e.text.text;
                }
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which != SDL_TOUCH_MOUSEID) {
                    _pointer =
                        ToPixels(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) {
                    _mouseDown = e.type == SDL_MOUSEBUTTONDOWN;
                    ++(_mouseDown ? _mousePresses : _mouseReleases);
                    _pointer =
                        ToPixels(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
                }
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                const long long id = static_cast<long long>(e.tfinger.fingerId);
                const Vec2 pos(e.tfinger.x * static_cast<float>(dw),
                               (1.0f - e.tfinger.y) * static_cast<float>(dh));
                auto it = std::find_if(_fingers.begin(), _fingers.end(),
                                       [id](const Finger& f) { return f.Id == id; });
                if (e.type == SDL_FINGERDOWN) {
                    if (it == _fingers.end()) {
                        _fingers.push_back({id, pos, TouchPhase::Began});
                    } else {
                        it->Position = pos;
                        it->Phase = TouchPhase::Began;
                    }
                } else if (it != _fingers.end()) {
                    it->Position = pos;
                    if (e.type == SDL_FINGERUP) {
                        it->Phase = TouchPhase::Ended;
                    } else if (it->Phase != TouchPhase::Began) {
                        it->Phase = TouchPhase::Moved;
                    }
                }
                break;
            }
            case SDL_CONTROLLERDEVICEADDED:
                if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) {
                    _pads.push_back(pad);
                }
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                for (auto it = _pads.begin(); it != _pads.end(); ++it) {
                    auto* pad = static_cast<SDL_GameController*>(*it);
                    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) ==
                        e.cdevice.which) {
                        SDL_GameControllerClose(pad);
                        _pads.erase(it);
                        break;
                    }
                }
                if (_pads.empty()) {
                    _padX = _padY = 0.0f;
                }
                break;
            case SDL_CONTROLLERAXISMOTION:
                if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
                    _padX = StickValue(e.caxis.value);
                } else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                    _padY = -StickValue(e.caxis.value);  // SDL's y grows downward
                }
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP: {
                const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
                switch (e.cbutton.button) {
                    case SDL_CONTROLLER_BUTTON_A:
                        // A presses the focused control; it no longer doubles as a
                        // pointer press at wherever the mouse happens to rest.
                        if (down) {
                            input.PressNav(NavKey::Submit);
                        }
                        break;
                    case SDL_CONTROLLER_BUTTON_B:
                        if (down) {
                            input.BackDown = true;
                        }
                        break;
                    case SDL_CONTROLLER_BUTTON_DPAD_UP:
                        if (down) {
                            input.PressNav(NavKey::Up);
                        }
                        break;
                    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
                        if (down) {
                            input.PressNav(NavKey::Down);
                        }
                        break;
                    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                        if (down) {
                            input.PressNav(NavKey::Left);
                        }
                        break;
                    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
                        if (down) {
                            input.PressNav(NavKey::Right);
                        }
                        break;
                    default:
                        break;
                }
                break;
            }
            default:
                break;
        }
    }
    if (_paused != wasPaused) {
        events.PauseChanged = true;
        events.Paused = _paused;
    }
    if (_quitRequested) {
        events.Quit = true;
    }

    UpdateAxes(input);
    // The left stick moves the focus once each time it is pushed past half way.
    const int stickX = _padX > 0.5f ? 1 : _padX < -0.5f ? -1 : 0;
    const int stickY = _padY > 0.5f ? 1 : _padY < -0.5f ? -1 : 0;
    if (stickX != _stickNavX && stickX != 0) {
        input.PressNav(stickX > 0 ? NavKey::Right : NavKey::Left);
    }
    if (stickY != _stickNavY && stickY != 0) {
        input.PressNav(stickY > 0 ? NavKey::Up : NavKey::Down);
    }
    _stickNavX = stickX;
    _stickNavY = stickY;
    input.Touches.clear();
    bool fingerHeld = false;
    for (const Finger& f : _fingers) {
        input.Touches.push_back({f.Id, f.Position, f.Phase});
        if (f.Phase != TouchPhase::Ended && f.Phase != TouchPhase::Canceled) {
            if (!fingerHeld) {
                _pointer = f.Position;  // the first finger is the pointer
            }
            fingerHeld = true;
        }
    }
    const bool fire = _mouseDown || fingerHeld;
    input.Fire1 = fire;
    input.Fire1Down = (fire && !_lastFire1) || _mousePresses > 0;
    input.Fire1Up = (!fire && _lastFire1) || _mouseReleases > 0;
    _mousePresses = _mouseReleases = 0;
    _lastFire1 = fire;
    input.Pointer = _pointer;
    input.ScreenWidth = dw;
    input.ScreenHeight = dh;
}

// The drawable size is read on every frame, so a resize or fullscreen switch reaches the renderer
// without an event.
void SdlGlPlatform::Render(Scene& scene) {
    int w = 1, h = 1;
    DrawableSize(w, h);
    _renderer->Render(scene, w, h);
    SDL_GL_SwapWindow(Win(_window));
}

SdlGlEngine::SdlGlEngine(const WindowSettings& settings) {
    // The raw pointer is taken before the move, which leaves platform empty. It does not own
    // anything: Platform is valid only while EnginePtr keeps the object alive. Services come last
    // because they are registered on the finished Engine.
    auto platform = std::make_unique<SdlGlPlatform>(settings);
    Platform = platform.get();
    EnginePtr = std::make_unique<Engine>(std::move(platform));
    Platform->InstallServices(*EnginePtr);
}

}  // namespace engine
