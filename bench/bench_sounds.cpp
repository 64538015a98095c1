// Synthesis time of the game's sounds: all effects at once, and each music loop.
// Items per second = sounds made per second.

#include <benchmark/benchmark.h>

#include "content/sound/GameSounds.h"

namespace {

void BM_MakeGameSounds(benchmark::State& state) {
    for (auto _ : state) {
        auto sounds = sound::MakeGameSounds();
        benchmark::DoNotOptimize(sounds.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeGameSounds)->Unit(benchmark::kMillisecond);

void BM_MakeMenuMusic(benchmark::State& state) {
    for (auto _ : state) {
        auto music = sound::MakeMenuMusic();
        benchmark::DoNotOptimize(music.Samples.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeMenuMusic)->Unit(benchmark::kMillisecond);

void BM_MakeBattleMusic(benchmark::State& state) {
    for (auto _ : state) {
        auto music = sound::MakeBattleMusic();
        benchmark::DoNotOptimize(music.Samples.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeBattleMusic)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
