// The engine's demo scene and the unit-model gallery: scenes for checking the engine
// and reviewing the unit models, not part of the game. Headless they run their frames
// and report what was drawn; with a window (where the tool is built with one) they show
// until it closes, or write the last of --frames to a PNG file.

#include <iostream>
#include <memory>
#include <string>

#include "ToolCommand.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/Renderer.h"
#include "scenes/Demo.h"
#include "scenes/DemoUi.h"
#include "scenes/Gallery.h"
#if THRONG_TOOL_WINDOW
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#endif

namespace {

struct SceneArgs {
    bool Window = false;
    int Frames = 0;
    std::string Screenshot;
    int Width = 1280;
    int Height = 720;
    int Row = -1;  // gallery: one kind's row from close by
};

void AddSceneOptions(CLI::App& cmd, SceneArgs& a) {
    cmd.add_flag("--window", a.Window, "show the scene in a window (until it closes)");
    cmd.add_option("--frames", a.Frames, "frames to run (default: 60 headless)")
        ->check(CLI::Range(0, 100'000'000));
    cmd.add_option("--screenshot", a.Screenshot,
                   "with --window: write the last frame to this PNG file, then exit");
    cmd.add_option("--width", a.Width, "window width")->check(CLI::Range(1, 16384));
    cmd.add_option("--height", a.Height, "window height")->check(CLI::Range(1, 16384));
}

using BuildFn = void (*)(engine::Scene& scene, int row);

void BuildDemo(engine::Scene& scene, int) {
    throng::demo::BuildDemoScene(scene);
    BuildDemoUi(scene);
    if (engine::Camera* cam = engine::Camera::Main()) {
        cam->Object()->AddComponent<engine::AudioListener>();
    }
}

void BuildGallery(engine::Scene& scene, int row) {
    throng::gallery::BuildGalleryScene(scene, row);
}

int RunHeadless(const SceneArgs& a, BuildFn build) {
    engine::HeadlessEngine eng;
    eng.Platform().ScreenWidth = a.Width;
    eng.Platform().ScreenHeight = a.Height;
    auto renderer = engine::HeadlessRenderer::Install(eng);
    eng.GetEngine().SetService<engine::IAudioService>(std::make_shared<engine::HeadlessAudio>());
    build(eng.GetScene(), a.Row);
    const int n = a.Frames > 0 ? a.Frames : 60;
    eng.Step(n);
    const engine::RenderStats s = renderer->LastFrameStats();
    std::cout << "frames " << n << " draw_calls " << s.DrawCalls << " instances " << s.Instances
              << "\n";
    eng.GetEngine().Quit();
    return 0;
}

int RunWindow(const SceneArgs& a, BuildFn build) {
#if THRONG_TOOL_WINDOW
    std::unique_ptr<engine::SdlGlEngine> sdl;
    try {
        engine::WindowSettings settings;
        settings.Width = a.Width;
        settings.Height = a.Height;
        settings.VSync = a.Screenshot.empty();
        sdl = std::make_unique<engine::SdlGlEngine>(settings);
    } catch (const std::exception& e) {
        std::cerr << "Cannot open a window: " << e.what() << "\n";
        return 1;
    }
    engine::Engine& engine = *sdl->EnginePtr;
    engine.SetService<engine::IAudioService>(std::make_shared<engine::HeadlessAudio>());
    build(engine.GetScene(), a.Row);
    const int frames = a.Frames > 0 ? a.Frames : (a.Screenshot.empty() ? 0 : 60);
    if (frames > 0) {
        for (int i = 0; i < frames && !engine.QuitRequested(); ++i) {
            engine.Frame(1.0f / 60.0f);  // a fixed clock: the same frames show the same moment
        }
    } else {
        engine.Run();
    }
    int rc = 0;
    if (!a.Screenshot.empty() && !engine::Graphics::SaveScreenshot(a.Screenshot)) {
        rc = 1;
    }
    if (!engine.QuitRequested()) {
        engine.Quit();
    }
    return rc;
#else
    (void)a;
    (void)build;
    std::cerr << "this throng-tool is built without a window\n";
    return 2;
#endif
}

int Run(const SceneArgs& a, BuildFn build) {
    if (!a.Screenshot.empty() && !a.Window) {
        std::cerr << "--screenshot needs --window\n";
        return 2;
    }
    return a.Window ? RunWindow(a, build) : RunHeadless(a, build);
}

ToolRegistration demoCommand(
    "demo",
    "The engine demo scene: animated, shadowed fighters, hit bursts and a UI "
    "layer (headless, or --window)",
    [](CLI::App& cmd) {
        auto args = std::make_shared<SceneArgs>();
        AddSceneOptions(cmd, *args);
        return [args] { return Run(*args, &BuildDemo); };
    });

ToolRegistration galleryCommand("gallery",
                                "Every unit model in every state, for model review (headless, or "
                                "--window)",
                                [](CLI::App& cmd) {
                                    auto args = std::make_shared<SceneArgs>();
                                    AddSceneOptions(cmd, *args);
                                    cmd.add_option("--row", args->Row,
                                                   "look closely at one kind (0-3)")
                                        ->check(CLI::Range(0, 3));
                                    return [args] { return Run(*args, &BuildGallery); };
                                });

}  // namespace
