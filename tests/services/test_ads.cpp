// AdShower over the house-ad provider on the headless engine: start-up, the
// interstitial's rules, the rewarded video, the card's skip button and back key.

#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "engine/platform/HouseAds.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Label.h"
#include "localization/LangData.h"
#include "localization/Localization.h"
#include "services/AdShower.h"

using engine::LogCapture;

namespace {

// Runs AdShower on a headless engine with stepped time and checks when the caller's callbacks
// fire, when the ad card is in the scene and what is logged. The fixture registers the ad service,
// adds the component, sets its fields and steps one frame, in that order; its tests then step
// time, request ads and read the counters. A request is answered either at once or when the card
// ends, so many checks stand in pairs around a step. The later tests swap in a service that
// reports twice, or show the house card directly to measure its layout.
struct Counter {
    int Calls = 0;
    std::function<void()> Fn() {
        // The callable holds a pointer to this Counter, so the Counter must outlive any ad flow
        // that can still call it.
        return [this] { ++Calls; };
    }
};

class AdsTest : public ::testing::Test {
protected:
    // AdEnabled and GameId are set after AddComponent but before the first step: the tests expect
    // both to be in effect once that frame has run.
    explicit AdsTest(bool enabled = true) {
        ads = std::make_shared<engine::HouseAdService>();
        eng.GetEngine().SetService<engine::IAdsService>(ads);
        shower = eng.GetScene().CreateObject("Services")->AddComponent<AdShower>();
        shower->AdEnabled = enabled;
        shower->GameId = "1234567";
        eng.Step(1);
    }

    // Looked up afresh on each call, since the card comes and goes; null means that no card is
    // open.
    engine::GameObject* Card() { return eng.GetScene().Find("HouseAd"); }
    // The button exists only while a card is open, so callers step two frames after their request
    // first. A failed ASSERT leaves this helper but not the calling test.
    void ClickSkip() {
        engine::GameObject* skip = eng.GetScene().Find("SkipBtn");
        ASSERT_NE(skip, nullptr);
        skip->GetComponent<engine::ui::Button>()->Click();
    }
    // Past the start-up delay, with the first opportunity used up.
    void ReadyAndFirstUsed() {
        // 10.5 s is past both the wait for readiness and the 10 s start delay, so after the one
        // passed-over request the next ShowAd opens a card.
        eng.StepSeconds(10.5f);
        Counter first;
        shower->ShowAd(first.Fn());
        ASSERT_EQ(first.Calls, 1);
        ASSERT_EQ(Card(), nullptr);
    }

    // Declared before the engine, so that it is built first and the start-up lines written in the
    // constructor can be checked by the tests.
    LogCapture log;
    engine::HeadlessEngine eng;
    std::shared_ptr<engine::HouseAdService> ads;
    AdShower* shower = nullptr;
};

class DisabledAdsTest : public AdsTest {
protected:
    // The flag goes through the base constructor because that constructor already steps the
    // start-up frame; setting it here would be too late.
    DisabledAdsTest() : AdsTest(false) {}
};

}  // namespace

TEST_F(AdsTest, StartUpInitializesAndPollsUntilTheInterstitialIsReady) {
    EXPECT_EQ(AdShower::Instance, shower);
    EXPECT_TRUE(ads->IsInitialized());
    EXPECT_EQ(ads->GameId(), "1234567");
    EXPECT_TRUE(log.Contains("Ad: False"));
    EXPECT_FALSE(log.Contains("Ad: True"));
    eng.StepSeconds(1.5f);
    // Exactly one line, although many frames pass in 1.5 s: becoming ready is logged once and not
    // per frame.
    EXPECT_EQ(log.Count("Ad: True"), 1u);
    const std::size_t lines = log.Lines().size();
    eng.StepSeconds(5.0f);
    EXPECT_EQ(log.Lines().size(), lines);  // the routine has ended
    EXPECT_EQ(shower->LastShow(), 0.0f);
    EXPECT_EQ(shower->CurCnt(), 0);

    // Instance must be cleared by Destroy itself, as no frame is stepped before the check.
    engine::Destroy(shower->Object());
    EXPECT_EQ(AdShower::Instance, nullptr);
}

TEST_F(AdsTest, TheInterstitialSkipsTheFirstChanceThenKeepsItsDelay) {
    Counter notReady;
    shower->ShowAd(notReady.Fn());
    EXPECT_EQ(notReady.Calls, 1);
    EXPECT_EQ(shower->CurCnt(), 0);  // not ready: the first chance is still to come

    eng.StepSeconds(1.5f);
    Counter first;
    shower->ShowAd(first.Fn());
    EXPECT_EQ(first.Calls, 1);
    EXPECT_EQ(shower->CurCnt(), 1);
    EXPECT_EQ(Card(), nullptr);

    Counter early;  // within 10 s of the start time
    shower->ShowAd(early.Fn());
    EXPECT_EQ(early.Calls, 1);
    EXPECT_EQ(Card(), nullptr);
    EXPECT_FALSE(log.ContainsSubstring("AdStart"));

    // 1.5 s and 9.0 s make 10.5 s since start-up, just past the 10 s delay.
    eng.StepSeconds(9.0f);
    Counter shown;
    shower->ShowAd(shown.Fn());
    EXPECT_EQ(shown.Calls, 0);
    // CurCnt went from 1 to 2 over two requests, so the one turned away by the delay was not
    // counted.
    EXPECT_EQ(shower->CurCnt(), 2);
    EXPECT_TRUE(log.Contains("AdStart: False"));
    eng.Step(1);
    ASSERT_NE(Card(), nullptr);
    EXPECT_TRUE(shower->HoldsBackKey());
    EXPECT_FALSE(shower->IsRewardReady());  // one card at a time
    // Brackets the length of the video: still running after about 4.5 s, finished by about 5.5 s.
    eng.StepSeconds(4.5f);
    EXPECT_EQ(shown.Calls, 0);
    eng.StepSeconds(1.0f);
    EXPECT_EQ(shown.Calls, 1);
    EXPECT_TRUE(log.Contains("AdComplete: False"));
    EXPECT_FALSE(log.ContainsSubstring("AdSkip"));
    eng.Step(1);
    EXPECT_EQ(Card(), nullptr);
    EXPECT_FALSE(shower->HoldsBackKey());

    // Only about 5.5 s have passed since the last show, so the flow goes on at once and no second
    // AdStart is logged.
    Counter again;  // the delay counts from the last show
    shower->ShowAd(again.Fn());
    EXPECT_EQ(again.Calls, 1);
    EXPECT_EQ(log.Count("AdStart: False"), 1u);

    eng.StepSeconds(10.0f);
    Counter skipped;
    shower->ShowAd(skipped.Fn());
    eng.Step(2);
    ClickSkip();
    EXPECT_EQ(skipped.Calls, 1);
    EXPECT_TRUE(log.Contains("AdSkip: False"));
    // Longer than the whole video, so a timer left running after the skip would show up as a
    // second call.
    eng.StepSeconds(6.0f);
    EXPECT_EQ(skipped.Calls, 1);
    EXPECT_EQ(Card(), nullptr);
}

TEST_F(AdsTest, TheBackKeySkipsTheCardAndTheFlowGoesOnOnce) {
    ReadyAndFirstUsed();
    Counter flow;
    shower->ShowAd(flow.Fn());
    // A back key of the frame that opens the card was meant for the screen under it.
    eng.Platform().PressBack();
    // This frame both opens the card and sees the key press; the card must stay and the flow must
    // not go on.
    eng.Step(1);
    ASSERT_NE(Card(), nullptr);
    EXPECT_EQ(flow.Calls, 0);
    eng.Step(1);
    eng.Platform().PressBack();
    eng.Step(1);
    EXPECT_EQ(flow.Calls, 1);
    EXPECT_TRUE(log.Contains("AdSkip: False"));
    // Holding the key through the frame of the skip keeps the screen underneath from acting on the
    // same press.
    EXPECT_TRUE(shower->HoldsBackKey());  // that frame's back key was the ad's
    eng.Platform().PressBack();
    eng.StepSeconds(6.0f);
    EXPECT_EQ(flow.Calls, 1);
    EXPECT_FALSE(shower->HoldsBackKey());
    EXPECT_EQ(Card(), nullptr);
}

TEST_F(AdsTest, TheRewardedVideoPaysOnlyWhenWatchedToTheEnd) {
    EXPECT_FALSE(shower->IsRewardReady());
    Counter ok0, fail0;
    // Fail is called before ShowReward returns, with no frame stepped in between.
    shower->ShowReward(ok0.Fn(), fail0.Fn());  // nothing to show yet
    EXPECT_EQ(ok0.Calls, 0);
    EXPECT_EQ(fail0.Calls, 1);
    EXPECT_TRUE(log.Contains("ShowAd error"));
    EXPECT_EQ(log.Lines().back().Level, engine::LogLevel::Error);

    eng.StepSeconds(1.5f);
    ASSERT_TRUE(shower->IsRewardReady());
    Counter ok, fail;
    // The first request after readiness is shown: rewarded videos have no passed-over first
    // chance.
    shower->ShowReward(ok.Fn(), fail.Fn());
    EXPECT_TRUE(log.Contains("AdStart: True"));
    eng.StepSeconds(5.5f);
    EXPECT_EQ(ok.Calls, 1);
    EXPECT_EQ(fail.Calls, 0);
    EXPECT_TRUE(log.Contains("AdComplete: True"));

    // Rewarded videos have no delay; skipping one is a failure.
    Counter ok2, fail2;
    // Asked for right after the first video ended, when an interstitial would still be held back
    // by its delay.
    shower->ShowReward(ok2.Fn(), fail2.Fn());
    eng.Step(2);
    ClickSkip();
    // Runs past the video's full length, to show that a skipped video does not pay later.
    eng.StepSeconds(6.0f);
    EXPECT_EQ(ok2.Calls, 0);
    EXPECT_EQ(fail2.Calls, 1);
    EXPECT_TRUE(log.Contains("AdSkip: True"));
}

TEST_F(DisabledAdsTest, EveryRequestCompletesAtOnceWithoutAnAd) {
    EXPECT_EQ(AdShower::Instance, shower);
    EXPECT_FALSE(ads->IsInitialized());
    EXPECT_FALSE(log.ContainsSubstring("Ad: "));
    // Past both the readiness wait and the 10 s delay, so the disabled flag is the one reason left
    // for showing nothing.
    eng.StepSeconds(12.0f);
    EXPECT_FALSE(shower->IsRewardReady());
    Counter flow, ok, fail;
    // Several requests, because a single one could be mistaken for the passed-over first chance;
    // CurCnt staying 0 shows that none was counted.
    for (int i = 0; i < 3; ++i) {
        shower->ShowAd(flow.Fn());
    }
    shower->ShowReward(ok.Fn(), fail.Fn());
    EXPECT_EQ(flow.Calls, 3);
    EXPECT_EQ(shower->CurCnt(), 0);
    EXPECT_EQ(ok.Calls, 0);
    EXPECT_EQ(fail.Calls, 1);
    eng.Step(1);
    EXPECT_EQ(Card(), nullptr);
    EXPECT_FALSE(log.ContainsSubstring("AdStart"));
}

namespace {

// Ad network behaviour the house ads never show: content that is not a video, and a
// result reported twice.
class OddAds : public engine::IAdsService {
public:
    // Read at each content request, so a test can change it midway and the next request sees the
    // new value.
    bool VideoContent = true;
    int Shows = 0;
    void Initialize(const std::string&, bool) override {}
    // Ready from the start, so tests with this service need no wait for readiness.
    bool IsReady(const std::string&) override { return true; }
    std::shared_ptr<const engine::AdContent> GetPlacementContent(const std::string& p) override {
        return std::make_shared<const engine::AdContent>(engine::AdContent{p, VideoContent});
    }
    // Both results arrive before Show returns, Finished first. The receiver must already be set up
    // when it calls Show, and must act on the first result alone.
    void Show(std::shared_ptr<const engine::AdContent>,
              std::function<void(engine::ShowResult)> onFinish) override {
        ++Shows;
        onFinish(engine::ShowResult::Finished);
        onFinish(engine::ShowResult::Skipped);
    }
};

}  // namespace

TEST(AdShowerWithOtherNetworks, ContentThatIsNoVideoAndDoubleResultsStillCallOnce) {
    LogCapture log;
    engine::HeadlessEngine eng;
    auto odd = std::make_shared<OddAds>();
    eng.GetEngine().SetService<engine::IAdsService>(odd);
    auto* shower = eng.GetScene().CreateObject("Services")->AddComponent<AdShower>();
    eng.Step(1);
    Counter first;
    shower->ShowAd(first.Fn());
    // The first chance is used up above, and this passes the start delay, so the next interstitial
    // reaches Show.
    eng.StepSeconds(10.5f);

    Counter twice, ok, fail;
    shower->ShowAd(twice.Fn());
    shower->ShowReward(ok.Fn(), fail.Fn());
    EXPECT_EQ(odd->Shows, 2);
    EXPECT_EQ(twice.Calls, 1);
    EXPECT_EQ(ok.Calls, 1);
    EXPECT_EQ(fail.Calls, 0);
    // One completion and no skip in the log: the second result is dropped for logging as well as
    // for the callbacks.
    EXPECT_EQ(log.Count("AdComplete: False"), 1u);
    EXPECT_FALSE(log.ContainsSubstring("AdSkip"));

    odd->VideoContent = false;
    // Waits out the interstitial delay again, so that the refusal below comes from the content and
    // not from the timing.
    eng.StepSeconds(10.5f);
    Counter noVideo, ok2, fail2;
    shower->ShowAd(noVideo.Fn());
    shower->ShowReward(ok2.Fn(), fail2.Fn());
    EXPECT_EQ(noVideo.Calls, 1);
    EXPECT_EQ(fail2.Calls, 1);
    EXPECT_EQ(ok2.Calls, 0);
    // One error for each of the two requests. Shows stays at 2, so the content is checked before
    // Show is called.
    EXPECT_EQ(log.Count("ShowAd error"), 2u);
    EXPECT_EQ(odd->Shows, 2);
}

TEST(HouseAdCardLayout, EveryLanguagesTextsFitOnEveryScreenShape) {
    const LangData table = LoadLangData(LangDataPath());
    struct Shape {
        int Width;
        int Height;
    };
    const Shape shapes[] = {{1280, 720}, {720, 1280}, {1080, 2400}, {2400, 1080}};
    for (const LanguageTexts& list : table.WordList) {
        for (const Shape shape : shapes) {
            SCOPED_TRACE(std::string(engine::ToString(list.Language)) + " " +
                         std::to_string(shape.Width) + "x" + std::to_string(shape.Height));
            engine::HeadlessEngine eng;
            // The size is set before the service exists and any frame runs, so the card is laid
            // out for this shape from the start.
            eng.Platform().ScreenWidth = shape.Width;
            eng.Platform().ScreenHeight = shape.Height;
            auto ads = std::make_shared<engine::HouseAdService>();
            const engine::SystemLanguage language = list.Language;
            // The language is captured by value and the table by reference; the table outlives
            // each engine made in the loop.
            ads->Texts = [&table, language](const std::string& name) {
                return Localization::Lookup(&table.WordList, language, name);
            };
            eng.GetEngine().SetService<engine::IAdsService>(ads);
            // There is no AdShower in this test, so the service is initialized and shown by hand,
            // with time stepped in between for it to become ready.
            ads->Initialize("1", false);
            eng.StepSeconds(1.2f);
            ads->Show(ads->GetPlacementContent("video"), [](engine::ShowResult) {});
            eng.Step(2);

            engine::GameObject* card = eng.GetScene().Find("Card");
            ASSERT_NE(card, nullptr);
            std::vector<engine::ui::Label*> labels;
            card->GetComponentsInChildren(labels);
            // Guards the loop below, which would pass without checking anything if no labels were
            // found.
            ASSERT_GE(labels.size(), 5u);
            for (engine::ui::Label* label : labels) {
                const engine::Vec2 need = label->PreferredSize();
                const engine::Vec2 have = label->Rect()->LocalRect().Size();
                // One unit of slack for rounding: a text needing 200.6 fits a width of 200, one
                // needing 201.5 does not.
                EXPECT_LE(need.x, have.x + 1.0f)
                    << label->Object()->Name() << ": " << label->Text();
                EXPECT_LE(need.y, have.y + 1.0f)
                    << label->Object()->Name() << ": " << label->Text();
            }
            // The card itself is inside the screen.
            const engine::ui::Rect2D bounds =
                card->GetComponent<engine::ui::RectTransform>()->ScreenBounds();
            EXPECT_GE(bounds.Min.x, 0.0f);
            EXPECT_GE(bounds.Min.y, 0.0f);
            EXPECT_LE(bounds.Max.x, static_cast<float>(shape.Width));
            EXPECT_LE(bounds.Max.y, static_cast<float>(shape.Height));
        }
    }
}
