#include "engine/platform/Application.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

extern char** environ;

namespace engine {

namespace {

// Only the characters of s are lowered, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (s.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsOpenableUrl(const std::string& url) {
    std::size_t rest = 0;
    if (StartsWithNoCase(url, "https://")) {
        rest = 8;
    } else if (StartsWithNoCase(url, "http://")) {
        rest = 7;
    } else {
        return false;
    }
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') {
        return false;  // no host
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool SpawnUrlOpener(const std::string& program, const std::string& url) {
    if (!IsOpenableUrl(url)) {
        Log::Error("Refused to open address: {}", url);
        return false;
    }
    // argv needs writable char pointers, which the const parameters cannot give, hence the copies.
    std::string programArg = program;
    std::string urlArg = url;
    char* argv[] = {programArg.data(), urlArg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns its error code instead of setting errno, so rc is what strerror gets.
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        Log::Error("Could not start {}: {}", program, std::strerror(rc));
        return false;
    }
    // The opener hands the address to the browser and exits; wait for it so that it
    // does not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR tries again; any other result ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // True means the opener was started; its exit status is not looked at.
    return true;
}

SystemLanguage DesktopPlatformServices::GetSystemLanguage() {
    return DetectSystemLanguage();
}

bool DesktopPlatformServices::OpenURL(const std::string& url) {
    return SpawnUrlOpener("xdg-open", url);
}

SystemLanguage Application::GetSystemLanguage() {
    Engine* engine = Engine::Current();
    if (auto* services = engine ? engine->GetService<IPlatformServices>() : nullptr) {
        return services->GetSystemLanguage();
    }
    return DetectSystemLanguage();
}

bool Application::OpenURL(const std::string& url) {
    Engine* engine = Engine::Current();
    if (auto* services = engine ? engine->GetService<IPlatformServices>() : nullptr) {
        return services->OpenURL(url);
    }
    Log::Info("Open address (no platform services): {}", url);
    return false;
}

bool Application::SetClipboardText(const std::string& utf8) {
    Engine* engine = Engine::Current();
    return engine != nullptr && engine->Platform().SetClipboardText(utf8);
}

std::string Application::GetClipboardText() {
    Engine* engine = Engine::Current();
    return engine != nullptr ? engine->Platform().GetClipboardText() : std::string();
}

void Application::IgnoreBrokenPipes() {
#if defined(SIGPIPE)
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

bool Application::CanQuit() {
    Engine* engine = Engine::Current();
    const auto* services = engine ? engine->GetService<IPlatformServices>() : nullptr;
    return services == nullptr || services->CanQuit();
}

void Application::Quit() {
    if (Engine* engine = Engine::Current()) {
        engine->Quit();
    }
}

}  // namespace engine
