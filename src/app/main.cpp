// throng: the game.

#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "content/GameScene.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/backend/sdl_gl/SdlMixerAudio.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/platform/Application.h"
#include "engine/platform/AssetsDir.h"
#include "engine/platform/FilePreferenceStore.h"
#include "engine/render/Renderer.h"
#include "localization/LangData.h"
#include "net/GatewayFraming.h"
#include "net/RelayShards.h"
#include "scores/ScoreClient.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "ui/ScriptRunner.h"

namespace {

constexpr int MaxFrames = 100'000'000;  // about 19 days at 60 frames per second
constexpr int MaxWindowSide = 16384;

struct Options {
    content::GameSettings Game;
};

// Builds the game scene; false (and an error line) when the game cannot start.
bool BuildScene(engine::Scene& scene, const Options& o) {
    try {
        content::BuildGameScene(scene, o.Game);
    } catch (const sim::GameDataError& e) {
        engine::Log::Error("Cannot load the game data: {}", e.what());
        return false;
    } catch (const LangDataError& e) {
        engine::Log::Error("Cannot load the text table: {}", e.what());
        return false;
    } catch (const std::bad_alloc&) {
        engine::Log::Error("Cannot start the game: out of memory");
        return false;
    } catch (const std::exception& e) {
        engine::Log::Error("Cannot start the game: {}", e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    engine::Application::IgnoreBrokenPipes();
    CLI::App app{"Throng: a crowd-battle game"};
    bool headless = false;
    Options options;
    std::string gameData;
    int frames = 0;
    std::string screenshot;
    int width = 1280;
    int height = 720;
    app.add_flag("--headless", headless, "run without window or sound");
    app.add_option("--relay-host", options.Game.RelayHost, "co-op relay server's host")
        ->envname("THRONG_RELAY_HOST")
        ->check(CLI::Validator(
            [](std::string& host) {
                const std::string problem = net::RelayHostProblem(host);
                return problem.empty() ? std::string() : "\"" + host + "\" is " + problem;
            },
            "HOST"))
        ->capture_default_str();
    app.add_option("--relay-port", options.Game.RelayPort, "co-op relay server's UDP port")
        ->envname("THRONG_RELAY_PORT")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    std::string relays;
    app.add_option("--relays", relays,
                   "co-op relays host:port,host:port,... ordered by shard (replaces "
                   "--relay-host/--relay-port)")
        ->envname("THRONG_RELAYS")
        ->check([](const std::string& text) {
            try {
                net::ParseRelayList(text);
                return std::string();
            } catch (const net::RelayListError& e) {
                return std::string(e.what());
            }
        });
    app.add_option("--gateway-url", options.Game.GatewayUrl,
                   "the browser build's co-op gateway, ws://HOST:PORT/PATH or wss://... (the "
                   "desktop connects to the relays directly and ignores it)")
        ->envname("THRONG_GATEWAY_URL")
        ->check(CLI::Validator(
            [](std::string& url) {
                const std::string problem = net::GatewayUrlProblem(url);
                return problem.empty() ? std::string() : "\"" + url + "\" is " + problem;
            },
            "URL"));
    app.add_option("--score-host", options.Game.ScoreHost,
                   "leaderboard server: host, host:port or a URL (default 127.0.0.1, port 8855)")
        ->envname("THRONG_SCORE_HOST")
        ->check(CLI::Validator(
            [](std::string& host) {
                const std::string problem = ScoreClient::HostProblem(host);
                return problem.empty() ? std::string() : "\"" + host + "\" is " + problem;
            },
            "HOST"));
    app.add_option("--game-data", gameData,
                   "tuning asset (default: game_data.json in $THRONG_ASSETS or the source tree)");
    app.add_flag("--autopilot", options.Game.AutoPilot,
                 "steer the squad toward the nearest enemies by itself");
    app.add_option("--start-units", options.Game.StartUnitCount,
                   "units in the player's starting squad (default: the tuning asset's; "
                   "preferences and best score of such a run are not saved)")
        ->check(CLI::Range(0, static_cast<int>(sim::GameDataBounds::MaxStartUnitCount)));
    bool noAds = false;
    bool noAnalytics = false;
    app.add_flag("--no-ads", noAds, "show no ads (every ad request completes at once)");
    app.add_flag("--no-analytics", noAnalytics,
                 "keep no analytics events (by default they go to analytics.jsonl in the data "
                 "folder; nothing is sent anywhere)");
    app.add_option("--ad-game-id", options.Game.AdGameId,
                   "the game's identifier with the ads service")
        ->envname("THRONG_AD_GAME_ID");
    app.add_option("--frames", frames,
                   "frames to run before exiting (0: until the window closes; 60 when headless)")
        ->check(CLI::Range(0, MaxFrames));
    app.add_option("--screenshot", screenshot, "write the last frame to this PNG file, then exit");
    std::string scriptPath;
    app.add_option("--script", scriptPath,
                   "play the actions of this file: one \"FRAME VERB ARGS\" a line, verbs click "
                   "NAME, tap X Y, drag X1 Y1 X2 Y2 FRAMES, key NAME, text UTF8..., screenshot "
                   "FILE, quit; FRAME counts from 0 at scene start; the run ends after the last "
                   "action; exit code 2 on a bad line");
    std::string replayPath;
    app.add_option("--replay", replayPath,
                   "watch a recorded game (last.replay and best.replay are kept in the data "
                   "folder); closing the viewer quits");
    bool realtime = false;
    app.add_flag("--realtime", realtime,
                 "with --script: run the frames at 60 per second of wall time, not as fast as "
                 "they can be made (a script that plays co-op against a real relay)");
    app.add_option("--width", width, "window width")->check(CLI::Range(1, MaxWindowSide));
    app.add_option("--height", height, "window height")->check(CLI::Range(1, MaxWindowSide));
    app.footer(
        "The game opens on its logo and the main menu. In battle, steer with the mouse (hold\n"
        "the button and drag), a finger, the arrow keys, WASD or a gamepad; let go to fight.\n"
        "Menus: mouse, touch, arrows/Tab and Return/Space, or D-pad and A; Escape or B = back.\n"
        "Environment: THRONG_RELAYS, THRONG_RELAY_HOST, THRONG_RELAY_PORT, THRONG_GATEWAY_URL,\n"
        "THRONG_SCORE_HOST, THRONG_AD_GAME_ID (as the options above; an option wins),\n"
        "THRONG_ASSETS (the data folder), XDG_DATA_HOME (where the preferences and the\n"
        "analytics file are kept).");
    CLI11_PARSE(app, argc, argv);
    std::optional<Script> script;
    if (!scriptPath.empty()) {
        try {
            script = Script::Load(scriptPath);
        } catch (const ScriptError& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
    }
    // Runs the script's frames at a fixed 60 Hz clock; 2 when an action failed.
    auto runScript = [&](engine::Engine& engine, std::function<void()> frame) {
        ScriptRunner runner(engine, std::move(*script), [](const std::string& path) {
            return engine::Graphics::SaveScreenshot(path);
        });
        const std::uint64_t limit = frames > 0 ? static_cast<std::uint64_t>(frames) : ~0ull;
        const auto begin = std::chrono::steady_clock::now();
        for (std::uint64_t ran = 0; ran < limit && !runner.Finished() && !engine.QuitRequested();
             ++ran) {
            if (realtime) {
                // Frame N starts N/60 s after the first; frames that fell behind run
                // without a pause until they are on the clock again.
                std::this_thread::sleep_until(begin + std::chrono::microseconds(ran * 16667));
            }
            frame();
            runner.AfterFrame();
        }
        if (runner.Failed()) {
            std::cerr << runner.Error() << "\n";
            return 2;
        }
        return 0;
    };
    options.Game.GameDataPath = gameData;
    if (!relays.empty()) {
        options.Game.Relays = net::ParseRelayList(relays);
    }
    if (!replayPath.empty()) {
        // A replay that is damaged, of another version or of other game rules is refused
        // here, with what is wrong, before a window opens.
        try {
            auto replay = std::make_shared<sim::ReplayFile>(sim::ReplayFile::Read(replayPath));
            const sim::GameData data = sim::LoadGameData(
                gameData.empty() ? engine::GameDataPath() : std::filesystem::path(gameData));
            if (replay->Header.AssetFingerprint != sim::GameDataFingerprint(data)) {
                std::cerr << replayPath
                          << " was recorded with another tuning asset; it is not played\n";
                return 2;
            }
            options.Game.WatchReplay = std::move(replay);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
    }
    options.Game.AdEnabled = !noAds;
    options.Game.AnalyticsEnabled = !noAnalytics;
    // Nobody plays by the rules in a developer's run: it reports nothing and posts
    // nothing (it would post under a new identity every time), with or without a window.
    const bool developerRun = options.Game.AutoPilot || options.Game.StartUnitCount > 0;
    if (developerRun) {
        options.Game.AnalyticsEnabled = false;
        ScoreClient::Enabled = false;
    }

    if (headless) {
        if (!screenshot.empty()) {
            std::cerr << "--screenshot needs the window (drop --headless)\n";
            return 2;
        }
        if (script) {
            // Screenshots of a headless run are left out (there are no pixels).
            engine::HeadlessEngine eng;
            eng.Platform().ScreenWidth = width;
            eng.Platform().ScreenHeight = height;
            engine::HeadlessRenderer::Install(eng);
            content::InstallServices(eng.GetEngine(), options.Game);
            if (!BuildScene(eng.GetScene(), options)) {
                return 1;
            }
            const int rc = runScript(eng.GetEngine(), [&] { eng.Step(); });
            eng.GetEngine().Quit();
            return rc;
        }
        engine::HeadlessEngine eng;
        eng.Platform().ScreenWidth = width;
        eng.Platform().ScreenHeight = height;
        auto renderer = engine::HeadlessRenderer::Install(eng);
        content::InstallServices(eng.GetEngine(), options.Game);
        if (!BuildScene(eng.GetScene(), options)) {
            return 1;
        }
        const int n = frames > 0 ? frames : 60;
        eng.Step(n);
        eng.GetEngine().Quit();
        const engine::RenderStats s = renderer->LastFrameStats();
        engine::Log::Info("Ran {} frames ({} draw calls, {} instances in the last)", n, s.DrawCalls,
                          s.Instances);
        return 0;
    }

    std::unique_ptr<engine::SdlGlEngine> eng;
    try {
        engine::WindowSettings settings;
        settings.Width = width;
        settings.Height = height;
        // A screenshot run renders as fast as it can.
        settings.VSync = screenshot.empty();
        eng = std::make_unique<engine::SdlGlEngine>(settings);
    } catch (const std::exception& e) {
        engine::Log::Error("Cannot start: {}", e.what());
        return 1;
    }
    engine::Engine& engine = *eng->EnginePtr;
    engine.SetService<engine::IAudioService>(std::make_shared<engine::SdlMixerAudio>());
    engine.SetService<engine::IPlatformServices>(
        std::make_shared<engine::DesktopPlatformServices>());
    if (developerRun) {
        // Nor does it touch the player's best score and settings.
        engine::Log::Info("Preferences of this run are not saved, and nothing is posted");
        engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    } else {
        engine::Preferences::SetStore(std::make_shared<engine::FilePreferenceStore>(
            engine::FilePreferenceStore::DefaultPath()));
        options.Game.ReplayFolder = engine::DataFolder();
    }
    content::InstallServices(engine, options.Game);
    if (!BuildScene(engine.GetScene(), options)) {
        return 1;
    }

    if (script) {
        const int rc = runScript(engine, [&] { engine.Frame(1.0f / 60.0f); });
        if (!engine.QuitRequested()) {
            engine.Quit();
        }
        return rc;
    }
    if (!screenshot.empty() && frames == 0) {
        frames = 60;
    }
    if (frames > 0) {
        // A fixed 60 Hz clock: the same frames show the same moment on any machine.
        const auto begin = std::chrono::steady_clock::now();
        int ran = 0;
        for (; ran < frames && !engine.QuitRequested(); ++ran) {
            engine.Frame(1.0f / 60.0f);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        engine::Log::Info("Ran {} frames in {:.2f} s: {:.1f} frames per second", ran, seconds,
                          seconds > 0.0 ? ran / seconds : 0.0);
    } else {
        engine.Run();
    }
    int rc = 0;
    if (!screenshot.empty() && !engine::Graphics::SaveScreenshot(screenshot)) {
        rc = 1;
    }
    if (!engine.QuitRequested()) {
        engine.Quit();
    }
    return rc;
}
