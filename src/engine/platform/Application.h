#pragma once

// Calls on the device the game runs on: its language, opening an address in the
// system browser, quitting.
//
//   Application::OpenURL("https://example.org/game");
//   if (Application::GetSystemLanguage() == SystemLanguage::Russian) { ... }
//   Application::Quit();

#include <string>

#include "engine/platform/SystemLanguage.h"

namespace engine {

// Implemented by the backends; registered with Engine::SetService<IPlatformServices>.
class IPlatformServices {
public:
    virtual ~IPlatformServices() = default;
    virtual SystemLanguage GetSystemLanguage() = 0;
    // Opens an http or https address; false when it was refused or could not start.
    virtual bool OpenURL(const std::string& url) = 0;
    // False where the application cannot end itself (a browser page: the player closes
    // the tab); the menus then offer no way to quit.
    virtual bool CanQuit() const { return true; }
};

// The desktop implementation: the language from the locale environment, addresses
// opened with xdg-open (started directly, without a shell).
class DesktopPlatformServices : public IPlatformServices {
public:
    SystemLanguage GetSystemLanguage() override;
    bool OpenURL(const std::string& url) override;
};

// True for an address that may be handed to the browser: "http://" or "https://"
// (scheme in any case), a host, and no spaces or control characters.
bool IsOpenableUrl(const std::string& url);

// Starts `program` (looked up on PATH) with `url` as its one argument, without a
// shell, and reaps it in the background. False when the address is refused or the
// program could not be started.
bool SpawnUrlOpener(const std::string& program, const std::string& url);

// Front end for game code. Uses the IPlatformServices of the current engine; with
// none registered the language comes from the locale environment and OpenURL only
// logs the address (so tests never start a browser).
class Application {
public:
    // Once at start: a write to a connection the peer has closed (a score server that
    // refuses a request early, or goes away) fails the request instead of ending the
    // program with SIGPIPE.
    static void IgnoreBrokenPipes();
    static SystemLanguage GetSystemLanguage();
    static bool OpenURL(const std::string& url);
    // Ends the application after the current frame (OnApplicationQuit reaches every
    // component first).
    static void Quit();
    // Whether Quit means anything here (the platform services say; true without them).
    static bool CanQuit();
    // The system clipboard (a field pastes it with Ctrl+V); false when it could not be
    // set or there is no engine.
    static bool SetClipboardText(const std::string& utf8);
    static std::string GetClipboardText();
};

}  // namespace engine
