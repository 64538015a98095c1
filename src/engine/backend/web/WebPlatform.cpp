#include "engine/backend/web/WebPlatform.h"

#include <SDL2/SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/core/Log.h"

namespace engine {

namespace {

// ---- The page's side ------------------------------------------------------------------

// clang-format off
EM_JS(int, throng_page_hidden, (), { return document.hidden ? 1 : 0; });
EM_JS(int, throng_page_width, (), { return window.innerWidth | 0; });
EM_JS(int, throng_page_height, (), { return window.innerHeight | 0; });
EM_JS(double, throng_page_ratio, (), { return window.devicePixelRatio || 1; });

EM_JS(void, throng_open_tab, (const char* url), {
    const w = window.open(UTF8ToString(url), "_blank", "noopener");
    if (w) w.opener = null;
});

// The hidden input that opens the soft keyboard. Text that a keypress brought is
// already delivered by SDL's key handling; the rest (soft keyboards send no
// keypress) is queued for the next frame.
EM_JS(void, throng_text_focus, (int on), {
    let field = document.getElementById("throng-text");
    if (!field) {
        field = document.createElement("input");
        field.id = "throng-text";
        field.type = "text";
        field.autocomplete = "off";
        field.setAttribute("autocapitalize", "off");
        field.style.cssText = "position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;border:0;padding:0;font-size:16px";
        document.body.appendChild(field);
        Module.throngTextQueue = "";
        let sawKeypress = false;
        field.addEventListener("keypress", () => { sawKeypress = true; });
        field.addEventListener("input", (e) => {
            if (!sawKeypress && typeof e.data === "string") Module.throngTextQueue += e.data;
            sawKeypress = false;
            field.value = "";
        });
    }
    if (on) field.focus({preventScroll: true}); else field.blur();
});
EM_JS(char*, throng_text_take, (), {
    const text = Module.throngTextQueue || "";
    Module.throngTextQueue = "";
    return text.length ? stringToNewUTF8(text) : 0;
});

// The clipboard: writes go to the browser at once; reads are asynchronous there, so a
// read answers with what was last copied or pasted and asks the browser for newer.
EM_JS(void, throng_clipboard_write, (const char* text), {
    const s = UTF8ToString(text);
    Module.throngClipboard = s;
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(s).catch(() => {});
});
EM_JS(char*, throng_clipboard_read, (), {
    if (!Module.throngClipboardListening) {
        Module.throngClipboardListening = true;
        document.addEventListener("paste", (e) => {
            Module.throngClipboard = (e.clipboardData || window.clipboardData).getData("text") || "";
        });
    }
    if (navigator.clipboard && navigator.clipboard.readText) {
        navigator.clipboard.readText().then((t) => { Module.throngClipboard = t; }).catch(() => {});
    }
    const s = Module.throngClipboard || "";
    return s.length ? stringToNewUTF8(s) : 0;
});

// IndexedDB: one save at a time; one asked for meanwhile runs after it.
EM_JS(void, throng_save_files, (), {
    if (typeof FS === "undefined" || !FS.syncfs) return;
    if (Module.throngSaving) { Module.throngSaveAgain = true; return; }
    Module.throngSaving = true;
    const run = () => FS.syncfs(false, (err) => {
        if (err) console.error("IndexedDB save failed", err);
        if (Module.throngSaveAgain) { Module.throngSaveAgain = false; run(); }
        else Module.throngSaving = false;
    });
    run();
});
EM_JS(char*, throng_page_parameter, (const char* name), {
    const v = new URLSearchParams(window.location.search).get(UTF8ToString(name));
    return v ? stringToNewUTF8(v) : 0;
});
// clang-format on

std::string TakeString(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string s(text);
    free(text);
    return s;
}

Engine* g_engine = nullptr;
BrowserLoop g_loop;
auto g_lastFrame = std::chrono::steady_clock::now();

FrameWork g_work;

void Frame() {
    const auto now = std::chrono::steady_clock::now();
    const float dt = std::chrono::duration<float>(now - g_lastFrame).count();
    g_lastFrame = now;
    // A long gap (a background tab, a debugger) counts as one ordinary frame.
    g_engine->Frame(!g_loop.FixedStep && dt > 0.0f && dt < 0.25f ? dt : 1.0f / 60.0f);
    if (g_loop.AfterFrame) {
        g_loop.AfterFrame();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
    ++g_work.Frames;
    g_work.TotalMs += ms;
    g_work.LongestMs = std::max(g_work.LongestMs, ms);
    g_work.Over16Ms += ms > 16.0 ? 1 : 0;
    g_work.Over50Ms += ms > 50.0 ? 1 : 0;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
    if (g_engine != nullptr && e->hidden) {
        // No animation frames reach a hidden page: this frame delivers the pause (the
        // game flushes its preferences, a co-op game leaves), then the files are saved.
        Frame();
        SaveBrowserFiles();
    }
    return EM_FALSE;
}

}  // namespace

// ---- Platform ---------------------------------------------------------------------------

WebPlatform::WebPlatform(const WindowSettings& settings) {
    WindowSettings s = settings;
    s.OpenGlEs = true;  // WebGL 2
    s.Width = throng_page_width();
    s.Height = throng_page_height();
    _sdl = std::make_unique<SdlGlPlatform>(s);
    _pageWidth = s.Width;
    _pageHeight = s.Height;
    _pixelRatio = throng_page_ratio();
}

WebPlatform::~WebPlatform() = default;

void WebPlatform::FollowPageSize() {
    const int w = throng_page_width();
    const int h = throng_page_height();
    const double ratio = throng_page_ratio();
    if (w == _pageWidth && h == _pageHeight && ratio == _pixelRatio) {
        return;
    }
    _pageWidth = w;
    _pageHeight = h;
    _pixelRatio = ratio;
    if (SDL_Window* window = SDL_GL_GetCurrentWindow()) {
        // SDL sizes the canvas's drawing buffer by the pixel ratio (high-DPI window).
        SDL_SetWindowSize(window, w, h);
    }
}

void WebPlatform::PollEvents(InputState& input, PlatformEvents& events) {
    FollowPageSize();
    _sdl->PollEvents(input, events);
    input.TextInput += TakeString(throng_text_take());
    const bool hidden = throng_page_hidden() != 0;
    if (hidden != _reportedHidden) {
        _reportedHidden = hidden;
        events.PauseChanged = true;
        events.Paused = hidden;
    }
    events.Quit = false;  // nothing closes a page from inside
}

void WebPlatform::StartTextInput() {
    _sdl->StartTextInput();
    throng_text_focus(1);
}

void WebPlatform::StopTextInput() {
    _sdl->StopTextInput();
    throng_text_focus(0);
}

std::string WebPlatform::GetClipboardText() const {
    return TakeString(throng_clipboard_read());
}

bool WebPlatform::SetClipboardText(const std::string& utf8) {
    throng_clipboard_write(utf8.c_str());
    return true;
}

// ---- Services ---------------------------------------------------------------------------

bool WebPlatformServices::OpenURL(const std::string& url) {
    if (!IsOpenableUrl(url)) {
        Log::Error("Refused to open address: {}", url);
        return false;
    }
    throng_open_tab(url.c_str());
    return true;
}

bool BrowserPreferenceStore::Flush() {
    const bool ok = FilePreferenceStore::Flush();
    SaveBrowserFiles();
    return ok;
}

std::string PageParameter(const std::string& name) {
    return TakeString(throng_page_parameter(name.c_str()));
}

void SaveBrowserFiles() {
    throng_save_files();
}

WebEngine::WebEngine(const WindowSettings& settings) {
    auto platform = std::make_unique<WebPlatform>(settings);
    Platform = platform.get();
    EnginePtr = std::make_unique<Engine>(std::move(platform));
    Platform->Sdl().InstallServices(*EnginePtr);
}

FrameWork& MeasuredFrameWork() {
    return g_work;
}

void RunInBrowser(Engine& engine, BrowserLoop loop) {
    g_engine = &engine;
    g_loop = std::move(loop);
    g_lastFrame = std::chrono::steady_clock::now();
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, OnVisibility);
    // 0: the browser's animation frame rate; 1: never returns (the stack unwinds).
    emscripten_set_main_loop(Frame, 0, 1);
    __builtin_unreachable();
}

}  // namespace engine
