// throng: the game.

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>

#include "app/Demo.h"
#include "app/DemoUi.h"
#include "app/Gallery.h"
#include "content/GameScene.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/backend/sdl_gl/SdlMixerAudio.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/platform/Application.h"
#include "engine/platform/FilePreferenceStore.h"
#include "engine/render/Camera.h"
#include "engine/render/Renderer.h"
#include "net/RelayShards.h"
#include "simulation/GameDataLoader.h"

namespace {

enum class SceneKind { Game, Demo, Gallery };

struct Options {
    SceneKind Kind = SceneKind::Game;
    int GalleryRow = -1;
    content::GameSettings Game;
};

// Builds the chosen scene; false (and an error line) when the game cannot start.
bool BuildScene(engine::Scene& scene, const Options& o) {
    switch (o.Kind) {
        case SceneKind::Gallery:
            throng::gallery::BuildGalleryScene(scene, o.GalleryRow);
            return true;
        case SceneKind::Demo:
            throng::demo::BuildDemoScene(scene);
            BuildDemoUi(scene);
            if (engine::Camera* cam = engine::Camera::Main()) {
                cam->Object()->AddComponent<engine::AudioListener>();
            }
            return true;
        case SceneKind::Game:
            break;
    }
    try {
        content::BuildGameScene(scene, o.Game);
    } catch (const sim::GameDataError& e) {
        engine::Log::Error("Cannot load the game data: {}", e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Throng: a crowd-battle game"};
    bool headless = false;
    bool demo = false;
    bool gallery = false;
    Options options;
    std::string gameData;
    int frames = 0;
    std::string screenshot;
    int width = 1280;
    int height = 720;
    app.add_flag("--headless", headless, "run without window or sound");
    app.add_flag("--demo", demo, "show the engine demo scene");
    app.add_flag("--gallery", gallery, "show every unit model in every state");
    app.add_option("--gallery-row", options.GalleryRow,
                   "with --gallery: look closely at one kind (0-3)");
    app.add_option("--relay-host", options.Game.RelayHost, "co-op relay server's host")
        ->envname("THRONG_RELAY_HOST")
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
    app.add_option("--score-host", options.Game.ScoreHost,
                   "leaderboard server: host, host:port or a URL (default 127.0.0.1, port 8855)")
        ->envname("THRONG_SCORE_HOST");
    app.add_option("--game-data", gameData,
                   "tuning asset (default: game_data.json in $THRONG_ASSETS or the source tree)");
    app.add_flag("--autopilot", options.Game.AutoPilot,
                 "steer the squad toward the nearest enemies by itself");
    app.add_option("--start-units", options.Game.StartUnitCount,
                   "units in the player's starting squad (default: the tuning asset's; "
                   "preferences and best score of such a run are not saved)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--frames", frames,
                   "frames to run before exiting (0: until the window closes; 60 when headless)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--screenshot", screenshot, "write the last frame to this PNG file, then exit");
    app.add_option("--width", width, "window width")->check(CLI::PositiveNumber);
    app.add_option("--height", height, "window height")->check(CLI::PositiveNumber);
    app.footer(
        "The battle is the default scene: it starts at once and starts again after a loss.\n"
        "Steer with the mouse (hold the button and drag), a finger, the arrow keys, WASD or a\n"
        "gamepad; let go to fight.\n"
        "Environment: THRONG_RELAYS, THRONG_RELAY_HOST, THRONG_RELAY_PORT, THRONG_SCORE_HOST\n"
        "(as the options above; an option wins), THRONG_ASSETS (the data folder),\n"
        "XDG_DATA_HOME (where the preferences are kept).");
    CLI11_PARSE(app, argc, argv);
    options.Kind = gallery ? SceneKind::Gallery : demo ? SceneKind::Demo : SceneKind::Game;
    options.Game.GameDataPath = gameData;
    if (!relays.empty()) {
        options.Game.Relays = net::ParseRelayList(relays);
    }

    if (headless) {
        if (!screenshot.empty()) {
            std::cerr << "--screenshot needs the window (drop --headless)\n";
            return 2;
        }
        engine::HeadlessEngine eng;
        eng.Platform().ScreenWidth = width;
        eng.Platform().ScreenHeight = height;
        auto renderer = engine::HeadlessRenderer::Install(eng);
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
    if (options.Kind == SceneKind::Game &&
        (options.Game.AutoPilot || options.Game.StartUnitCount > 0)) {
        // Nobody plays by the rules here: keep the player's best score and settings
        // out of it.
        engine::Log::Info("Preferences of this run are not saved");
        engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    } else {
        engine::Preferences::SetStore(std::make_shared<engine::FilePreferenceStore>(
            engine::FilePreferenceStore::DefaultPath()));
    }
    if (!BuildScene(engine.GetScene(), options)) {
        return 1;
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
