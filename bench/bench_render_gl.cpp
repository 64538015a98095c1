// The OpenGL renderer on the offscreen video driver (Mesa's software rasterizer when
// there is no GPU): N animated unit models + 9 terrain tiles + a UI overlay, one
// rendered frame per iteration (preparation, uploads, draws, swap). Counter DrawCalls
// is what the backend issued. With a software rasterizer the time is mostly pixel
// work, not the CPU cost of the renderer; BM_PrepareFrame in bench_render measures
// that.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "BenchWindow.h"
#include "scenes/Demo.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/core/Log.h"
#include "engine/render/MeshBuilder.h"

namespace {

using namespace engine;

void BM_GlFrame(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    SdlGlEngine eng(BenchWindow());
    Scene& scene = eng.EnginePtr->GetScene();
    GameObject* cam = scene.CreateObject("cam");
    cam->AddComponent<Camera>();
    cam->GetTransform().SetPosition(Vec3(0, 38, -34));
    cam->GetComponent<Camera>()->LookAt(Vec3(0, 0, 2));
    scene.CreateObject("sun")->AddComponent<Light>()->GetTransform().SetRotation(
        LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
    auto ground = Material::Create("Ground");
    for (int ix = -1; ix <= 1; ++ix) {
        for (int iz = -1; iz <= 1; ++iz) {
            MeshBuilder b;
            b.AddGrid(
                Vec2(ix * 24.0f - 12.0f, iz * 24.0f - 12.0f), 24.0f, 48,
                [](float x, float z) { return std::sin(x * 0.2f) * std::cos(z * 0.15f); },
                [](float, float, float y) { return Color(y * 0.5f + 0.5f, 0, 0, 0); });
            scene.CreateObject("Tile")->AddComponent<MeshRenderer>(b.Build(), ground)->CastShadows =
                false;
        }
    }
    const auto model = throng::demo::MakeFighterModel();
    const int n = static_cast<int>(state.range(0));
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    const float spacing = 36.0f / static_cast<float>(side);
    for (int i = 0; i < n; ++i) {
        const Vec3 p(-18.0f + (i % side) * spacing, 0, -16.0f + (i / side) * spacing);
        auto f = throng::demo::SpawnFighter(scene, model, "u", p, static_cast<float>(i * 37 % 360),
                                            i % 2 == 0);
        f.Animator->SetBool("Walk", i % 3 == 0);
        f.Animator->SetBool("Attack", i % 3 == 1);
    }
    auto* overlay = eng.EnginePtr->GetService<IOverlayRenderer>();
    DrawList2D ui;
    for (int q = 0; q < 60; ++q) {
        const auto base = static_cast<std::uint32_t>(ui.Vertices.size());
        const float x = (q % 12) * 50.0f, y = (q / 12) * 40.0f;
        for (Vec2 p : {Vec2(x, y), Vec2(x + 40, y), Vec2(x + 40, y + 30), Vec2(x, y + 30)}) {
            ui.Vertices.push_back({p, Vec2(0.0f), 0xc0ffffffu});
        }
        ui.Indices.insert(ui.Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    ui.Commands.push_back({0, 0, static_cast<std::uint32_t>(ui.Indices.size()), false});
    for (int i = 0; i < 3; ++i) {
        overlay->SubmitOverlay(ui);
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    for (auto _ : state) {
        overlay->SubmitOverlay(ui);
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    const RenderStats s = eng.Platform->Renderer().LastFrameStats();
    state.counters["DrawCalls"] = s.DrawCalls;
    state.counters["Instances"] = s.Instances;
}

}  // namespace

BENCHMARK(BM_GlFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
