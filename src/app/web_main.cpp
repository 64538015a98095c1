// throng in the browser: the game scene on the web backend. The page (web/index.html)
// has mounted IndexedDB on the data folder and loaded it before this runs; the data
// files and the font are in the page's preloaded package.
//
// Page parameters: ?score-host=HOST (the leaderboard server: host, host:port or an
// https URL), ?gateway=ws://HOST:PORT/PATH or wss://... (the co-op gateway; a page
// cannot reach a relay itself), ?relays=HOST:PORT,... (the relays the gateway is asked
// for, ordered by shard), ?autopilot=1 (steers by itself; nothing saved), ?start-units=N,
// ?script=TEXT (the lines of a `throng --script` file, run the same way: every frame counts
// as 1/60 s; a screenshot's plain file name NAME is written to /tmp/NAME of the page's
// file system). A link can carry a script, so a scripted run acts for nobody: nothing
// is saved and nothing is posted, and no screenshot lands outside /tmp.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "content/GameScene.h"
#include "engine/backend/sdl_gl/SdlMixerAudio.h"
#include "engine/backend/web/WebPlatform.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/platform/FilePreferenceStore.h"
#include "engine/render/Renderer.h"
#include "net/GatewayFraming.h"
#include "net/RelayShards.h"
#include "scores/ScoreClient.h"
#include "ui/ScriptRunner.h"

namespace {

// A screenshot name of a page's script: a plain file name, nothing that leads out of
// /tmp (the data folder beside it is the player's and goes to IndexedDB).
bool PlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

engine::Engine* g_engine = nullptr;
std::unique_ptr<ScriptRunner> g_script;
bool g_scriptEnded = false;
}  // namespace

// For the browser tests (tests/web): where a tap presses the named button now, in the
// drawing buffer's pixels; false when no such button can be pressed.
extern "C" __attribute__((used, visibility("default"))) int throng_click_point(const char* name,
                                                                               float* xy) {
    if (g_engine == nullptr) {
        return 0;
    }
    const auto p = ScriptRunner::ClickPoint(*g_engine, name);
    if (!p) {
        return 0;
    }
    xy[0] = p->x;
    xy[1] = p->y;
    return 1;
}

// For the browser tests: the engine's frame work since the last call (frames, longest
// ms, mean ms, frames over 16 ms, frames over 50 ms); the count starts again.
extern "C" __attribute__((used, visibility("default"))) void throng_frame_work(double* out) {
    engine::FrameWork& w = engine::MeasuredFrameWork();
    out[0] = static_cast<double>(w.Frames);
    out[1] = w.LongestMs;
    out[2] = w.Frames > 0 ? w.TotalMs / static_cast<double>(w.Frames) : 0.0;
    out[3] = static_cast<double>(w.Over16Ms);
    out[4] = static_cast<double>(w.Over50Ms);
    w = engine::FrameWork{};
}

// For the browser tests: the page's script (?script=): 0 none, 1 running, 2 every action
// ran, 3 an action failed (the reason was logged); frame[0]: the frames the engine has run.
extern "C" __attribute__((used, visibility("default"))) int throng_script_state(double* frame) {
    if (!g_script) {
        return 0;
    }
    frame[0] = static_cast<double>(g_engine->GetTime().FrameCount);
    if (g_script->Failed()) {
        return 3;
    }
    return g_script->Finished() ? 2 : 1;
}

int main() {
    // The data files live in the preloaded package (see src/app/CMakeLists.txt).
    setenv("THRONG_ASSETS", "/assets", 1);

    content::GameSettings settings;
    if (const std::string host = engine::PageParameter("score-host"); !host.empty()) {
        if (const std::string problem = ScoreClient::HostProblem(host); problem.empty()) {
            settings.ScoreHost = host;
        } else {
            engine::Log::Error("Ignored score-host \"{}\": {}", host, problem);
        }
    }
    if (const std::string url = engine::PageParameter("gateway"); !url.empty()) {
        if (const std::string problem = net::GatewayUrlProblem(url); problem.empty()) {
            settings.GatewayUrl = url;
        } else {
            engine::Log::Error("Ignored gateway \"{}\": {}", url, problem);
        }
    }
    if (const std::string relays = engine::PageParameter("relays"); !relays.empty()) {
        try {
            settings.Relays = net::ParseRelayList(relays);
        } catch (const net::RelayListError& e) {
            engine::Log::Error("Ignored relays \"{}\": {}", relays, e.what());
        }
    }
    settings.AutoPilot = engine::PageParameter("autopilot") == "1";
    if (const std::string units = engine::PageParameter("start-units"); !units.empty()) {
        settings.StartUnitCount = std::atoi(units.c_str());
    }
    settings.AnalyticsEnabled = false;  // nothing is kept in a page
    std::optional<Script> script;
    if (const std::string text = engine::PageParameter("script"); !text.empty()) {
        try {
            script = Script::Parse(text, "script");
        } catch (const ScriptError& e) {
            engine::Log::Error("Ignored script: {}", e.what());
        }
    }

    // Lives as long as the page: the browser's main loop never returns here.
    static std::unique_ptr<engine::WebEngine> eng;
    try {
        eng = std::make_unique<engine::WebEngine>(engine::WindowSettings{});
    } catch (const std::exception& e) {
        engine::Log::Error("Cannot start: {}", e.what());
        return 1;
    }
    engine::Engine& engine = *eng->EnginePtr;
    engine.SetService<engine::IAudioService>(std::make_shared<engine::SdlMixerAudio>());
    engine.SetService<engine::IPlatformServices>(std::make_shared<engine::WebPlatformServices>());
    if (script) {
        ScoreClient::Enabled = false;
    }
    if (settings.AutoPilot || settings.StartUnitCount > 0 || script) {
        engine::Log::Info("Preferences of this run are not saved");
        engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    } else {
        engine::Preferences::SetStore(std::make_shared<engine::BrowserPreferenceStore>(
            engine::FilePreferenceStore::DefaultPath()));
        settings.ReplayFolder = engine::DataFolder();
    }
    content::InstallServices(engine, settings);
    try {
        content::BuildGameScene(engine.GetScene(), settings);
    } catch (const std::exception& e) {
        engine::Log::Error("Cannot start the game: {}", e.what());
        return 1;
    }
    g_engine = &engine;
    engine::BrowserLoop loop;
    if (script) {
        g_script =
            std::make_unique<ScriptRunner>(engine, std::move(*script), [](const std::string& name) {
                if (!PlainFileName(name)) {
                    engine::Log::Error(
                        "Screenshot \"{}\" refused: a plain file name is written "
                        "to /tmp",
                        name);
                    return false;
                }
                return engine::Graphics::SaveScreenshot("/tmp/" + name);
            });
        loop.FixedStep = true;
        loop.AfterFrame = [] {
            if (g_scriptEnded) {
                return;
            }
            g_script->AfterFrame();
            if (g_script->Failed()) {
                engine::Log::Error("Script stopped: {}", g_script->Error());
            } else if (g_script->Finished()) {
                engine::Log::Info("Script finished");
            }
            g_scriptEnded = g_script->Finished();
        };
    }
    engine::RunInBrowser(engine, std::move(loop));
}
