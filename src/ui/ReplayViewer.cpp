/*
 * Plays a recorded game through MainGame with a control bar over it. Awake builds a hidden canvas
 * once and starts the Ticks routine; Play hides the other screens, shows the canvas and hands the
 * recording to the game. From then on Ticks steps the replay at the end of each frame, while
 * Update has Refresh redraw the clock, bar and labels from the game's own progress. The pause and
 * speed buttons just change _paused and _speed, which Ticks and Refresh read. Closing hides the
 * canvas, resets a game that is still replaying and calls OnClose.
 */
#include "ui/ReplayViewer.h"

#include <algorithm>

#include <fmt/format.h>

#include "controller/MainGame.h"
#include "engine/core/Input.h"
#include "engine/ui/Widgets.h"
#include "localization/Localization.h"
#include "scores/ScoreRecords.h"
#include "simulation/Replay.h"
#include "ui/Fit.h"
#include "ui/GameUI.h"

using namespace engine;

namespace {

// Must hold the rows stacked in Awake: the time 10 to 62 units below the top, the track 70 to 92
// below it, and the buttons 14 to 106 above the bottom. That leaves 16 units between track and
// buttons.
constexpr float kBarHeight = 214.0f;
constexpr float kButtonWidth = 160.0f;
constexpr float kButtonHeight = 92.0f;
constexpr float kGap = 14.0f;
// The recorded time steps are clamped to 15..20 ms; the clock shown counts 60 ticks as
// a second, as the game does at 60 frames per second.
constexpr float kTicksPerSecond = 60.0f;

// Drops the fraction of a second: 3930 ticks are 65.5 s, shown as "1:05".
std::string Clock(int ticks) {
    const int s = static_cast<int>(static_cast<float>(ticks) / kTicksPerSecond);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

ui::Label* ButtonLabel(ui::Button* b) {
    return b->Object()->FindChild("Label")->GetComponent<ui::Label>();
}

// Shrinks the label's text, in any language, to its rectangle.
void Fit(ui::Label* label, float maxSize) {
    auto* fit = label->Object()->AddComponent<FitText>();
    fit->MaxSize = maxSize;
    fit->MinSize = 18.0f;
    label->FontSize = maxSize;
}

}  // namespace

void ReplayViewer::Awake() {
    _canvas = ui::CreateCanvas(Object()->GetScene(), "ReplayCanvas", 40);
    // Across the bottom of the screen, whatever its shape: the time and progress on top,
    // the buttons below (three fit side by side on an upright phone).
    ui::Image* bar = ui::CreateImage(_canvas, "ReplayBar", ui::Rgb(0x111827, 0.82f),
                                     ui::ImageType::Rounded, Vec2(1000.0f, kBarHeight));
    bar->CornerRadius = 22.0f;
    bar->Rect()->AnchorMin = Vec2(0.0f, 0.0f);
    bar->Rect()->AnchorMax = Vec2(1.0f, 0.0f);
    bar->Rect()->Pivot = Vec2(0.5f, 0.0f);
    bar->Rect()->AnchoredPosition = Vec2(0.0f, 24.0f);
    // With anchors at both screen edges the width is relative: -48 leaves a margin of 24 on either
    // side, the same as below the bar.
    bar->Rect()->SizeDelta = Vec2(-48.0f, kBarHeight);
    _bar = bar->Object();

    ui::Label* time = ui::CreateLabel(_bar, "ReplayTime", "0:00 / 0:00", 36.0f);
    time->Rect()->AnchorMin = Vec2(0.0f, 1.0f);
    time->Rect()->AnchorMax = Vec2(1.0f, 1.0f);
    time->Rect()->Pivot = Vec2(0.0f, 1.0f);
    time->Rect()->AnchoredPosition = Vec2(kGap, -10.0f);
    time->Rect()->SizeDelta = Vec2(-2.0f * kGap, 52.0f);
    time->Alignment = ui::TextAnchor::MiddleLeft;
    time->RaycastTarget = false;
    Fit(time, 36.0f);
    _time = time;

    ui::Image* track = ui::CreateImage(_bar, "ReplayTrack", ui::Rgb(0x3A4556),
                                       ui::ImageType::Rounded, Vec2(100.0f, 22.0f));
    track->CornerRadius = 11.0f;
    track->RaycastTarget = false;
    track->Rect()->AnchorMin = Vec2(0.0f, 1.0f);
    track->Rect()->AnchorMax = Vec2(1.0f, 1.0f);
    track->Rect()->Pivot = Vec2(0.0f, 1.0f);
    track->Rect()->AnchoredPosition = Vec2(kGap, -70.0f);
    track->Rect()->SizeDelta = Vec2(-2.0f * kGap, 22.0f);
    ui::Image* fill = ui::CreateImage(track->Object(), "ReplayProgress", ui::Rgb(0x00A5CC),
                                      ui::ImageType::Rounded, Vec2(0.0f, 22.0f));
    fill->CornerRadius = 11.0f;
    fill->RaycastTarget = false;
    // Both anchors start at the left edge and the size adds nothing, so the fill is empty until
    // Refresh moves its right anchor.
    fill->Rect()->SetAnchors(Vec2(0.0f, 0.0f), Vec2(0.0f, 1.0f));
    fill->Rect()->SizeDelta = Vec2(0.0f, 0.0f);
    _fill = fill;

    auto button = [&](const std::string& name, const std::string& text, Vec2 anchor, float x,
                      ui::Color color, std::function<void()> click) {
        const Vec2 size(kButtonWidth, kButtonHeight);
        ui::Button* b = ui::CreateButton(_bar, name, text, 36.0f, size);
        // The anchor also serves as the pivot, so x counts from that corner of the bar: positive
        // for the two buttons on the left, negative for the close button on the right.
        b->Rect()->Place(anchor, anchor, Vec2(x, kGap), size);
        b->GetComponent<ui::Image>()->Color = color;
        b->OnClick.Subscribe(std::move(click));
        ui::Label* label = ButtonLabel(b);
        label->Rect()->Stretch(10.0f);
        Fit(label, 36.0f);
        return b;
    };
    const ui::Color blue = ui::Rgb(0x2F6FD6);
    _pauseLabel = ButtonLabel(button("ReplayPauseBtn", Localize("replay_pause"), Vec2(0.0f, 0.0f),
                                     kGap, blue, [this] { PauseClick(); }));
    _speedLabel = ButtonLabel(button("ReplaySpeedBtn", "1x", Vec2(0.0f, 0.0f),
                                     kGap * 2 + kButtonWidth, blue, [this] { SpeedClick(); }));
    button("ReplayCloseBtn", Localize("close"), Vec2(1.0f, 0.0f), -kGap, ui::Rgb(0x8A3B3B),
           [this] { CloseClick(); });

    ui::Label* message = ui::CreateLabel(_canvas, "ReplayMessage", "", 48.0f, Vec2(560.0f, 200.0f));
    message->Rect()->Place(Vec2(0.5f, 0.5f), Vec2(0.0f, 200.0f), Vec2(560.0f, 200.0f));
    message->Color = ui::Rgb(0xF2C240);
    message->RaycastTarget = false;
    _message = message;
    _canvas->SetActive(false);
    // Runs from here on, but steps nothing until Play sets _playing.
    StartRoutine(Ticks());
}

bool ReplayViewer::Play(std::shared_ptr<const sim::ReplayFile> replay) {
    MainGame* game = Game.Get();
    // Without a game or a recording nothing is touched, so the current screen stays as it was.
    if (game == nullptr || !replay) {
        return false;
    }
    if (GameUI* ui = Ui.Get()) {
        ui->HideAll();
    }
    _canvas->SetActive(true);
    _paused = false;
    _speed = 1;
    // On refusal the canvas stays up with the message, so the player can still close it and get
    // back through OnClose; _playing is false, so Ticks steps nothing.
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
    // Cycles 1, 2, 4 and back to 1.
    _speed = _speed >= 4 ? 1 : _speed * 2;
    Refresh();
}

void ReplayViewer::CloseClick() {
    // A second close, such as a button press and the back key in one frame, must not call OnClose
    // twice.
    if (!_canvas->ActiveSelf()) {
        return;
    }
    _playing = false;
    _canvas->SetActive(false);
    // After a refused recording the game may not be replaying, and then it is left alone.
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
        // Emptied so that the recording starts once and not on every frame.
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
    // At least 1, so a recording without ticks does not divide by zero. At 900 of 3600 ticks the
    // part is 0.25 and the clock reads "0:15 / 1:00".
    const int total = std::max(1, p->TotalTicks());
    const float part =
        std::clamp(static_cast<float>(p->Ticks()) / static_cast<float>(total), 0.0f, 1.0f);
    if (ui::Image* fill = _fill.Get()) {
        // The fill spans that part of the track.
        fill->Rect()->SetAnchors(Vec2(0.0f, 0.0f), Vec2(part, 1.0f));
    }
    _time->SetText(fmt::format("{} / {}   {}{}   {}", Clock(p->Ticks()), Clock(total),
                               Localize("score"),
                               MorvaneScores::ScoreAsLeaderboardInteger(game->Score()),
                               p->Finished() ? Localize("replay_over") : ""));
    _pauseLabel->SetText(Localize(_paused ? "replay_play" : "replay_pause"));
    _speedLabel->SetText(fmt::format("{}x", _speed));
}

engine::Routine ReplayViewer::Ticks() {
    for (;;) {
        co_await EndOfFrame{};
        MainGame* game = Game.Get();
        // Pausing merely skips the step, so the replay resumes where it stood, and a new speed
        // counts from the next step. The game is looked up after each wait because it may have
        // gone meanwhile.
        if (_playing && !_paused && game != nullptr) {
            game->StepReplay(_speed);
        }
    }
}
