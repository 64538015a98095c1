#include "ui/ResultsPanel.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/Time.h"
#include "engine/ui/Image.h"
#include "engine/ui/Label.h"
#include "engine/ui/RectTransform.h"
#include "localization/Localization.h"
#include "scores/ScoreRecords.h"
#include "scores/ScoreSystem.h"
#include "ui/Palette.h"
#include "ui/UIShower.h"

using engine::Vec2;

namespace {

using palette::kGold;

constexpr float kTwoPi = 6.2831853f;
// The "new best" title breathes: 6 % larger at the top of each 0.9 s beat.
constexpr float kPulseAmount = 0.06f;
constexpr float kPulsePeriod = 0.9f;

const engine::ui::Color kTitleColor = engine::ui::Rgb(0xE5ECF6);
const engine::ui::Color kValueColor = engine::ui::Rgb(0xFFFFFF);
const engine::ui::Color kCaption = engine::ui::Rgb(0xC9D6EA);
const engine::ui::Color kQuiet = engine::ui::Rgb(0x8B97A8);

void SetText(const engine::Ref<engine::ui::Label>& label, const std::string& text) {
    if (engine::ui::Label* l = label.Get()) {
        l->SetText(text);
    }
}

}  // namespace

// NaN and infinity count as 0, as do negative times, and the cap of 1e12 keeps the cast to a
// 64-bit integer in range. For example 65.5 gives "1:05", and 3725.9 becomes 3725, so h = 1, m =
// 62 % 60 = 2, s = 5 and the text is "1:02:05".
std::string ResultsPanel::FormatTime(float seconds) {
    const double whole = std::isfinite(seconds) ? std::floor(std::max(0.0f, seconds)) : 0.0;
    const auto total = static_cast<std::int64_t>(std::min(whole, 1.0e12));
    const std::int64_t h = total / 3600;
    const std::int64_t m = total / 60 % 60;
    const std::int64_t s = total % 60;
    if (h > 0) {
        return fmt::format("{}:{:02d}:{:02d}", h, m, s);
    }
    return fmt::format("{}:{:02d}", m, s);
}

std::string ResultsPanel::FormatPlace(std::int64_t place) {
    // Places count from 0, so 4 shows as "#5"; a negative place is raised to 0 first and shows as
    // "#1".
    return fmt::format("#{}", std::max<std::int64_t>(place, 0) + 1);
}

std::string ResultsPanel::FormatScore(float score) {
    return std::to_string(MorvaneScores::ScoreAsLeaderboardInteger(score));
}

void ResultsPanel::Open(const GameResults& results) {
    _open = true;
    _game = results.Game;
    SetResults(results);
    FollowPost();
}

void ResultsPanel::ShowWithMenu(const GameResults* last, UIShower* header) {
    if (last != nullptr && last->Game != _game) {
        Open(*last);  // a game has ended since the menu last showed
    }
    UIShower* shower = Shower.Get();
    if (!_open || shower == nullptr) {
        return;
    }
    shower->Show();
    if (header != nullptr && ReplacesHeader()) {
        header->Hide();
    }
}

void ResultsPanel::Close() {
    _open = false;
    if (UIShower* shower = Shower.Get()) {
        shower->Hide();
    }
}

void ResultsPanel::AwaitPlace(std::uint32_t game, ::ScoreSystem* scores) {
    _scores = scores;
    _postGame = game;
    _postRequest = scores != nullptr ? scores->ScoresSent() : 0;
    FollowPost();
}

void ResultsPanel::FollowPost() {
    const ::ScoreSystem* scores = _scores.Get();
    if (!_open || scores == nullptr || _postRequest == 0 || _postGame != _game) {
        return;
    }
    const ::ScoreSystem::SendAnswer& answer = scores->LastSendAnswer();
    if (answer.Request < _postRequest) {
        return;
    }
    if (answer.Status == ::ScoreSystem::SendAnswer::State::Answered) {
        SetPlace(PlaceState::Placed, answer.PlayerPlace);
    } else if (answer.Status == ::ScoreSystem::SendAnswer::State::Failed) {
        SetPlace(PlaceState::Offline);
    }
}

void ResultsPanel::SetResults(const GameResults& results) {
    _newBest = results.NewBest();
    SetText(ScoreValue, FormatScore(results.Score));
    SetText(BestValue, FormatScore(results.Best));
    SetText(ArmyValue, std::to_string(std::max(results.PeakArmy, 0)));
    SetText(TimeValue, FormatTime(results.TimeSurvived));
    if (engine::ui::Label* title = Title.Get()) {
        title->SetText(_newBest ? fmt::format("\u2605 {} \u2605", Localize("results_new_best"))
                                : Localize("results_title"));
        title->Color = _newBest ? kGold : kTitleColor;
        // Update scales the title only while there is a new best, so a size left over from an
        // earlier pulse has to be undone here.
        title->Rect()->SetLocalScale(engine::Vec3(1.0f));
    }
    if (engine::ui::Label* best = BestValue.Get()) {
        best->Color = _newBest ? kGold : kValueColor;
    }
    if (engine::ui::Image* glow = BestGlow.Get()) {
        glow->Object()->SetActive(_newBest);
    }
    _pulse = 0.0f;
    _place = PlaceState::Offline;  // differs from Unknown: the line is written below
    _placeValue = -1;
    SetPlace(PlaceState::Unknown);
}

void ResultsPanel::SetPlace(PlaceState state, std::int64_t place) {
    // A repeated state changes nothing, except that Placed is written again when the place itself
    // differs.
    if (state == _place && (state != PlaceState::Placed || place == _placeValue)) {
        return;
    }
    _place = state;
    _placeValue = place;
    engine::ui::Label* line = PlaceText.Get();
    if (line == nullptr) {
        return;
    }
    switch (state) {
        case PlaceState::Unknown:
            line->SetText("");
            break;
        case PlaceState::Placed:
            line->SetText(fmt::format("{} <color=#F2C240>{}</color>", Localize("results_place"),
                                      FormatPlace(place)));
            line->Color = kCaption;
            break;
        case PlaceState::Offline:
            line->SetText(Localize("results_offline"));
            line->Color = kQuiet;
            break;
    }
}

bool ResultsPanel::ReplacesHeader() const {
    const engine::GameObject* parent = Object()->Parent();
    const auto* canvas = parent ? parent->GetComponent<engine::ui::RectTransform>() : nullptr;
    // A missing parent, or one without a RectTransform, counts as narrow. Arrange relies on this:
    // past its ReplacesHeader check it uses the parent's rect without testing it.
    return canvas == nullptr || canvas->LocalRect().Size().x < SideMinWidth;
}

void ResultsPanel::Arrange() {
    auto* rect = Object()->GetComponent<engine::ui::RectTransform>();
    if (rect == nullptr) {
        return;
    }
    // Without a place line the panel ends under the figures.
    const Vec2 size = _place == PlaceState::Unknown ? Size - Vec2(0.0f, PlaceLineHeight) : Size;
    if (ReplacesHeader()) {
        rect->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f, -TopInset), size);
        return;
    }
    // Centred in the room between the screen's left edge and the column.
    const float width =
        Object()->Parent()->GetComponent<engine::ui::RectTransform>()->LocalRect().Size().x;
    // Measured from the canvas's middle, the room runs from -width/2 to -ColumnWidth/2, and x is
    // its midpoint. With a width of 1920 and a column of 440 that is -(960 + 220) / 2 = -590.
    const float x = -(width * 0.5f + ColumnWidth * 0.5f) * 0.5f;
    rect->Place(Vec2(0.5f), Vec2(0.5f, 1.0f), Vec2(x, SideTop), size);
}

void ResultsPanel::Update() {
    FollowPost();
    Arrange();
    UIShower* shower = Shower.Get();
    const bool shown = shower != nullptr && shower->IsShow;
    // Narrow screens: the panel stands where the header was, so the header goes while
    // the panel shows (and comes back if the screen turns wide).
    if (UIShower* header = Header.Get(); header != nullptr && shown) {
        const bool wantHeader = !ReplacesHeader();
        if (header->IsShow != wantHeader) {
            header->IsShow = wantHeader;
        }
    }
    if (_newBest && shown) {
        _pulse = std::fmod(_pulse + engine::Time::deltaTime(), kPulsePeriod);
        if (engine::ui::Label* title = Title.Get()) {
            const float s =
                1.0f + kPulseAmount * 0.5f * (1.0f - std::cos(kTwoPi * _pulse / kPulsePeriod));
            title->Rect()->SetLocalScale(engine::Vec3(s, s, 1.0f));
        }
        if (engine::ui::Image* glow = BestGlow.Get()) {
            glow->Color.w = 0.22f + 0.14f * std::sin(kTwoPi * _pulse / kPulsePeriod);
        }
    }
}
