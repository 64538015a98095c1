// Engine overhead of one frame: an empty scene, and a scene of idle components.
// Items per second = frames per second.

#include <benchmark/benchmark.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"

namespace {

class IdleComponent : public engine::Component {
public:
    void Update() override { ++_ticks; }

private:
    int _ticks = 0;
};

void BM_FrameLoop(benchmark::State& state) {
    engine::Log::SetConsoleEnabled(false);
    engine::HeadlessEngine eng;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        eng.GetScene().CreateObject("idle")->AddComponent<IdleComponent>();
    }
    eng.Step(1);
    for (auto _ : state) {
        eng.Step(1);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(count) + " idle components");
}

}  // namespace

BENCHMARK(BM_FrameLoop)->Arg(0)->Arg(10000);
BENCHMARK_MAIN();
