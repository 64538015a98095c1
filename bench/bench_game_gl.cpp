// The whole game on this machine's OpenGL (Mesa's software renderer where there is
// no GPU) at 1280x720: the game scene with its autopilot marching the player's squad
// into battle, the simulation ticking once per rendered frame, every unit visual, the
// terrain, shadows and the HUD. Each iteration is one whole frame (poll, updates,
// routines, the world's tick, render) on the fixed 60 Hz clock of the screenshot
// runs; "fps" is frames per second of real time.
//
// Arguments: starting squad size, shadows (1 on, 0 off).
//
//   SDL_VIDEODRIVER=offscreen build/release/bench/bench_game_gl

#include <benchmark/benchmark.h>

#include <memory>

#include "content/GameScene.h"
#include "controller/MainGame.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/core/Preferences.h"
#include "scores/SaveData.h"
#include "simulation/World.h"

namespace {

constexpr int WarmUpFrames = 600;  // ten seconds of game: the squad has met the enemy

void BM_GameFrame(benchmark::State& state) {
    const int squad = static_cast<int>(state.range(0));
    const bool shadows = state.range(1) != 0;
    engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    SaveData::ResetCache();
    SaveData::SetEnableShadows(shadows);
    engine::WindowSettings window;
    window.Width = 1280;
    window.Height = 720;
    window.VSync = false;
    engine::SdlGlEngine eng(window);
    content::GameSettings settings;
    settings.StartUnitCount = squad;
    settings.AutoPilot = true;
    const content::GameScene g = content::BuildGameScene(eng.EnginePtr->GetScene(), settings);
    for (int i = 0; i < WarmUpFrames; ++i) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    double shown = 0.0, simulated = 0.0, draws = 0.0;
    for (auto _ : state) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
        shown += static_cast<double>(g.Game->UnitsVisual().size());
        if (const sim::World* world = g.Game->GameWorld.Get()) {
            simulated += static_cast<double>(world->Units().size());
        }
        draws += eng.Platform->Renderer().LastFrameStats().DrawCalls;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["units_shown"] = shown / n;
    state.counters["units_simulated"] = simulated / n;
    state.counters["draw_calls"] = draws / n;
    SaveData::ResetCache();
}
BENCHMARK(BM_GameFrame)
    ->ArgNames({"squad", "shadows"})
    ->Args({300, 1})
    ->Args({300, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    // One run of a fixed length: every run builds the scene and plays the warm-up.
    ->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
