#pragma once

// The browser page around the SDL/WebGL platform (the web build's backend):
//   - frames come from the browser's animation frames (RunInBrowser never returns);
//   - the canvas follows the page's size and device pixel ratio (resize, rotation);
//   - a hidden tab is the engine's application pause (one frame is run at once to
//     deliver it, since a hidden page gets no animation frames), and the data folder
//     is saved to IndexedDB then;
//   - text entry focuses a hidden input of the page, so that a phone opens its soft
//     keyboard; Copy and Paste go through the browser's clipboard;
//   - addresses open in a new tab; there is no quitting.
// The page (src/app/web/index.html) mounts IndexedDB on the data folder and loads it
// before main runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/platform/Application.h"
#include "engine/platform/FilePreferenceStore.h"

namespace engine {

class WebPlatform : public IPlatform {
public:
    // Opens the canvas's WebGL 2 context through SDL; throws like SdlGlPlatform.
    explicit WebPlatform(const WindowSettings& settings);
    ~WebPlatform() override;

    void PollEvents(InputState& input, PlatformEvents& events) override;
    void Render(Scene& scene) override { _sdl->Render(scene); }
    void RequestQuit() override {}  // a page is closed by the player, not by itself
    void StartTextInput() override;
    void StopTextInput() override;
    bool IsTextInputActive() const override { return _sdl->IsTextInputActive(); }
    std::string GetClipboardText() const override;
    bool SetClipboardText(const std::string& utf8) override;

    SdlGlPlatform& Sdl() { return *_sdl; }

private:
    void FollowPageSize();

    std::unique_ptr<SdlGlPlatform> _sdl;
    bool _reportedHidden = false;
    int _pageWidth = 0;
    int _pageHeight = 0;
    double _pixelRatio = 0.0;
};

class WebPlatformServices : public IPlatformServices {
public:
    // The browser's first language (emscripten puts it into LANG).
    SystemLanguage GetSystemLanguage() override { return DetectSystemLanguage(); }
    // Opens the address in a new tab; called inside the tap's handling, so the
    // browser lets it through.
    bool OpenURL(const std::string& url) override;
    bool CanQuit() const override { return false; }
};

// The preference file in the page's file system: every flush is followed by a save
// of the data folder to IndexedDB.
class BrowserPreferenceStore : public FilePreferenceStore {
public:
    using FilePreferenceStore::FilePreferenceStore;
    bool Flush() override;
};

// The value of `name` in the page address's query ("?score-host=..."); empty if absent.
std::string PageParameter(const std::string& name);

// Starts saving the page's data folder to IndexedDB (the browser finishes it in the
// background; a save asked for while one runs follows it).
void SaveBrowserFiles();

// A whole engine in the page: canvas opened, services installed.
struct WebEngine {
    explicit WebEngine(const WindowSettings& settings);
    WebPlatform* Platform = nullptr;
    std::unique_ptr<Engine> EnginePtr;
};

// How long the engine's frames took on the main thread (the game's work and the WebGL
// calls; the browser draws afterwards), since the last reset: for the page tests.
struct FrameWork {
    std::uint64_t Frames = 0;
    double LongestMs = 0.0;
    double TotalMs = 0.0;
    std::uint64_t Over16Ms = 0;
    std::uint64_t Over50Ms = 0;
};
FrameWork& MeasuredFrameWork();

// How the browser's animation frames drive the engine.
struct BrowserLoop {
    // Every frame counts as 1/60 s, whatever time passed (a scripted run shows the same
    // moment at the same frame as the desktop's fixed clock); otherwise the time since
    // the last frame.
    bool FixedStep = false;
    // Called after each engine frame has been drawn (a script's screenshots).
    std::function<void()> AfterFrame;
};

// Runs the engine's frames from the browser's animation frames; never returns.
[[noreturn]] void RunInBrowser(Engine& engine, BrowserLoop loop = {});

}  // namespace engine
