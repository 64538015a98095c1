// What the co-op desync check costs a device: one state hash every 50 relayed steps,
// against the tick it rides on. Run: build/release/bench/bench_desync

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace {

struct CoopBattle {
    explicit CoopBattle(int steps) : _warmUp(steps) {
        sim::UnitPosition::ParallelInit();
        sim::UnitPosition::WaitReady();
        Restart();
    }
    // A new battle, `steps` in; when the last one was lost.
    void Restart() {
        if (World != nullptr) {
            World->DelWorld();
            Eng.Step(1);
        }
        _angle = 0.0f;
        World = sim::World::MakeWorld(Data, sim::Vec2(0.0f), false, 2);
        World->StartCoop();
        Run(_warmUp);
    }
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) {
            // Both players steer on circles, marching half the time, as in play.
            _angle += 0.05f;
            const float push = std::fmod(_angle, 6.0f) < 3.0f ? 1.0f : 0.0f;
            const sim::Vec2 stick(push * std::cos(_angle), push * std::sin(_angle));
            sim::CoopInput c;
            c.Inputs = {sim::PlayerInput(stick, 12.0f), sim::PlayerInput(-stick, 12.0f)};
            c.DeltaTime = 0.02f;
            World->AddCoopInput(c);
        }
        Eng.Step(1);
    }
    sim::GameData Data = sim::LoadGameData(engine::GameDataPath());
    engine::HeadlessEngine Eng{0.02f};
    sim::World* World = nullptr;

private:
    int _warmUp;
    float _angle = 0.0f;
};

// One state hash of a battle some seconds in.
void BM_StateHash(benchmark::State& state) {
    CoopBattle b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.World->StateHash());
    }
    state.counters["units"] = static_cast<double>(b.World->Units().size());
}
BENCHMARK(BM_StateHash)->Arg(500)->Arg(3000)->Unit(benchmark::kMicrosecond);

// 50 relayed steps of the same battle (one hash note among them).
void BM_FiftyCoopSteps(benchmark::State& state) {
    CoopBattle b(static_cast<int>(state.range(0)));
    std::vector<sim::StepHash> notes;
    int restarts = 0;
    for (auto _ : state) {
        if (!b.World->IsWorking()) {
            state.PauseTiming();
            b.Restart();
            ++restarts;
            state.ResumeTiming();
        }
        b.Run(50);
        notes.clear();
        b.World->TakeStepHashes(notes);
        benchmark::DoNotOptimize(notes.data());
    }
    state.counters["units"] = static_cast<double>(b.World->Units().size());
    state.counters["restarts"] = restarts;
}
BENCHMARK(BM_FiftyCoopSteps)->Arg(500)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
