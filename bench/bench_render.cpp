// Frame preparation of the renderer: N animated unit models + 9 terrain tiles + a UI
// overlay, on the headless backend (the same preparation the OpenGL backend draws
// from). Counters: DrawCalls (what the OpenGL backend issues for that frame: shadow
// pass, scene, particles, overlay), Instances, Batches.
//
//   BM_PrepareFrame/N  CPU time of PrepareFrame alone (culling, batching, instance
//                      and bone data)
//   BM_Animate/N       CPU time of the N animators' update (pose, blend, skin)
//   BM_EngineFrame/N   a whole headless frame: updates, animators, preparation

#include <benchmark/benchmark.h>

#include <cmath>

#include "scenes/Demo.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/render/MeshBuilder.h"

namespace {

using namespace engine;

// The game's terrain: nine tiles of 24 x 24 units with 48 steps a side.
void AddTerrain(Scene& scene) {
    auto material = Material::Create("Ground");
    for (int ix = -1; ix <= 1; ++ix) {
        for (int iz = -1; iz <= 1; ++iz) {
            MeshBuilder b;
            b.AddGrid(
                Vec2(ix * 24.0f - 12.0f, iz * 24.0f - 12.0f), 24.0f, 48,
                [](float x, float z) { return std::sin(x * 0.2f) * std::cos(z * 0.15f); },
                [](float, float, float y) { return Color(y * 0.5f + 0.5f, 0, 0, 0); });
            auto* r = scene.CreateObject("Tile")->AddComponent<MeshRenderer>(b.Build(), material);
            r->CastShadows = false;
        }
    }
}

// A UI of 60 quads in 12 commands over 4 textures (12 draws).
DrawList2D MakeUi(HeadlessRenderer& r) {
    DrawList2D list;
    std::uint32_t textures[4];
    const std::uint8_t px[4] = {255, 255, 255, 255};
    for (auto& t : textures) {
        t = r.CreateTexture(1, 1, 4, px);
    }
    for (int c = 0; c < 12; ++c) {
        DrawCommand2D cmd;
        cmd.Texture = textures[c % 4];
        cmd.FirstIndex = static_cast<std::uint32_t>(list.Indices.size());
        for (int q = 0; q < 5; ++q) {
            const auto base = static_cast<std::uint32_t>(list.Vertices.size());
            const float x = c * 50.0f, y = q * 40.0f;
            for (Vec2 p : {Vec2(x, y), Vec2(x + 40, y), Vec2(x + 40, y + 30), Vec2(x, y + 30)}) {
                list.Vertices.push_back({p, Vec2(0.0f), 0xffffffffu});
            }
            list.Indices.insert(list.Indices.end(),
                                {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        cmd.IndexCount = static_cast<std::uint32_t>(list.Indices.size()) - cmd.FirstIndex;
        list.Commands.push_back(cmd);
    }
    return list;
}

// N fighters in view, a third walking, a third attacking, a third idle or dead.
struct Battle {
    HeadlessEngine eng{1.0f / 60.0f};
    std::shared_ptr<HeadlessRenderer> renderer = HeadlessRenderer::Install(eng);
    std::vector<throng::demo::Fighter> units;
    DrawList2D ui;

    explicit Battle(int n) {
        Log::SetConsoleEnabled(false);
        Scene& scene = eng.GetScene();
        GameObject* cam = scene.CreateObject("cam");
        auto* camera = cam->AddComponent<Camera>();
        cam->GetTransform().SetPosition(Vec3(0, 38, -34));
        camera->LookAt(Vec3(0, 0, 2));
        scene.CreateObject("sun")->AddComponent<Light>()->GetTransform().SetRotation(
            LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
        AddTerrain(scene);
        const auto model = throng::demo::MakeFighterModel();
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
        const float spacing = 36.0f / static_cast<float>(side);
        for (int i = 0; i < n; ++i) {
            const Vec3 p(-18.0f + (i % side) * spacing, 0, -16.0f + (i / side) * spacing);
            auto f = throng::demo::SpawnFighter(scene, model, "u", p,
                                                static_cast<float>(i * 37 % 360), i % 2 == 0);
            f.Animator->SetBool("Walk", i % 3 == 0);
            f.Animator->SetBool("Attack", i % 3 == 1);
            f.Animator->SetBool("Alive", i % 9 != 2);
            f.Renderer->GetMaterial()->SetFloat("_Health", (i % 10) / 10.0f);
            units.push_back(f);
        }
        ui = MakeUi(*renderer);
        renderer->SubmitOverlay(ui);
        eng.Step(2);
    }
};

void Report(benchmark::State& state, const Battle& b) {
    const RenderStats s = b.renderer->LastFrameStats();
    state.counters["DrawCalls"] = s.DrawCalls;
    state.counters["Instances"] = s.Instances;
    state.counters["Batches"] = s.Batches;
}

void BM_PrepareFrame(benchmark::State& state) {
    Battle b(static_cast<int>(state.range(0)));
    RenderFrame frame;
    for (auto _ : state) {
        PrepareFrame(b.eng.GetScene(), 1920, 1080, frame);
        benchmark::DoNotOptimize(frame.Instances.data());
    }
    b.renderer->SubmitOverlay(b.ui);
    b.eng.Step(1);
    Report(state, b);
}

void BM_Animate(benchmark::State& state) {
    Battle b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (auto& f : b.units) {
            f.Animator->Advance(1.0f / 60.0f);
        }
    }
    b.renderer->SubmitOverlay(b.ui);
    b.eng.Step(1);
    Report(state, b);
}

void BM_EngineFrame(benchmark::State& state) {
    Battle b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        b.renderer->SubmitOverlay(b.ui);
        b.eng.Step(1);
    }
    Report(state, b);
}

}  // namespace

BENCHMARK(BM_PrepareFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Animate)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
