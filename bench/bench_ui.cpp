// Cost of the user interface per frame: layout, pointer handling and building the
// draw list for a leaderboard-like screen (three columns of rich text, buttons,
// switches, an input field). Items per second = frames per second.

#include <benchmark/benchmark.h>

#include <string>

#include "NullOverlay.h"
#include "content/GameScene.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/ui/Widgets.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "ui/GameUI.h"

namespace {

using benchutil::NullOverlay;

void BuildScreen(engine::Scene& scene, int rows) {
    using namespace engine::ui;
    engine::GameObject* canvas = CreateCanvas(scene);
    Image* panel = CreateImage(canvas, "Leaderboard", Color(0.1f, 0.1f, 0.1f, 0.9f),
                               ImageType::Rounded, {1400, 1000});
    std::string places, names, scores;
    for (int i = 0; i < rows; ++i) {
        const bool me = i == rows / 2;
        const std::string open = me ? "<color=#00A5CC>" : "";
        const std::string close = me ? "</color>" : "";
        places += open + std::to_string(i + 1) + close + "\n";
        names += open + "Игрок Player " + std::to_string(i) + close + "\n";
        scores += open + std::to_string(100000 - i * 37) + close + "\n";
    }
    const float xs[3] = {-500, 0, 500};
    const std::string* texts[3] = {&places, &names, &scores};
    for (int c = 0; c < 3; ++c) {
        Label* l = CreateLabel(panel->Object(), "Column", *texts[c], 40, {400, 800});
        l->Rect()->AnchoredPosition = {xs[c], 0};
    }
    for (int i = 0; i < 4; ++i) {
        Button* b = CreateButton(panel->Object(), "Button", "Далее / Next");
        b->Rect()->AnchoredPosition = {-450.0f + 300.0f * i, -440.0f};
    }
    for (int i = 0; i < 3; ++i) {
        CreateSwitch(panel->Object(), "Switch", i % 2 == 0)->Rect()->AnchoredPosition = {
            -400.0f + 400.0f * i, 440.0f};
    }
    CreateInputField(panel->Object(), "Name", "Имя")->Rect()->AnchoredPosition = {0, 360};
}

void BM_UiFrame(benchmark::State& state) {
    engine::Log::SetConsoleEnabled(false);
    engine::HeadlessEngine eng;
    eng.Platform().ScreenWidth = 1920;
    eng.Platform().ScreenHeight = 1080;
    eng.GetEngine().SetService<engine::IOverlayRenderer>(std::make_shared<NullOverlay>());
    BuildScreen(eng.GetScene(), static_cast<int>(state.range(0)));
    eng.Step(2);
    float x = 0;
    for (auto _ : state) {
        x = x > 1900 ? 0 : x + 7;  // the pointer moves: hover changes every few frames
        eng.Platform().Pointer = {x, 540};
        eng.Step(1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UiFrame)->Arg(10)->Arg(100);

// A label whose text changes every frame (a score counter): parsing and layout again.
void BM_ChangingLabel(benchmark::State& state) {
    engine::Log::SetConsoleEnabled(false);
    engine::HeadlessEngine eng;
    eng.GetEngine().SetService<engine::IOverlayRenderer>(std::make_shared<NullOverlay>());
    engine::GameObject* canvas = engine::ui::CreateCanvas(eng.GetScene());
    engine::ui::Label* label = engine::ui::CreateLabel(canvas, "Score", "Score 0", 48);
    eng.Step(2);
    int score = 0;
    for (auto _ : state) {
        label->SetText("Счёт " + std::to_string(++score));
        eng.Step(1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChangingLabel);

// The game's own screens on the real game scene (headless, CPU only): a whole frame of
// the main menu (range 0) or of the game screen's HUD over a running battle (range 1),
// with the screens' canvases on (ui 1) or switched off (ui 0). The difference between
// the two is what the screens cost per frame.
void BM_GameScreens(benchmark::State& state) {
    const bool hud = state.range(0) != 0;
    const bool ui = state.range(1) != 0;
    engine::Log::SetConsoleEnabled(false);
    engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    SaveData::ResetCache();
    SaveData::SetFirstRun(false);
    ScoreClient::Host = "127.0.0.1:1";
    engine::HeadlessEngine eng;
    eng.Platform().ScreenWidth = 1920;
    eng.Platform().ScreenHeight = 1080;
    eng.GetEngine().SetService<engine::IOverlayRenderer>(std::make_shared<NullOverlay>());
    content::GameSettings settings;
    settings.ShowLogo = false;
    settings.AdEnabled = false;
    settings.AnalyticsEnabled = false;
    content::InstallServices(eng.GetEngine(), settings);
    const content::GameScene g = content::BuildGameScene(eng.GetScene(), settings);
    eng.Step(2);
    if (hud) {
        g.Ui->PlayClick();
    }
    eng.Step(120);  // panels settled, pools warm
    for (const char* canvas : {"Screens", "HUD"}) {
        if (engine::GameObject* o = eng.GetScene().Find(canvas)) {
            o->SetActive(ui);
        }
    }
    for (auto _ : state) {
        eng.Step(1);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(hud ? "game HUD" : "main menu") + (ui ? "" : ", screens off"));
    eng.GetEngine().Quit();
    SaveData::ResetCache();
}
BENCHMARK(BM_GameScreens)
    ->ArgNames({"hud", "ui"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
