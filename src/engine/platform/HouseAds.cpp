#include "engine/platform/HouseAds.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Engine.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/ui/Widgets.h"

namespace engine {

namespace {

using namespace engine::ui;

// A name without an English text comes back unchanged, so a missing entry shows its own key on the
// card.
std::string EnglishText(const std::string& name) {
    if (name == "ad_title") {
        return "Better together!";
    }
    if (name == "ad_text") {
        return "Open Co-op in the menu, send the room code to a friend and lead two squads "
               "into one battle.";
    }
    if (name == "ad_skip") {
        return "Skip";
    }
    if (name == "ad_countdown") {
        return "{0}";
    }
    return name;
}

// Fills the first "{0}" only: "{0}s" with 3 gives "3s". A pattern without the placeholder gets the
// number appended, so "Wait" gives "Wait 3" and the seconds stay visible.
std::string ReplaceSeconds(std::string pattern, int seconds) {
    const std::string number = std::to_string(seconds);
    const auto at = pattern.find("{0}");
    if (at == std::string::npos) {
        return pattern + " " + number;
    }
    return pattern.replace(at, 3, number);
}

// Two friendly squads side by side facing a red horde: dots in team colours.
void AddSquads(GameObject* parent, Vec2 area) {
    struct Squad {
        Vec2 Centre;
        Color Tint;
        int Rows;
        int Columns;
    };
    // Sized so that the three squads fit side by side in the area's width.
    const float dot = std::clamp(std::min(area.y / 7.0f, area.x / 22.0f), 14.0f, 34.0f);
    const float gap = dot * 1.25f;
    const Squad squads[] = {
        {{-area.x * 0.34f, 0.0f}, Rgb(0x3A7BFF), 4, 3},
        {{-area.x * 0.12f, 0.0f}, Rgb(0xFFB000), 4, 3},
        {{area.x * 0.28f, 0.0f}, Rgb(0xE5413B), 5, 4},
    };
    int n = 0;
    for (const Squad& s : squads) {
        for (int r = 0; r < s.Rows; ++r) {
            for (int c = 0; c < s.Columns; ++c) {
                // Odd rows move half a gap to the right, which packs the dots like a honeycomb.
                const float stagger = (r % 2) * gap * 0.5f;
                // Subtracting half of (count - 1) centres the block on its squad: 3 columns sit at
                // -1, 0 and 1 gaps, 4 columns at -1.5 to 1.5.
                const Vec2 p = s.Centre + Vec2((c - (s.Columns - 1) * 0.5f) * gap + stagger,
                                               (r - (s.Rows - 1) * 0.5f) * gap);
                Image* unit = CreateImage(parent, "Unit" + std::to_string(n++), s.Tint,
                                          ImageType::Rounded, {dot, dot});
                unit->CornerRadius = dot * 0.5f;
                unit->RaycastTarget = false;
                unit->Rect()->Place({0.5f, 0.5f}, p, {dot, dot});
            }
        }
    }
    Label* versus = CreateLabel(parent, "Versus", "VS", dot * 1.6f, {dot * 4.0f, dot * 2.0f});
    versus->Color = Rgb(0xFFFFFF, 0.85f);
    versus->Rect()->Place({0.5f, 0.5f}, {area.x * 0.06f, 0.0f}, {dot * 4.0f, dot * 2.0f});
}

}  // namespace

// Notes the opening frame for the back key test in Update and fills the countdown label, which
// Show creates empty.
void HouseAdCard::Start() {
    _firstFrame = Time::frameCount();
    Refresh();
}

void HouseAdCard::Update() {
    // A finished card must not tick again, should Update still reach it after Destroy.
    if (_done) {
        return;
    }
    // The canvas has laid the card out by now (it updates first), so the texts can be
    // measured before anything is drawn.
    FitTexts();
    // A back key of the frame that opened the card was meant for what was under it.
    if (Input::BackKeyDown() && Time::frameCount() != _firstFrame) {
        Finish(ShowResult::Skipped, true);
        return;
    }
    Remaining -= Time::deltaTime();
    if (Remaining <= 0.0f) {
        Remaining = 0.0f;
        Finish(ShowResult::Finished, false);
        return;
    }
    Refresh();
}

// Shrinks the font in up to eight steps, measuring again after each, because wrapped text breaks
// into different lines at a new size and one ratio may not be enough. Fonts are never enlarged
// again.
void HouseAdCard::FitTexts() {
    for (const Ref<ui::Label>& ref : FitLabels) {
        ui::Label* label = ref.Get();
        // A label that has no positive canvas scale yet is passed over and gets another try on the
        // next Update.
        if (label == nullptr || label->Rect() == nullptr || label->Rect()->CanvasScale() <= 0.0f) {
            continue;
        }
        for (int i = 0; i < 8; ++i) {
            const Vec2 need = label->PreferredSize();
            const Vec2 have = label->Rect()->LocalRect().Size();
            if (need.x <= 0.0f || need.y <= 0.0f) {
                break;
            }
            const float ratio = std::min(have.x / need.x, have.y / need.y);
            if (ratio >= 1.0f || label->FontSize <= 12.0f) {
                break;
            }
            // Each step takes off at least 3 percent, so a ratio just below 1 still makes
            // progress: size 40 at ratio 0.99 becomes 38.8, at ratio 0.5 it becomes 20. The floor
            // is 12.
            label->FontSize = std::max(12.0f, label->FontSize * std::min(ratio, 0.97f));
        }
    }
}

void HouseAdCard::Refresh() {
    if (ui::Label* label = Countdown.Get(); label && CountdownText) {
        // Rounding up shows 5 while 4.2 seconds are left and holds 1 through the last second.
        label->SetText(CountdownText(static_cast<int>(std::ceil(Remaining))));
    }
    if (ui::RectTransform* bar = Progress.Get()) {
        // A zero Duration gives an empty bar instead of a division by zero. With 2 of 5 seconds
        // left, a 1000 wide bar shrinks to 400.
        const float left = Duration > 0.0f ? std::clamp(Remaining / Duration, 0.0f, 1.0f) : 0.0f;
        bar->SizeDelta.x = ProgressWidth * left;
    }
}

void HouseAdCard::Finish(ShowResult result, bool byBack) {
    if (_done) {
        return;
    }
    // Set before the callback runs, so a nested Skip or a later Update stops at the guard and the
    // result is reported once.
    _done = true;
    // Moved into a local so that the callback outlives the card, which is destroyed before the
    // call.
    auto done = std::move(OnDone);
    Destroy(Object());
    if (done) {
        done(result, byBack);
    }
}

double HouseAdService::Now() {
    Engine* engine = Engine::Current();
    return engine ? engine->GetTime().GameTime : 0.0;
}

// An empty result, or the name handed back, counts as untranslated and falls through to English.
std::string HouseAdService::Text(const std::string& name) const {
    if (Texts) {
        std::string text = Texts(name);
        if (!text.empty() && text != name) {
            return text;
        }
    }
    return EnglishText(name);
}

void HouseAdService::Initialize(const std::string& gameId, bool /*testMode*/) {
    _gameId = gameId;
    // A repeated call replaces the game id but keeps the first start time, so the ready delay does
    // not begin again.
    if (!_initialized) {
        _initialized = true;
        _initTime = Now();
    }
}

bool HouseAdService::IsReady(const std::string& /*placement*/) {
    return _initialized && Now() - _initTime >= ReadyDelay && !IsShowing();
}

// Returns null until IsReady holds; passing that null on to Show ends in Failed.
std::shared_ptr<const AdContent> HouseAdService::GetPlacementContent(const std::string& placement) {
    if (!IsReady(placement)) {
        return nullptr;
    }
    return std::make_shared<const AdContent>(AdContent{placement, true});
}

bool HouseAdService::HoldsBackKey() const {
    // Stays true for the rest of the frame in which the back key closed a card, so the same press
    // is not also taken by the screen below.
    return IsShowing() || _shared->BackFrame == Time::frameCount();
}

void HouseAdService::Show(std::shared_ptr<const AdContent> content,
                          std::function<void(ShowResult)> onFinish) {
    Engine* engine = Engine::Current();
    if (!content || !content->IsVideo || IsShowing() || !engine) {
        if (onFinish) {
            onFinish(ShowResult::Failed);
        }
        return;
    }

    GameObject* canvas = CreateCanvas(engine->GetScene(), "HouseAd", 1000);
    const float refHeight = CanvasReferenceHeight(canvas);
    const float aspect = static_cast<float>(std::max(1, Screen::Width())) /
                         static_cast<float>(std::max(1, Screen::Height()));
    const float refWidth = refHeight * aspect;
    const bool portrait = aspect < 1.0f;
    const Vec2 cardSize{std::min(1120.0f, refWidth - 48.0f), portrait ? 940.0f : 780.0f};

    // The backing catches every press, so nothing under the card reacts.
    Image* backing = CreateImage(canvas, "Backing", Color(0.03f, 0.05f, 0.08f, 0.94f));
    backing->Rect()->Stretch();

    Image* card = CreateImage(canvas, "Card", Rgb(0x1B2430), ImageType::Rounded, cardSize);
    card->CornerRadius = 36.0f;
    card->Rect()->Place({0.5f, 0.5f}, {0.0f, 0.0f}, cardSize);
    GameObject* c = card->Object();
    const float inner = cardSize.x - 64.0f;

    // From the top down: tag, title, squads, text.
    float top = -28.0f;
    Label* tag = CreateLabel(c, "Tag", "THRONG", 28.0f, {inner, 40.0f});
    tag->Color = Rgb(0x8FA3B8);
    tag->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, top}, {inner, 40.0f});
    top -= 44.0f;

    const Vec2 titleSize{inner, portrait ? 150.0f : 96.0f};
    Label* title = CreateLabel(c, "Title", Text("ad_title"), portrait ? 64.0f : 72.0f, titleSize);
    title->Color = Rgb(0xFFC53D);
    title->WordWrap = portrait;
    title->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, top}, titleSize);
    top -= titleSize.y + 12.0f;

    const Vec2 art{inner, portrait ? 240.0f : 250.0f};
    RectTransform* squads = CreateRect(c, "Squads", art);
    squads->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, top}, art);
    AddSquads(squads->Object(), art);
    top -= art.y + 20.0f;

    const Vec2 bodySize{inner, portrait ? 260.0f : 150.0f};
    Label* body = CreateLabel(c, "Text", Text("ad_text"), 38.0f, bodySize);
    body->WordWrap = true;
    body->Color = Rgb(0xE6ECF2);
    body->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, top}, bodySize);

    // The time left, as a bar along the bottom and as seconds beside the skip button.
    const float barWidth = inner;
    Image* track =
        CreateImage(c, "ProgressTrack", Rgb(0x2E3B4A), ImageType::Rounded, {barWidth, 14.0f});
    track->CornerRadius = 7.0f;
    track->Rect()->Place({0.5f, 0.0f}, {0.5f, 0.0f}, {0.0f, 150.0f}, {barWidth, 14.0f});
    Image* bar = CreateImage(track->Object(), "Progress", Rgb(0xFFC53D), ImageType::Rounded,
                             {barWidth, 14.0f});
    bar->CornerRadius = 7.0f;
    bar->Rect()->Place({0.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 0.0f}, {barWidth, 14.0f});

    Image* clock = CreateImage(c, "Clock", Rgb(0x2E3B4A), ImageType::Rounded, {96.0f, 96.0f});
    clock->CornerRadius = 48.0f;
    clock->RaycastTarget = false;
    clock->Rect()->Place({0.0f, 0.0f}, {0.0f, 0.0f}, {32.0f, 30.0f}, {96.0f, 96.0f});
    Label* countdown = CreateLabel(clock->Object(), "Countdown", "", 44.0f, {96.0f, 96.0f});
    countdown->Rect()->Stretch();

    const Vec2 skipSize{std::min(300.0f, inner - 96.0f - 24.0f), 96.0f};
    Button* skip = CreateButton(c, "SkipBtn", Text("ad_skip"), 40.0f, skipSize);
    skip->Rect()->Place({1.0f, 0.0f}, {1.0f, 0.0f}, {-32.0f, 30.0f}, skipSize);

    auto* driver = canvas->AddComponent<HouseAdCard>();
    driver->Duration = Duration;
    driver->Remaining = Duration;
    driver->Countdown = countdown;
    driver->Progress = bar->Rect();
    driver->ProgressWidth = barWidth;
    driver->FitLabels = {title, body, countdown};
    if (Label* skipLabel = skip->Object()->FindChild("Label") != nullptr
                               ? skip->Object()->FindChild("Label")->GetComponent<Label>()
                               : nullptr) {
        skipLabel->Rect()->Stretch(12.0f);  // room for the rounded ends
        driver->FitLabels.emplace_back(skipLabel);
    }
    driver->CountdownText = [pattern = Text("ad_countdown")](int seconds) {
        return ReplaceSeconds(pattern, seconds);
    };
    driver->OnDone = [shared = _shared, done = std::move(onFinish)](ShowResult result,
                                                                    bool byBack) {
        if (byBack) {
            shared->BackFrame = Time::frameCount();
        }
        if (done) {
            done(result);
        }
    };
    skip->OnClick.Subscribe([card = Ref<HouseAdCard>(driver)] {
        if (HouseAdCard* d = card.Get()) {
            d->Skip();
        }
    });
    _card = driver;
}

}  // namespace engine
