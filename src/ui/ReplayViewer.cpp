#include "ui/ReplayViewer.h"

#include <algorithm>

#include <fmt/format.h>

#include "controller/MainGame.h"
#include "engine/core/Input.h"
#include "engine/ui/Widgets.h"
#include "localization/Localization.h"
#include "simulation/Replay.h"
#include "ui/GameUI.h"

using namespace engine;

namespace {

constexpr float kBarHeight = 150.0f;
constexpr float kButtonWidth = 190.0f;
constexpr float kGap = 16.0f;
// The recorded time steps are clamped to 15..20 ms; the clock shown counts 60 ticks as
// a second, as the game does at 60 frames per second.
constexpr float kTicksPerSecond = 60.0f;

std::string Clock(int ticks) {
    const int s = static_cast<int>(static_cast<float>(ticks) / kTicksPerSecond);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

ui::Label* ButtonLabel(ui::Button* b) {
    return b->Object()->FindChild("Label")->GetComponent<ui::Label>();
}

}  // namespace

void ReplayViewer::Awake() {
    _canvas = ui::CreateCanvas(Object()->GetScene(), "ReplayCanvas", 40);
    ui::Image* bar = ui::CreateImage(_canvas, "ReplayBar", ui::Rgb(0x111827, 0.82f),
                                     ui::ImageType::Rounded, Vec2(1000.0f, kBarHeight));
    bar->CornerRadius = 22.0f;
    // Across the bottom of the screen, whatever its shape, with a margin.
    bar->Rect()->AnchorMin = Vec2(0.0f, 0.0f);
    bar->Rect()->AnchorMax = Vec2(1.0f, 0.0f);
    bar->Rect()->Pivot = Vec2(0.5f, 0.0f);
    bar->Rect()->AnchoredPosition = Vec2(0.0f, 24.0f);
    bar->Rect()->SizeDelta = Vec2(-48.0f, kBarHeight);
    _bar = bar->Object();

    auto button = [&](const std::string& name, const std::string& text, float x,
                      std::function<void()> click) {
        ui::Button* b = ui::CreateButton(_bar, name, text, 38.0f, Vec2(kButtonWidth, 96.0f));
        b->Rect()->Place(Vec2(0.0f, 0.5f), Vec2(0.0f, 0.5f), Vec2(x, 0.0f),
                         Vec2(kButtonWidth, 96.0f));
        b->GetComponent<ui::Image>()->Color = ui::Rgb(0x2F6FD6);
        b->OnClick.Subscribe(std::move(click));
        return b;
    };
    ui::Button* pause =
        button("ReplayPauseBtn", Localize("replay_pause"), kGap, [this] { PauseClick(); });
    _pauseLabel = ButtonLabel(pause);
    ui::Button* speed =
        button("ReplaySpeedBtn", "1x", kGap * 2 + kButtonWidth, [this] { SpeedClick(); });
    _speedLabel = ButtonLabel(speed);
    ui::Button* close = ui::CreateButton(_bar, "ReplayCloseBtn", Localize("close"), 38.0f,
                                         Vec2(kButtonWidth, 96.0f));
    close->Rect()->Place(Vec2(1.0f, 0.5f), Vec2(1.0f, 0.5f), Vec2(-kGap, 0.0f),
                         Vec2(kButtonWidth, 96.0f));
    close->GetComponent<ui::Image>()->Color = ui::Rgb(0x8A3B3B);
    close->OnClick.Subscribe([this] { CloseClick(); });

    // The progress track between the buttons, the time above it.
    const float left = kGap * 3 + kButtonWidth * 2;
    const float right = kGap * 2 + kButtonWidth;
    ui::Image* track = ui::CreateImage(_bar, "ReplayTrack", ui::Rgb(0x3A4556),
                                       ui::ImageType::Rounded, Vec2(100.0f, 22.0f));
    track->CornerRadius = 11.0f;
    track->RaycastTarget = false;
    track->Rect()->AnchorMin = Vec2(0.0f, 0.5f);
    track->Rect()->AnchorMax = Vec2(1.0f, 0.5f);
    track->Rect()->Pivot = Vec2(0.0f, 0.5f);
    track->Rect()->AnchoredPosition = Vec2(left, -24.0f);
    track->Rect()->SizeDelta = Vec2(-(left + right), 22.0f);
    ui::Image* fill = ui::CreateImage(track->Object(), "ReplayProgress", ui::Rgb(0x00A5CC),
                                      ui::ImageType::Rounded, Vec2(0.0f, 22.0f));
    fill->CornerRadius = 11.0f;
    fill->RaycastTarget = false;
    fill->Rect()->SetAnchors(Vec2(0.0f, 0.0f), Vec2(0.0f, 1.0f));
    fill->Rect()->SizeDelta = Vec2(0.0f, 0.0f);
    _fill = fill;
    ui::Label* time = ui::CreateLabel(_bar, "ReplayTime", "0:00 / 0:00", 36.0f);
    time->Rect()->Place(Vec2(0.0f, 0.5f), Vec2(0.0f, 0.5f), Vec2(left, 28.0f), Vec2(520.0f, 56.0f));
    time->Alignment = ui::TextAnchor::MiddleLeft;
    time->RaycastTarget = false;
    _time = time;

    ui::Label* message = ui::CreateLabel(_canvas, "ReplayMessage", "", 52.0f, Vec2(900.0f, 90.0f));
    message->Rect()->Place(Vec2(0.5f, 0.5f), Vec2(0.0f, 220.0f), Vec2(900.0f, 90.0f));
    message->Color = ui::Rgb(0xF2C240);
    message->RaycastTarget = false;
    _message = message;
    _canvas->SetActive(false);
    StartRoutine(Ticks());
}

bool ReplayViewer::Play(std::shared_ptr<const sim::ReplayFile> replay) {
    MainGame* game = Game.Get();
    if (game == nullptr || !replay) {
        return false;
    }
    if (GameUI* ui = Ui.Get()) {
        ui->HideAll();
    }
    _canvas->SetActive(true);
    _paused = false;
    _speed = 1;
    if (!game->StartReplay(std::move(replay))) {
        _playing = false;
        _message->SetText(Localize("replay_refused"));
        return false;
    }
    _playing = true;
    _message->SetText("");
    Refresh();
    return true;
}

void ReplayViewer::PauseClick() {
    _paused = !_paused;
    Refresh();
}

void ReplayViewer::SpeedClick() {
    _speed = _speed >= 4 ? 1 : _speed * 2;
    Refresh();
}

void ReplayViewer::CloseClick() {
    if (!_canvas->ActiveSelf()) {
        return;
    }
    _playing = false;
    _canvas->SetActive(false);
    if (MainGame* game = Game.Get(); game != nullptr && game->Replaying()) {
        game->ResetGame();
    }
    if (OnClose) {
        OnClose();
    }
}

void ReplayViewer::Update() {
    if (PlayOnStart) {
        Play(std::move(PlayOnStart));
        PlayOnStart.reset();
    }
    if (_canvas->ActiveSelf() && Input::BackKeyDown()) {
        CloseClick();
        return;
    }
    Refresh();
}

void ReplayViewer::Refresh() {
    const MainGame* game = Game.Get();
    const sim::ReplayPlayer* p = game != nullptr ? game->ReplayProgress() : nullptr;
    if (p == nullptr) {
        return;
    }
    const int total = std::max(1, p->TotalTicks());
    const float part =
        std::clamp(static_cast<float>(p->Ticks()) / static_cast<float>(total), 0.0f, 1.0f);
    if (ui::Image* fill = _fill.Get()) {
        // The fill spans that part of the track.
        fill->Rect()->SetAnchors(Vec2(0.0f, 0.0f), Vec2(part, 1.0f));
    }
    _time->SetText(fmt::format("{} / {}   {}", Clock(p->Ticks()), Clock(total),
                               p->Finished() ? Localize("replay_over") : ""));
    _pauseLabel->SetText(Localize(_paused ? "replay_play" : "replay_pause"));
    _speedLabel->SetText(fmt::format("{}x", _speed));
}

engine::Routine ReplayViewer::Ticks() {
    for (;;) {
        co_await EndOfFrame{};
        MainGame* game = Game.Get();
        if (_playing && !_paused && game != nullptr) {
            game->StepReplay(_speed);
        }
    }
}
