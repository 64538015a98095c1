// throng: the game.

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "app/Demo.h"
#include "app/DemoUi.h"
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

namespace {

void BuildScene(engine::Scene& scene, bool demo) {
    if (demo) {
        throng::demo::BuildDemoScene(scene);
        BuildDemoUi(scene);
        if (engine::Camera* cam = engine::Camera::Main()) {
            cam->Object()->AddComponent<engine::AudioListener>();
        }
    } else {
        scene.CreateObject("Game");
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Throng: a crowd-battle game"};
    bool headless = false;
    bool demo = false;
    int frames = 0;
    std::string screenshot;
    int width = 1280;
    int height = 720;
    app.add_flag("--headless", headless, "run without window or sound");
    app.add_flag("--demo", demo, "show the engine demo scene");
    app.add_option("--frames", frames,
                   "frames to run before exiting (0: until the window closes; 60 when headless)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--screenshot", screenshot, "write the last frame to this PNG file, then exit");
    app.add_option("--width", width, "window width")->check(CLI::PositiveNumber);
    app.add_option("--height", height, "window height")->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    if (headless) {
        if (!screenshot.empty()) {
            std::cerr << "--screenshot needs the window (drop --headless)\n";
            return 2;
        }
        engine::HeadlessEngine eng;
        eng.Platform().ScreenWidth = width;
        eng.Platform().ScreenHeight = height;
        auto renderer = engine::HeadlessRenderer::Install(eng);
        BuildScene(eng.GetScene(), demo);
        const int n = frames > 0 ? frames : 60;
        eng.Step(n);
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
    engine::Preferences::SetStore(
        std::make_shared<engine::FilePreferenceStore>(engine::FilePreferenceStore::DefaultPath()));
    BuildScene(engine.GetScene(), demo);

    if (!screenshot.empty() && frames == 0) {
        frames = 60;
    }
    if (frames > 0) {
        // A fixed 60 Hz clock: the same frames show the same moment on any machine.
        for (int i = 0; i < frames && !engine.QuitRequested(); ++i) {
            engine.Frame(1.0f / 60.0f);
        }
    } else {
        engine.Run();
    }
    if (!screenshot.empty()) {
        if (!engine::Graphics::SaveScreenshot(screenshot)) {
            return 1;
        }
    }
    return 0;
}
