// Cost of the services the screens lean on: a localized lookup (the language is read
// afresh every time), and a frame with the house-ad card up (countdown, layout and
// the draw list). Items per second = lookups or frames per second.

#include <benchmark/benchmark.h>

#include <string>

#include "NullOverlay.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/core/Log.h"
#include "engine/core/Overlay.h"
#include "engine/platform/HouseAds.h"
#include "localization/LangData.h"
#include "localization/Localization.h"

namespace {

using benchutil::NullOverlay;

// Arg 0: through the platform services (as in the game); 1: the locale environment.
void BM_LocalizedLookup(benchmark::State& state) {
    engine::Log::SetConsoleEnabled(false);
    engine::HeadlessEngine eng;
    if (state.range(0) == 0) {
        engine::HeadlessPlatformServices::Install(eng.GetEngine())->Language =
            engine::SystemLanguage::Russian;
    }
    auto* texts = eng.GetScene().CreateObject("Texts")->AddComponent<Localization>(
        std::make_shared<const LangData>(LoadLangData(LangDataPath())));
    const char* names[] = {"send", "play", "tutorial_2", "no_such_name"};
    std::size_t i = 0;
    for (auto _ : state) {
        std::string text = (*texts)[names[i++ & 3]];
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalizedLookup)->Arg(0)->Arg(1);

void BM_HouseAdCardFrame(benchmark::State& state) {
    engine::Log::SetConsoleEnabled(false);
    engine::HeadlessEngine eng;
    eng.Platform().ScreenWidth = 1280;
    eng.Platform().ScreenHeight = 720;
    eng.GetEngine().SetService<engine::IOverlayRenderer>(std::make_shared<NullOverlay>());
    auto ads = std::make_shared<engine::HouseAdService>();
    ads->Duration = 1.0e6f;  // does not end while measured
    eng.GetEngine().SetService<engine::IAdsService>(ads);
    ads->Initialize("1", false);
    eng.StepSeconds(1.2f);
    ads->Show(ads->GetPlacementContent("video"), [](engine::ShowResult) {});
    eng.Step(2);
    for (auto _ : state) {
        eng.Step(1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HouseAdCardFrame);

}  // namespace

BENCHMARK_MAIN();
