// The screen flow on the real game scene (headless backend): every row of the
// transition table and the edge cases around a lost game, driven by scripted clicks
// and keys as a player would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "content/GameScene.h"
#include "controller/GameResults.h"
#include "controller/MainGame.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Label.h"
#include "engine/ui/Selectable.h"
#include "localization/Localization.h"
#include "net/NetworkGame.h"
#include "net/Packets.h"
#include "presentation/CameraMover.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "scores/ScoreSystem.h"
#include "services/AdShower.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/World.h"
#include "ui/GameUI.h"
#include "ui/MessageBox.h"
#include "ui/MusicPlayer.h"
#include "ui/ReplayViewer.h"
#include "ui/ResultsPanel.h"
#include "ui/ScriptRunner.h"
#include "ui/TouchInput.h"
#include "ui/UIShower.h"

using namespace engine;
using Screen_ = GameUI::ScreenKind;

namespace {

// Drives the game scene through scripted input and reads back what it shows, saves and logs. The
// constructor replaces the process-wide state (preference store, save cache, touch input, score
// host) before a scene exists. A test then builds the scene, which fills g and ui, and plays short
// scripts through a ScriptRunner that steps the engine frame by frame. Checks read the scene
// through ui and g, the saved values through store, opened links through services and the
// analytics through log. Helpers that click, read the message box or lose a game need the scene to
// be built first.
class Flow : public ::testing::Test {
protected:
    // The store is replaced before the cache is reset, so that values read afterwards come from
    // this test's own empty store and not from what an earlier test left cached. The services are
    // installed here, because Build makes nothing but the scene.
    Flow() : store(std::make_shared<MemoryPreferenceStore>()) {
        Preferences::SetStore(store);
        SaveData::ResetCache();
        TouchInput::MoveInput = Vec2(0.0f);
        renderer = HeadlessRenderer::Install(eng);
        services = HeadlessPlatformServices::Install(eng.GetEngine());
        // The best score goes to a port where nobody listens: refused at once.
        ScoreClient::Host = "127.0.0.1:1";
        content::GameSettings install;
        install.AnalyticsEnabled = false;
        content::InstallServices(eng.GetEngine(), install);
    }
    // The runner was made on the engine of eng, so it goes first, while that engine is still
    // alive. The cache is static and outlives the fixture; resetting it keeps this test's values
    // from the next one.
    ~Flow() override {
        runner.reset();
        SaveData::ResetCache();
    }

    // The first-run mark is written before the scene is built, so the scene already finds it at
    // its start; the tutorial test depends on this. The two frames at the end let the start code
    // run, after which the main menu is up and the best score has been posted.
    void Build(bool ads = true, bool firstRun = false, std::filesystem::path replays = {}) {
        SaveData::SetFirstRun(firstRun);
        content::GameSettings settings;
        settings.ShowLogo = false;
        settings.AdEnabled = ads;
        settings.ReplayFolder = std::move(replays);
        g = content::BuildGameScene(eng.GetScene(), settings);
        ui = g.Ui;
        eng.Step(2);
    }

    // Plays script lines (frames counted from now) to their end, then lets the panels
    // settle for `settle` frames.
    void Do(const std::string& lines, int settle = 30) {
        runner.reset();  // one runner at a time drives the engine's input
        runner =
            std::make_unique<ScriptRunner>(eng.GetEngine(), Script::Parse(lines, "flow"), nullptr);
        // The cap keeps a script that does not end from hanging the run: 2000 frames of 1/60 s are
        // about 33 seconds of game time. AfterFrame must follow each step, as the runner works
        // through its lines frame by frame.
        for (int i = 0; i < 2000 && !runner->Finished(); ++i) {
            eng.Step();
            runner->AfterFrame();
        }
        // A fatal assertion returns from the function it stands in, which must be void; it leaves
        // Do but not the test that called it.
        ASSERT_FALSE(runner->Failed()) << runner->Error();
        eng.Step(settle);
    }
    // The quit line ends the script, not the engine: after several clicks the back key test still
    // finds QuitRequested false. The click has a frame to itself before the script ends, and the
    // default 30 settling frames then give the panels half a second to grow or shrink.
    void Click(const std::string& name) { Do("0 click " + name + "\n1 quit\n"); }
    void Key(const std::string& name) { Do("0 key " + name + "\n0 quit\n"); }

    // Tells what a panel is meant to do, not how far its animation has come: IsShow may be true
    // while it is still growing. An object that is not found, or that has no UIShower, counts as
    // not shown, so a misspelt name passes an EXPECT_FALSE.
    bool Shown(const char* field) {
        GameObject* o = eng.GetScene().Find(field);
        auto* s = o ? o->GetComponent<UIShower>() : nullptr;
        return s && s->IsShow;
    }
    // Sorting makes the result independent of the order in which the scene visits its objects.
    // Expected lists must therefore be in byte order as well, as kMenu is, from CoopBtn to
    // SettingsBtn.
    std::vector<std::string> ShownPanels() {
        std::vector<std::string> out;
        eng.GetScene().ForEachActive<UIShower>([&](UIShower& s) {
            if (s.IsShow) {
                out.push_back(s.Object()->Name());
            }
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    // Reads the text without asking whether the box is open, so a text left from an earlier
    // question would be returned too. Where that matters, check IsShown as well.
    std::string Question() { return g.Ui->MessageBox->TextBox->Text(); }
    // Expected texts go through the same table as the game's, so the checks hold for whichever
    // language is in force.
    std::string L(const char* name) { return (*Localization::Instance)[name]; }

    // The running game is lost with this score on its next tick.
    void Lose(float score) {
        // Loses a game in three steps: set the score and let it be presented, break the next tick
        // through an impossible ObservePlayer, then wait for the flow to leave the game screen.
        // What follows depends on the test: a question in the message box or the main menu.
        ASSERT_TRUE(g.Game->GameStarted());
        g.Game->GameWorld->Score = score;
        eng.Step(3);  // presented by a normal frame first
        // The comparison is exact because later checks depend on the figure, such as the logged
        // "GameOver: 151" or the rating limit, where 150 and 151 take different paths.
        ASSERT_EQ(g.Game->Score(), score);
        g.Game->GameWorld->ObservePlayer = 99;  // the tick fails: a lost frame
        // Stops at the first frame on another screen and gives up after 30 frames, so a loss that
        // is never noticed shows up in the checks of the caller instead of hanging.
        for (int i = 0; i < 30 && ui->Screen() == Screen_::Game; ++i) {
            eng.Step();
        }
        // Without an offer the game may already have ended and its world be gone, hence the null
        // test. With an offer the world waits for the answer; if ObservePlayer stayed at 99, a
        // game continued after the video would be lost again on its next tick.
        if (sim::World* w = g.Game->GameWorld.Get()) {
            w->ObservePlayer = 0;  // a continued game ticks normally
        }
        eng.Step(30);
    }
    // The rewarded video is ready (the house ad is ready a second after start).
    void WaitForAds() { eng.StepSeconds(1.5f); }

    // Picks the analytics out of the whole log in the order they were written. rfind with position
    // 0 matches at the start of the line only, and the break adds a line once even if two prefixes
    // fit it.
    std::vector<std::string> AnalyticsLines() {
        std::vector<std::string> out;
        for (const LogLine& l : log.Lines()) {
            for (const char* p : {"GameStart", "GameOver: ", "ScreenVisit: ", "AdOffer",
                                  "AdStart: ", "AdComplete: ", "AdSkip: ", "RateOffer", "RateClick",
                                  "RateCancel", "VKClick", "MPClick"}) {
                if (l.Text.rfind(p, 0) == 0) {
                    out.push_back(l.Text);
                    break;
                }
            }
        }
        return out;
    }

    // Members are made in this order and destroyed in reverse, so the capture is there before the
    // engine and scene and outlasts them.
    LogCapture log;
    // The fixed frame time turns frame counts into time throughout these tests: 30 frames are half
    // a second, 600 are ten seconds.
    HeadlessEngine eng{1.0f / 60.0f};
    std::shared_ptr<MemoryPreferenceStore> store;
    std::shared_ptr<HeadlessRenderer> renderer;
    std::shared_ptr<HeadlessPlatformServices> services;
    content::GameScene g;
    // Null until the scene is built. It is the same object as g.Ui, kept for short access.
    GameUI* ui = nullptr;
    std::unique_ptr<ScriptRunner> runner;
};

// In English: the community button is for the languages of its network only.
const std::vector<std::string> kMenu = {"CoopBtn",  "LeaderBtn", "MenuHeader",
                                        "MultiBtn", "PlayBtn",   "SettingsBtn"};
// After a game the menu holds its results too.
const std::vector<std::string> kMenuAfterAGame = {
    "CoopBtn", "LeaderBtn", "MenuHeader", "MultiBtn", "PlayBtn", "ResultsPanel", "SettingsBtn"};

TEST_F(Flow, SceneStartShowsTheMainMenuAndPostsTheBestScore) {
    Build();
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_EQ(ShownPanels(), kMenu);
    EXPECT_FALSE(g.Game->GameStarted()) << "no world until the player starts a game";
    // Counts scores handed over for sending, not answers received: it reaches 1 although the
    // address refuses connections.
    EXPECT_EQ(g.Ui->ScoreSystem->ScoresSent(), 1);
    EXPECT_EQ(g.Musics->AudioSource->Clip(), g.Musics->MenuMusic);
    EXPECT_EQ(ui->BestScoreTextbox->Text(), "000000");
    EXPECT_TRUE(log.Contains("ScreenVisit: MainMenu"));
}

// Settings can be opened from two places and must return to the one it came from; here that is the
// pause menu, so PauseDim stays up behind it. The companion test below opens it from the main
// menu.
TEST_F(Flow, PlayPauseSettingsCloseResumeStopWalksTheTable) {
    Build();
    Click("PlayBtn");  // the first interstitial opportunity is never an ad
    EXPECT_EQ(ui->Screen(), Screen_::Game);
    EXPECT_TRUE(g.Game->GameStarted());
    EXPECT_EQ(ShownPanels(), (std::vector<std::string>{"PauseBtn", "ScoreText", "SteeringPanel"}));
    EXPECT_EQ(g.Musics->AudioSource->Clip(), g.Musics->GameMusic);

    Click("PauseBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    EXPECT_EQ(ShownPanels(), (std::vector<std::string>{"PauseDim", "PauseHeader", "ResumeBtn",
                                                       "SettingsBtn", "StopBtn"}));
    EXPECT_EQ(g.Musics->AudioSource->Clip(), g.Musics->MenuMusic);
    // Pausing stops the world but does not end it. Resuming sets the same world working again,
    // while Stop ends the game and clears GameStarted.
    EXPECT_FALSE(g.Game->GameWorld->IsWorking());

    Click("SettingsBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Settings);
    EXPECT_EQ(ShownPanels(),
              (std::vector<std::string>{"CloseBtn", "MusicBtn", "PauseDim", "SettingsHeader",
                                        "ShadowsBtn", "ShakeBtn", "SoundBtn"}));
    Click("CloseBtn");  // from the pause menu: back to it
    EXPECT_EQ(ui->Screen(), Screen_::Pause);

    Click("ResumeBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Game);
    EXPECT_TRUE(g.Game->GameWorld->IsWorking());

    Click("PauseBtn");
    Click("StopBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_EQ(ShownPanels(), kMenuAfterAGame);
    // The game screen is logged as None, once for Play and once for Resume. The list is compared
    // whole, so an extra, missing or misplaced line fails. The score of the stopped game is logged
    // before the visit to the menu that follows it.
    const std::vector<std::string> expected = {"ScreenVisit: MainMenu", "GameStart",
                                               "ScreenVisit: None",     "ScreenVisit: Pause",
                                               "ScreenVisit: Settings", "ScreenVisit: Pause",
                                               "ScreenVisit: None",     "ScreenVisit: Pause",
                                               "GameOver: 0",           "ScreenVisit: MainMenu"};
    EXPECT_EQ(AnalyticsLines(), expected);
}

TEST_F(Flow, SettingsFromTheMenuCloseToTheMenuAndTheSwitchesPersist) {
    Build();
    Click("SettingsBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Settings);
    Click("MusicTgl");
    EXPECT_FALSE(SaveData::Music());
    EXPECT_EQ(g.Music->Volume(), 0.0f);
    Click("ShadowsTgl");
    EXPECT_FALSE(SaveData::EnableShadows());
    // The camera shake is switched off for the camera at once, and saved.
    ASSERT_TRUE(g.Mover->ShakeEnabled);
    Click("ShakeTgl");
    EXPECT_FALSE(SaveData::CameraShake());
    EXPECT_FALSE(g.Mover->ShakeEnabled);
    Click("CloseBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    // The default of -1 tells a switch saved as off (0) from one that was never written to the
    // store.
    EXPECT_EQ(store->GetInt("_music", -1), 0);
    EXPECT_EQ(store->GetInt("_shadows", -1), 0);
    EXPECT_EQ(store->GetInt("_cameraShake", -1), 0);
    // Escape is "back" on the settings screen opened from the menu.
    Click("SettingsBtn");
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(ui->MessageBox->IsShown());
}

// Escape means different things by screen: pause during a game, ask in the menu, and keep asking
// while the question is open. It must not act as a yes or close the box, or a player who taps back
// twice would quit by accident.
TEST_F(Flow, TheBackKeyPausesAGameAndAsksToQuitInTheMenu) {
    Build();
    Click("PlayBtn");
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    Click("StopBtn");

    Key("Escape");
    EXPECT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("quit"));
    Key("Escape");  // again: still asked
    EXPECT_TRUE(ui->MessageBox->IsShown());
    Click("NoBtn");  // no action: only closes
    EXPECT_FALSE(ui->MessageBox->IsShown());
    EXPECT_EQ(ShownPanels(), kMenuAfterAGame);
    EXPECT_FALSE(eng.GetEngine().QuitRequested());
    Key("Escape");
    // The script runs on for three frames after the click so that the answer is carried out, and
    // one settling frame is enough because the checks end here.
    Do("0 click YesBtn\n3 quit\n", 1);
    EXPECT_TRUE(eng.GetEngine().QuitRequested());
}

TEST_F(Flow, AnApplicationPauseDuringAGameOpensThePauseMenu) {
    Build();
    Click("PlayBtn");
    eng.Platform().SendPause(true);
    eng.Step(2);
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    eng.Platform().SendPause(false);  // nothing happens on the way back
    eng.Step(2);
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    // In the menu a pause changes nothing.
    Click("StopBtn");
    // The same signal as above, but with no game started there is nothing to pause, so the menu
    // must stay.
    eng.Platform().SendPause(true);
    eng.Step(2);
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
}

TEST_F(Flow, ALostGameWithAVideoReadyOffersItAndWatchingContinuesTheGame) {
    Build();
    WaitForAds();
    Click("PlayBtn");
    // The address is kept to prove later that watching the video continues this very world and
    // does not start a new one with the old score copied in.
    sim::World* world = g.Game->GameWorld.Get();
    Lose(40.0f);
    ASSERT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("watch_ad"));
    EXPECT_EQ(g.Musics->AudioSource->Clip(), nullptr) << "the music stops at the game's end";
    Click("YesBtn");
    // The house ad plays for about five seconds; watched to the end it counts.
    eng.StepSeconds(6.0f);
    EXPECT_EQ(ui->Screen(), Screen_::Game);
    EXPECT_EQ(g.Game->GameWorld.Get(), world) << "the same game goes on";
    EXPECT_TRUE(g.Game->GameWorld->IsWorking());
    EXPECT_FLOAT_EQ(g.Game->Score(), 40.0f);
    const auto lines = AnalyticsLines();
    for (const char* l : {"AdOffer", "AdStart: True", "AdComplete: True"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    }
    // Lost again: no second offer (and 40 is too little for the rating question).
    Lose(40.0f);
    // The continue offer is good for one use in a game. With 40 points, far below the 150 the
    // rating question needs, nothing is left to ask and the loss goes straight to the menu.
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(g.Game->GameStarted());
}

TEST_F(Flow, SkippingTheVideoEndsTheGame) {
    Build();
    WaitForAds();
    Click("PlayBtn");
    Lose(10.0f);
    ASSERT_EQ(Question(), L("watch_ad"));
    Click("YesBtn");
    // Skipping counts as a refusal: the game ends with the score it had, 10, as if the player had
    // said no.
    Click("SkipBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_TRUE(log.Contains("GameOver: 10"));
    EXPECT_TRUE(log.Contains("AdSkip: True"));
}

TEST_F(Flow, SayingNoToTheVideoEndsTheGame) {
    Build();
    WaitForAds();
    Click("PlayBtn");
    Lose(10.0f);
    ASSERT_EQ(Question(), L("watch_ad"));
    Click("NoBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_TRUE(log.Contains("GameOver: 10"));
    // A substring search covers the line with either value after it, so no ad may have started at
    // all.
    EXPECT_FALSE(log.ContainsSubstring("AdStart"));
}

// A browser page cannot close itself: the back key in the menu asks nothing there.
TEST_F(Flow, WhereTheApplicationCannotQuitTheMenuNeverAsksToQuit) {
    services->Quittable = false;
    Build();
    EXPECT_FALSE(Application::CanQuit());
    Key("Escape");
    EXPECT_FALSE(ui->MessageBox->IsShown());
    Click("PlayBtn");
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::Pause);  // the back key still pauses a game
    Click("StopBtn");
    Key("Escape");
    EXPECT_FALSE(ui->MessageBox->IsShown());
    EXPECT_FALSE(eng.GetEngine().QuitRequested());
}

TEST_F(Flow, TheBackKeyWhileTheAdPlaysSkipsItAndTheFlowGoesOnOnce) {
    Build();
    WaitForAds();
    Click("PlayBtn");
    Lose(10.0f);
    Click("YesBtn");
    // One key press reaches both the ad and the screen below it. If both acted on it, the menu
    // would open with a quit question over it, or the end of the game would run twice; the counts
    // of one below guard against the second.
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(ui->MessageBox->IsShown()) << "no quit question from the same key";
    EXPECT_EQ(log.Count("GameOver: 10"), 1u);
    EXPECT_EQ(log.Count("AdSkip: True"), 1u);
}

TEST_F(Flow, WithoutAVideoAScoreAboveTheThresholdAsksForARating) {
    Build(/*ads=*/false);
    Click("PlayBtn");
    // One point above the limit. The next test but one uses larger scores, and the one directly
    // below uses exactly 150, which must not ask: the comparison is strict.
    Lose(151.0f);
    ASSERT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("rate"));
    Click("YesBtn");
    EXPECT_TRUE(SaveData::Review());
    EXPECT_EQ(services->OpenedUrls, std::vector<std::string>{ui->Links.StorePage});
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    const auto lines = AnalyticsLines();
    const auto offer = std::find(lines.begin(), lines.end(), "RateOffer");
    const auto click = std::find(lines.begin(), lines.end(), "RateClick");
    const auto over = std::find(lines.begin(), lines.end(), "GameOver: 151");
    // The three iterators point into one vector, so comparing them compares positions in the log.
    // The loss is logged last because the game is not over until the question has been answered.
    EXPECT_TRUE(offer < click && click < over) << "offer, click, then the loss";
    EXPECT_EQ(g.Ui->ScoreSystem->ScoresSent(), 2) << "scene start and game end";
}

TEST_F(Flow, WithoutAVideoAScoreOfTheThresholdGoesStraightToTheMenu) {
    Build(/*ads=*/false);
    Click("PlayBtn");
    Lose(150.0f);
    EXPECT_FALSE(ui->MessageBox->IsShown());
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(log.Contains("RateOffer"));
    EXPECT_EQ(g.Ui->ScoreSystem->ScoresSent(), 2);
}

// A no opens no page and leaves Review false, unlike a yes, which sets it. Either way the flow
// ends in the main menu.
TEST_F(Flow, NoToTheRatingIsRememberedAsCancelled) {
    Build(false);
    Click("PlayBtn");
    Lose(500.0f);
    Click("NoBtn");
    EXPECT_TRUE(log.Contains("RateCancel"));
    EXPECT_FALSE(SaveData::Review());
    EXPECT_TRUE(services->OpenedUrls.empty());
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
}

TEST_F(Flow, WithAskRateOffTheRatingIsNeverAsked) {
    // Sets the scene up by hand instead of calling Build, because AskRate has to be off before the
    // first frames run; Build would already have stepped two of them.
    SaveData::SetFirstRun(false);
    content::GameSettings settings;
    settings.ShowLogo = false;
    settings.AdEnabled = false;
    g = content::BuildGameScene(eng.GetScene(), settings);
    ui = g.Ui;
    ui->AskRate = false;
    eng.Step(2);
    // With the question switched off, the start marks the rating as already given. The later check
    // for Review then keeps the question away even at 1000 points.
    EXPECT_TRUE(SaveData::Review());
    Click("PlayBtn");
    Lose(1000.0f);
    EXPECT_FALSE(ui->MessageBox->IsShown());
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
}

// A lost game still counts as started until its question is answered, so an application pause
// opens the pause menu and closes the box. Resume cannot simply run the world, since it is lost;
// it has to ask again, or the player would lose the offer.
TEST_F(Flow, PausedDuringTheQuestionResumeAsksItAgain) {
    Build();
    WaitForAds();
    Click("PlayBtn");
    Lose(20.0f);
    ASSERT_TRUE(ui->MessageBox->IsShown());
    eng.Platform().SendPause(true);
    eng.Step(2);
    eng.Platform().SendPause(false);
    eng.Step(30);
    EXPECT_EQ(ui->Screen(), Screen_::Pause) << "the game is still started";
    EXPECT_FALSE(ui->MessageBox->IsShown());
    Click("ResumeBtn");
    EXPECT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("watch_ad")) << "the continue offer is not lost";
    Click("NoBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
}

// One lost game is reported once: pausing and resuming while its question is up
// brings the question back without posting the score again, offering again or
// reporting a visit to the game screen.
struct EndQuestionCase {
    bool Ads;
    float Score;
    const char* Question;
    const char* Offer;
};
class FlowEndQuestion : public Flow, public ::testing::WithParamInterface<EndQuestionCase> {};

TEST_P(FlowEndQuestion, PauseAndResumeDuringItReportTheGameOnce) {
    const EndQuestionCase c = GetParam();
    Build(c.Ads);
    if (c.Ads) {
        WaitForAds();
    }
    Click("PlayBtn");
    const int sentAtStart = ui->ScoreSystem->ScoresSent();
    const std::size_t gameVisits = log.Count("ScreenVisit: None");
    Lose(c.Score);
    ASSERT_TRUE(ui->MessageBox->IsShown());
    ASSERT_EQ(Question(), L(c.Question));
    EXPECT_EQ(ui->Screen(), Screen_::GameEnd);
    for (int round = 0; round < 2; ++round) {
        Key("Escape");
        ASSERT_EQ(ui->Screen(), Screen_::Pause);
        EXPECT_EQ(ui->Covered(), Screen_::GameEnd);
        EXPECT_FALSE(ui->MessageBox->IsShown());
        Click("ResumeBtn");
        EXPECT_EQ(ui->Screen(), Screen_::GameEnd);
        ASSERT_TRUE(ui->MessageBox->IsShown());
        EXPECT_EQ(Question(), L(c.Question));
    }
    EXPECT_FALSE(g.Game->GameWorld->IsWorking()) << "the lost world does not run on";
    EXPECT_EQ(ui->ScoreSystem->ScoresSent(), sentAtStart + 1) << "one post per lost game";
    EXPECT_EQ(log.Count(c.Offer), 1u);
    EXPECT_EQ(log.Count("ScreenVisit: None"), gameVisits);
    Click("NoBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_EQ(log.Count("GameOver: " + std::to_string(static_cast<int>(c.Score))), 1u);
    EXPECT_EQ(ui->ScoreSystem->ScoresSent(), sentAtStart + 1);
}

INSTANTIATE_TEST_SUITE_P(ContinueAndRate, FlowEndQuestion,
                         ::testing::Values(EndQuestionCase{true, 30.0f, "watch_ad", "AdOffer"},
                                           EndQuestionCase{false, 300.0f, "rate", "RateOffer"}),
                         [](const auto& info) { return std::string(info.param.Offer); });

// Every row of the screen table, each from a fresh scene: the steps that lead to the
// row's screen, the event, and what the flow then shows (screen, question, music and
// the screen visit reported last). Then the pause menu over each screen it can cover:
// Resume brings that screen back as it was.
struct FlowRow {
    const char* Name;
    std::function<void(class FlowTable&)> From;
    std::function<void(class FlowTable&)> Event;
    Screen_ To;
    const char* Question;  // the dialog's text name, "" when no dialog shows
    const char* Music;     // "menu", "game" or "none"
    const char* Visit;     // the screen visit reported last
};

class FlowTable : public Flow, public ::testing::WithParamInterface<FlowRow> {
public:
    using Flow::Click;
    using Flow::eng;
    using Flow::g;
    using Flow::Key;
    using Flow::Lose;
    void Play() {
        Click("PlayBtn");
        ASSERT_EQ(ui->Screen(), Screen_::Game);
    }
    void Pause() {
        Play();
        Click("PauseBtn");
    }
    void LoseWithVideo() {
        Play();
        Lose(20.0f);
    }
    void LoseForRating() {
        SaveData::SetReview(false);
        Play();
        Lose(400.0f);
    }
    void LobbyError() {
        Play();
        // A co-op connection that fails while the game screen is up.
        g.Network->OnEnd.Raise(net::EndPacket(net::EndReason::Error));
        eng.Step(30);
    }
    bool Ads() const { return std::string(GetParam().Name).find("video") != std::string::npos; }
    std::string Music() {
        const AudioClipPtr clip = g.Musics->AudioSource->Clip();
        return clip == nullptr               ? "none"
               : clip == g.Musics->MenuMusic ? "menu"
               : clip == g.Musics->GameMusic ? "game"
                                             : "other";
    }
    std::string LastVisit() {
        std::string last;
        for (const std::string& l : AnalyticsLines()) {
            if (l.rfind("ScreenVisit: ", 0) == 0) {
                last = l.substr(13);
            }
        }
        return last;
    }
};

TEST_P(FlowTable, TheRowLeadsToItsScreen) {
    const FlowRow& row = GetParam();
    Build(Ads());
    if (Ads()) {
        WaitForAds();
    }
    if (row.From) {
        row.From(*this);
    }
    ASSERT_FALSE(HasFatalFailure());
    row.Event(*this);
    EXPECT_EQ(ui->Screen(), row.To);
    if (*row.Question != '\0') {
        ASSERT_TRUE(ui->MessageBox->IsShown());
        EXPECT_EQ(Question(), L(row.Question));
    } else {
        EXPECT_FALSE(ui->MessageBox->IsShown()) << Question();
    }
    EXPECT_EQ(Music(), row.Music);
    EXPECT_EQ(LastVisit(), row.Visit);
}

using T = FlowTable;
const FlowRow kFlowRows[] = {
    {"SceneStart", {}, [](T&) {}, Screen_::MainMenu, "", "menu", "MainMenu"},
    {"MenuPlay", {}, [](T& t) { t.Click("PlayBtn"); }, Screen_::Game, "", "game", "None"},
    {"MenuSettings",
     {},
     [](T& t) { t.Click("SettingsBtn"); },
     Screen_::Settings,
     "",
     "menu",
     "Settings"},
    {"MenuLeaderboard", [](T&) { SaveData::SetUserName("Rider"); },
     [](T& t) { t.Click("LeaderBtn"); }, Screen_::Leaderboard, "", "menu", "Leaderboard"},
    {"MenuCoop", {}, [](T& t) { t.Click("CoopBtn"); }, Screen_::Lobby, "", "menu", "Lobby"},
    {"MenuCoopvideoSkipped",
     {},
     [](T& t) {
         t.Click("CoopBtn");
         t.Click("SkipBtn");
     },
     Screen_::MainMenu,
     "",
     "menu",
     "MainMenu"},
    {"MenuBackKey",
     {},
     [](T& t) { t.Key("Escape"); },
     Screen_::MainMenu,
     "quit",
     "menu",
     "MainMenu"},
    {"GamePauseButton", [](T& t) { t.Play(); }, [](T& t) { t.Click("PauseBtn"); }, Screen_::Pause,
     "", "menu", "Pause"},
    {"GameBackKey", [](T& t) { t.Play(); }, [](T& t) { t.Key("Escape"); }, Screen_::Pause, "",
     "menu", "Pause"},
    {"GameApplicationPaused", [](T& t) { t.Play(); },
     [](T& t) {
         t.eng.Platform().SendPause(true);
         t.eng.Step(30);
     },
     Screen_::Pause, "", "menu", "Pause"},
    {"GameLostvideo", [](T& t) { t.Play(); }, [](T& t) { t.Lose(20.0f); }, Screen_::GameEnd,
     "watch_ad", "none", "None"},
    {"GameLostRating", [](T&) { SaveData::SetReview(false); },
     [](T& t) {
         t.Play();
         t.Lose(400.0f);
     },
     Screen_::GameEnd, "rate", "none", "None"},
    {"GameLostQuietly", [](T& t) { t.Play(); }, [](T& t) { t.Lose(20.0f); }, Screen_::MainMenu, "",
     "menu", "MainMenu"},
    {"PauseResume", [](T& t) { t.Pause(); }, [](T& t) { t.Click("ResumeBtn"); }, Screen_::Game, "",
     "game", "None"},
    {"PauseStop", [](T& t) { t.Pause(); }, [](T& t) { t.Click("StopBtn"); }, Screen_::MainMenu, "",
     "menu", "MainMenu"},
    {"PauseSettings", [](T& t) { t.Pause(); }, [](T& t) { t.Click("SettingsBtn"); },
     Screen_::Settings, "", "menu", "Settings"},
    {"SettingsCloseToPause",
     [](T& t) {
         t.Pause();
         t.Click("SettingsBtn");
     },
     [](T& t) { t.Click("CloseBtn"); }, Screen_::Pause, "", "menu", "Pause"},
    {"SettingsCloseToMenu", [](T& t) { t.Click("SettingsBtn"); }, [](T& t) { t.Click("CloseBtn"); },
     Screen_::MainMenu, "", "menu", "MainMenu"},
    {"ContinuevideoWatched", [](T& t) { t.LoseWithVideo(); },
     [](T& t) {
         t.Click("YesBtn");
         t.eng.StepSeconds(6.0f);
     },
     Screen_::Game, "", "game", "None"},
    {"ContinuevideoSkipped", [](T& t) { t.LoseWithVideo(); },
     [](T& t) {
         t.Click("YesBtn");
         t.Click("SkipBtn");
     },
     Screen_::MainMenu, "", "menu", "MainMenu"},
    {"ContinuevideoNo", [](T& t) { t.LoseWithVideo(); }, [](T& t) { t.Click("NoBtn"); },
     Screen_::MainMenu, "", "menu", "MainMenu"},
    {"RatingYes", [](T& t) { t.LoseForRating(); }, [](T& t) { t.Click("YesBtn"); },
     Screen_::MainMenu, "", "menu", "MainMenu"},
    {"RatingNo", [](T& t) { t.LoseForRating(); }, [](T& t) { t.Click("NoBtn"); }, Screen_::MainMenu,
     "", "menu", "MainMenu"},
    {"LobbyCoopGameStarts", [](T& t) { t.Click("CoopBtn"); },
     [](T& t) {
         t.g.Network->OnStart.Raise();
         t.eng.Step(30);
     },
     Screen_::Game, "", "game", "None"},
    // The pause menu remembers what it covers.
    {"PauseCoversGame", [](T& t) { t.Pause(); }, [](T& t) { t.Click("ResumeBtn"); }, Screen_::Game,
     "", "game", "None"},
    {"PauseCoversEndQuestionvideo",
     [](T& t) {
         t.LoseWithVideo();
         t.Key("Escape");
     },
     [](T& t) { t.Click("ResumeBtn"); }, Screen_::GameEnd, "watch_ad", "none", "Pause"},
    {"PauseCoversLobbyError",
     [](T& t) {
         t.LobbyError();
         t.Key("Escape");
     },
     [](T& t) { t.Click("ResumeBtn"); }, Screen_::LobbyError, "", "menu", "Pause"},
};

INSTANTIATE_TEST_SUITE_P(ScreenTable, FlowTable, ::testing::ValuesIn(kFlowRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A game's start and end are reported once each, solo and co-op; a lobby left
// before its first step, or open when the program quits, was no game.
TEST_F(Flow, AGamesStartAndEndAreReportedOnceEachSoloAndCoop) {
    Build(false);
    auto count = [&](const char* prefix) {
        std::size_t n = 0;
        for (const std::string& l : AnalyticsLines()) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    };
    Click("CoopBtn");
    Key("Escape");  // cancelled before any room
    ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
    Click("CoopBtn");
    Click("CreateBtn");  // a co-op world waits for the relay
    ASSERT_TRUE(g.Game->GameStarted());
    Click("CancelBtn");
    ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_EQ(count("GameStart"), 0u);
    EXPECT_EQ(count("GameOver"), 0u) << "a lobby cancelled is no game";

    // A co-op game: its first step starts it, the partner's leaving ends it.
    Click("CoopBtn");
    Click("CreateBtn");
    g.Network->OnStart.Raise();
    eng.Step(30);
    ASSERT_EQ(ui->Screen(), Screen_::Game);
    EXPECT_EQ(count("GameStart"), 1u) << "co-op reports its start";
    const int sent = ui->ScoreSystem->ScoresSent();
    g.Network->OnEnd.Raise(net::EndPacket(net::EndReason::PlayerLeftOrDead));
    eng.Step(30);
    ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_EQ(count("GameOver"), 1u);
    EXPECT_EQ(ui->ScoreSystem->ScoresSent(), sent + 1) << "a co-op game posts its best once";

    // Solo, then quitting with the lobby open.
    Click("PlayBtn");
    Click("PauseBtn");
    Click("StopBtn");
    EXPECT_EQ(count("GameStart"), 2u);
    EXPECT_EQ(count("GameOver"), 2u);
    eng.Step(90);  // the pause menu's buttons have shrunk away from the menu's
    Click("CoopBtn");
    Click("CreateBtn");
    eng.GetEngine().Quit();
    eng.Step(2);
    EXPECT_EQ(count("GameStart"), 2u);
    EXPECT_EQ(count("GameOver"), 2u) << "quitting with the lobby open ends no game";
}

// The co-op battle goes on behind its pause menu: no "paused" title over it.
TEST_F(Flow, TheCoopPauseMenuDoesNotSayPaused) {
    Build(false);
    Click("PlayBtn");
    Click("PauseBtn");
    EXPECT_TRUE(Shown("PauseHeader")) << "a solo game stands still";
    Click("StopBtn");
    eng.Step(90);  // the pause menu's buttons have shrunk away from the menu's
    Click("CoopBtn");
    Click("CreateBtn");
    g.Network->OnStart.Raise();
    eng.Step(30);
    Click("PauseBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    EXPECT_FALSE(Shown("PauseHeader"));
    EXPECT_TRUE(Shown("ResumeBtn"));
    EXPECT_TRUE(g.Game->GameWorld->IsWorking()) << "the co-op world is not stopped";
}

// The points of the tick that loses the game count in its end: a game lost on the
// tick that took it past the rating threshold asks for the rating, with that best.
TEST_F(Flow, TheLosingTicksPointsCountInTheGameEnd) {
    Build(false);
    Click("PlayBtn");
    ASSERT_EQ(g.Game->Score(), 0.0f);
    g.Game->GameWorld->Score = 151.0f;      // earned in the tick
    g.Game->GameWorld->ObservePlayer = 99;  // that is lost
    for (int i = 0; i < 30 && ui->Screen() == Screen_::Game; ++i) {
        eng.Step();
    }
    eng.Step(30);
    EXPECT_EQ(ui->Screen(), Screen_::GameEnd);
    ASSERT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("rate"));
    EXPECT_EQ(SaveData::BestScore(), 151.0f) << "the best posted at the end has them";
    Click("NoBtn");
    EXPECT_TRUE(log.Contains("GameOver: 151"));
    ASSERT_TRUE(ui->Results->IsOpen());
    EXPECT_EQ(ui->Results->ScoreValue->Text(), "151");
}

// A game that cannot be set up says so over the menu; the program goes on.
TEST_F(Flow, AGameThatCannotBeSetUpShowsTheErrorOverTheMenu) {
    Build(false);
    auto broken = std::make_shared<sim::GameData>(*g.Data);
    broken->Units.clear();
    g.Game->GameData = broken;
    Click("PlayBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_FALSE(g.Game->GameStarted());
    ASSERT_TRUE(ui->MessageBox->IsShown());
    EXPECT_EQ(Question(), L("error"));
    EXPECT_TRUE(log.ContainsSubstring("Game not started: MakeWorld: the game data has no unit"));
    EXPECT_FALSE(log.ContainsSubstring("GameOver"));
    Click("YesBtn");
    EXPECT_FALSE(ui->MessageBox->IsShown());
    // With its data back the game plays.
    g.Game->GameData = g.Data;
    eng.Step(60);
    Click("PlayBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Game);
}

TEST_F(Flow, LeaderboardAndLobbyOpenAndLeadBack) {
    Build(false);
    SaveData::SetUserName("Rider");  // a first visit asks for a name first
    Click("LeaderBtn");
    EXPECT_EQ(ui->Screen(), Screen_::Leaderboard);
    EXPECT_TRUE(Shown("Leaderboard"));
    Click("ScoresBackBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    Click("CoopBtn");  // no video ready: straight to the lobby
    EXPECT_TRUE(Shown("NewJoinPanel"));
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_TRUE(log.Contains("ScreenVisit: Leaderboard"));
    EXPECT_TRUE(log.Contains("ScreenVisit: Lobby"));
}

// A skipped video leads back to the menu without closing the way to the lobby: a second click,
// with six seconds for the ad to end, opens it.
TEST_F(Flow, TheLobbyBehindAVideoOpensOnlyWhenItWasWatched) {
    Build();
    WaitForAds();
    Click("CoopBtn");
    Click("SkipBtn");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    Click("CoopBtn");
    eng.StepSeconds(6.0f);
    EXPECT_TRUE(Shown("NewJoinPanel"));
}

TEST_F(Flow, TheOutboundLinksOpenTheirAddresses) {
    Build();
    // The addresses are set after the scene is built, so the buttons must read them when clicked
    // and not keep a copy from the start.
    ui->Links.MultiplayerPage = "https://example.org/multi";
    ui->Links.CommunityPage = "https://example.org/community";
    Click("MultiBtn");
    ASSERT_EQ(services->OpenedUrls, std::vector<std::string>{"https://example.org/multi"});
    EXPECT_TRUE(log.Contains("MPClick"));
    // Called directly because in English the button is not shown and a scripted click could not
    // reach it.
    ui->VkClick();  // the community button shows only where the network is used
    EXPECT_EQ(services->OpenedUrls.back(), "https://example.org/community");
    EXPECT_TRUE(log.Contains("VKClick"));
}

TEST_F(Flow, ATutorialGameShowsTheHintOfEachStageAndResumeRestoresIt) {
    Build(false, /*firstRun=*/true);
    Click("PlayBtn");
    // TutorialScene is not 0 until the first stage begins. The loop waits for it for at most 600
    // frames, ten seconds, and the assertion after it fails if the stage never came.
    for (int i = 0; i < 600 && g.Game->TutorialScene() != 0; ++i) {
        eng.Step();
    }
    ASSERT_EQ(g.Game->TutorialScene(), 0);
    eng.Step(2);
    EXPECT_TRUE(Shown("Tutorial0"));
    EXPECT_FALSE(Shown("Tutorial1"));
    // The pause menu hides the hint, and the stage does not change while paused, so Resume has to
    // bring back the hint of the stage that was on.
    Click("PauseBtn");
    EXPECT_FALSE(Shown("Tutorial0"));
    Click("ResumeBtn");
    EXPECT_TRUE(Shown("Tutorial0"));
    // Marching and letting go steps the tutorial on.
    Do("0 drag 0.3 0.6 0.3 0.3 120\n");
    // The stage moves on some time after the drag, so the wait is generous: up to 1200 frames,
    // twenty seconds.
    for (int i = 0; i < 1200 && g.Game->TutorialScene() == 0; ++i) {
        eng.Step();
    }
    EXPECT_NE(g.Game->TutorialScene(), 0);
}

TEST_F(Flow, ScoreLabelsChangeOnlyWithTheirWholeNumbers) {
    SaveData::SetBestScore(0.7f);
    Build(false);
    EXPECT_EQ(ui->BestScoreTextbox->Text(), "000000");
    Click("PlayBtn");
    EXPECT_EQ(ui->ScoreTextbox->Text(), L("score") + "0");
    // A marker in place of the text shows whether the label was written to, which comparing "0"
    // with "0" could not. At 0.9 the whole number is still 0 and the marker must survive; at 12.5
    // it becomes 12 and the label is rewritten.
    ui->ScoreTextbox->SetText("marker");
    g.Game->GameWorld->Score = 0.9f;  // still 0 when rounded down: not rewritten
    eng.Step(3);
    EXPECT_EQ(ui->ScoreTextbox->Text(), "marker");
    g.Game->GameWorld->Score = 12.5f;
    eng.Step(3);
    EXPECT_EQ(ui->ScoreTextbox->Text(), L("score") + "12");
    // The best score is cut to its whole number and padded to six digits: 1234.9 becomes 001234.
    // One frame is enough for the label to follow.
    SaveData::SetBestScore(1234.9f);
    eng.Step();
    EXPECT_EQ(ui->BestScoreTextbox->Text(), "001234");
}

TEST_F(Flow, APressOnAButtonThatIsShrinkingAwayDoesNothing) {
    Build();
    GameObject* play = eng.GetScene().Find("PlayBtn");
    // Taken once, before the first press, while the button has its full size. The second press
    // goes to the same point although the button is shrinking by then.
    const Vec2 at = play->GetComponent<ui::RectTransform>()->ScreenBounds().Center();
    eng.Platform().Pointer = at;
    for (int press = 0; press < 2; ++press) {
        eng.Platform().Fire1 = true;
        eng.Step();
        eng.Platform().Fire1 = false;
        eng.Step();
    }
    // Makes sure the second press fell on a button that was still visible. Had it already shrunk
    // away, the single GameStart below would prove nothing.
    EXPECT_GT(play->GetTransform().LocalScale().x, 0.1f) << "still on screen at the second press";
    EXPECT_EQ(log.Count("GameStart"), 1u);
    EXPECT_EQ(ui->Screen(), Screen_::Game);
}

TEST_F(Flow, EveryScreenWorksWithTheKeysAlone) {
    Build(false);
    // Tab to Settings, press it, toggle sound with the arrows and Return, back with
    // Escape, then Play with Return on the first control.
    Do("0 key Tab\n1 key Tab\n2 key Tab\n3 key Return\n");
    EXPECT_EQ(ui->Screen(), Screen_::Settings);
    // The steps rely on the order of the controls: two Downs from where the settings screen starts
    // must reach the sound switch. A control added or moved in the layout changes these counts.
    Do("0 key Down\n1 key Down\n2 key Return\n");
    EXPECT_FALSE(SaveData::Sound());
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    Do("0 key Up\n1 key Up\n2 key Up\n3 key Up\n4 key Return\n");
    EXPECT_EQ(ui->Screen(), Screen_::Game);
    Key("Escape");
    EXPECT_EQ(ui->Screen(), Screen_::Pause);
    // Two Downs and two Ups must lead back to Resume, so Return continues the game and neither
    // stops it nor opens the settings.
    Do("0 key Down\n1 key Down\n2 key Up\n3 key Up\n4 key Return\n");
    EXPECT_EQ(ui->Screen(), Screen_::Game);
}

}  // namespace

namespace {

// Whether every panel from the object up is meant to show (and has grown).
bool OnScreen(GameObject* o) {
    if (!o->ActiveInHierarchy()) {
        return false;
    }
    for (; o; o = o->Parent()) {
        // A UIShower anywhere above the object can rule it out, either because it is hiding or
        // because its animation has not finished. Objects without one have no say, so an active
        // object with none above it counts as on screen.
        if (auto* s = o->GetComponent<UIShower>(); s && (!s->IsShow || !s->Settled())) {
            return false;
        }
    }
    return true;
}

// Appends to out without clearing it, so several roots can be gathered into one list. It goes down
// into the children even of an object that fails the check, as each label is judged by its own
// chain of parents. The object must not be null.
void CollectLabels(GameObject* o, std::vector<ui::Label*>& out) {
    if (auto* l = o->GetComponent<ui::Label>(); l && OnScreen(o)) {
        out.push_back(l);
    }
    for (GameObject* c : o->Children()) {
        CollectLabels(c, out);
    }
}

// A best game on record puts its button on the main menu; it plays in the viewer, and
// the back key returns to the menu.
TEST_F(Flow, TheBestGameIsWatchedFromTheMainMenu) {
    TempDir dir;
    Build(false, false, dir.Path());
    EXPECT_FALSE(Shown("WatchBtn"));  // nothing recorded yet
    {
        HeadlessEngine other;
        sim::RunSoloBattle(
            other.GetEngine(), *g.Data, 600, sim::SeededRandom::DefaultSeed, 0,
            [](const sim::BattleLine&) {}, nullptr, dir.Path() / "best.replay");
    }
    ui->ShowMainMenu();
    eng.Step(30);
    ASSERT_TRUE(Shown("WatchBtn"));
    // The community button is not offered in English: the watch button takes its row.
    ASSERT_TRUE(ui->VkBtn);
    ASSERT_FALSE(ui->VkBtn->Object()->ActiveSelf());
    const auto y = [&](const char* name) {
        return eng.GetScene().Find(name)->GetComponent<ui::RectTransform>()->AnchoredPosition.y;
    };
    EXPECT_FLOAT_EQ(y("MultiBtn") - y("WatchBtn"), y("LeaderBtn") - y("MultiBtn"))
        << "no gap in the column";
    const float best = SaveData::BestScore();
    Click("WatchBtn");
    ASSERT_TRUE(g.Game->Replaying());
    EXPECT_FALSE(Shown("PlayBtn"));
    const int ticks = g.Game->ReplayProgress()->Ticks();
    eng.Step(20);
    EXPECT_EQ(g.Game->ReplayProgress()->Ticks(), ticks + 20);
    Key("Escape");
    EXPECT_FALSE(g.Game->Replaying());
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_TRUE(Shown("PlayBtn"));
    EXPECT_FALSE(Shown("Dialog"));  // the back key closed the viewer, nothing else
    EXPECT_EQ(SaveData::BestScore(), best);
}

// Builds a new scene for 4 screen shapes times 6 languages, 24 in all, and takes each through the
// 16 entries of the list below, which makes 384 layouts. In each it checks that controls are on
// screen and large enough, that the results panel covers no foreign button, and that texts fit and
// do not run under controls. It does not use the fixture, since each combination needs its own
// engine, store and language.
TEST(ScreenLayout, EveryScreenFitsEveryLanguageOnEveryScreenShape) {
    struct Size {
        int w, h;
    };
    // A short recorded game, for the replay viewer's bar.
    TempDir dir;
    const std::filesystem::path replayPath = dir.Path() / "game.replay";
    {
        HeadlessEngine other;
        sim::RunSoloBattle(
            other.GetEngine(), sim::LoadGameData(sim::GameDataPath()), 300,
            sim::SeededRandom::DefaultSeed, 0, [](const sim::BattleLine&) {}, nullptr, replayPath);
    }
    // Recorded and read once, then shared by the 24 scenes, which is possible because it is const.
    const auto replay = std::make_shared<const sim::ReplayFile>(sim::ReplayFile::Read(replayPath));
    const SystemLanguage languages[] = {SystemLanguage::English, SystemLanguage::Russian,
                                        SystemLanguage::German,  SystemLanguage::French,
                                        SystemLanguage::Spanish, SystemLanguage::Portuguese};
    for (const Size size : {Size{1280, 720}, Size{720, 1280}, Size{1080, 2400}, Size{2400, 1080}}) {
        for (const SystemLanguage language : languages) {
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
                         std::to_string(static_cast<int>(language)));
            // As in the fixture, the store comes before the cache reset, so a switch or score from
            // the previous combination does not reach this one.
            Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
            SaveData::ResetCache();
            SaveData::SetFirstRun(false);
            ScoreClient::Host = "127.0.0.1:1";
            // Frames are twice as long as in the fixture, so the 45 frames given to each screen
            // below are 1.5 seconds, at half the number of steps.
            HeadlessEngine eng{1.0f / 30.0f};
            // Screen size and language are set before the scene is built, so that it starts with
            // them and needs no later change.
            eng.Platform().ScreenWidth = size.w;
            eng.Platform().ScreenHeight = size.h;
            HeadlessRenderer::Install(eng);
            HeadlessPlatformServices::Install(eng.GetEngine())->Language = language;
            content::GameSettings settings;
            settings.ShowLogo = false;
            settings.AdEnabled = false;
            settings.AnalyticsEnabled = false;
            content::InstallServices(eng.GetEngine(), settings);
            const content::GameScene g = content::BuildGameScene(eng.GetScene(), settings);
            GameUI* ui = g.Ui;
            eng.Step(2);

            // Each screen (and each question and hint) in turn, checked once settled.
            const std::vector<std::pair<const char*, std::function<void()>>> screens = {
                {"menu", [&] { ui->ShowMainMenu(); }},
                {"menu with a best game",
                 [&] {
                     ui->ShowMainMenu();
                     // This scene has no recorded game, so the button is shown by hand, after
                     // ShowMainMenu, which decides on its own which buttons appear.
                     ui->WatchBtn->Show();
                 }},
                // The results of a game with the widest figures, a new best and a
                // place; then without a new best and offline.
                {"menu with results",
                 [&] {
                     GameResults r;
                     r.Game = 1;
                     // As a float this rounds to 4294967296, ten digits. BestAtStart is left
                     // alone, so the score counts as a new best.
                     r.Score = r.Best = 4294967295.0f;
                     r.PeakArmy = 99999;
                     // In seconds this is 99 hours, 59 minutes and 59 seconds, the widest time
                     // with two digits of hours. The offline case below uses 3599, which is 59:59.
                     r.TimeSurvived = 359999.0f;
                     ui->OpenResults(r);
                     ui->ShowMainMenu();
                     ui->WatchBtn->Show();
                     ui->Results->SetPlace(ResultsPanel::PlaceState::Placed, 4294967294LL);
                 }},
                {"menu with results offline",
                 [&] {
                     GameResults r;
                     r.Game = 2;
                     r.Score = 88888.0f;
                     // The best was already 999999 at the start and the score is 88888, so this
                     // result has no new best to announce.
                     r.BestAtStart = r.Best = 999999.0f;
                     r.PeakArmy = 888;
                     r.TimeSurvived = 3599.0f;
                     ui->OpenResults(r);
                     ui->ShowMainMenu();
                     ui->WatchBtn->Show();
                     ui->Results->SetPlace(ResultsPanel::PlaceState::Offline);
                 }},
                {"quit", [&] { ui->MessageBox->Show(Localize("quit"), {}, {}); }},
                {"watch_ad", [&] { ui->MessageBox->Show(Localize("watch_ad"), {}, {}); }},
                {"rate", [&] { ui->MessageBox->Show(Localize("rate"), {}, {}); }},
                {"settings", [&] { ui->ShowSettings(); }},
                {"leaderboard", [&] { ui->ScoresClick(); }},
                {"lobby", [&] { ui->CoopClick(); }},
                {"game", [&] { ui->PlayClick(); }},
                {"hint0", [&] { ui->ShowTutorial(0); }},
                {"hint1", [&] { ui->ShowTutorial(1); }},
                {"hint2", [&] { ui->ShowTutorial(2); }},
                {"pause", [&] { ui->ShowPause(); }},
                {"replay", [&] { g.Replay->Play(replay); }},
            };
            // The entries run in order on one scene and build on each other: the hints and the
            // pause menu come after PlayClick has started a game, and the replay is last.
            for (const auto& [name, show] : screens) {
                SCOPED_TRACE(name);
                show();
                eng.Step(45);
                // Sizes are judged in units of a screen 1080 high. At 720 high the scale is 0.67
                // and the least height of 48 means 32 pixels; at 2400 high it is 2.22 and means
                // about 107.
                const float scale = static_cast<float>(size.h) / 1080.0f;
                // Controls: whole on screen, and large enough for a finger.
                for (ui::Selectable* s : ui::UiSystem::Current()->NavigableControls()) {
                    const ui::Rect2D b = s->Rect()->ScreenBounds();
                    // Here and below, half a pixel of slack absorbs rounding in the layout.
                    EXPECT_GE(b.Min.x, -0.5f) << s->Object()->Name();
                    EXPECT_GE(b.Min.y, -0.5f) << s->Object()->Name();
                    EXPECT_LE(b.Max.x, size.w + 0.5f) << s->Object()->Name();
                    EXPECT_LE(b.Max.y, size.h + 0.5f) << s->Object()->Name();
                    EXPECT_GE(b.Size().y / scale, 48.0f) << s->Object()->Name();
                }
                // The results panel is whole on screen and covers no button but its
                // own (every button on screen counts, also one that it would hide).
                if (GameObject* results = eng.GetScene().Find("ResultsPanel");
                    results && OnScreen(results)) {
                    const ui::Rect2D p = results->GetComponent<ui::RectTransform>()->ScreenBounds();
                    EXPECT_GE(p.Min.x, -0.5f);
                    EXPECT_GE(p.Min.y, -0.5f);
                    EXPECT_LE(p.Max.x, size.w + 0.5f);
                    EXPECT_LE(p.Max.y, size.h + 0.5f);
                    int buttons = 0;
                    eng.GetScene().ForEachActive<ui::Selectable>([&](ui::Selectable& s) {
                        bool inside = false;
                        // Walks up from the button until it meets the panel or runs out of
                        // parents; a button below the panel is its own and may overlap it.
                        for (GameObject* o = s.Object(); o && !inside; o = o->Parent()) {
                            inside = o == results;
                        }
                        if (inside || !OnScreen(s.Object())) {
                            return;
                        }
                        ++buttons;
                        const ui::Rect2D c = s.Rect()->ScreenBounds();
                        // Two rectangles are apart if they are separated on at least one axis. One
                        // pixel of overlap is let through: a panel ending at 400 and a button
                        // starting at 399.5 pass, since 400 is not more than 400.5.
                        const bool apart = p.Max.x <= c.Min.x + 1.0f || c.Max.x <= p.Min.x + 1.0f ||
                                           p.Max.y <= c.Min.y + 1.0f || c.Max.y <= p.Min.y + 1.0f;
                        EXPECT_TRUE(apart) << "the results cover " << s.Object()->Name();
                    });
                    // Keeps the overlap check from passing with nothing to compare. The menu has
                    // five buttons in English, and WatchBtn, shown by hand above, is the sixth.
                    EXPECT_GE(buttons, 6) << "the menu is on screen with the results";
                }
                // Labels: the text fits its rectangle, which is on screen.
                std::vector<ui::Label*> labels;
                CollectLabels(eng.GetScene().Find("Screens"), labels);
                if (GameObject* bar = eng.GetScene().Find("ReplayCanvas")) {
                    CollectLabels(bar, labels);  // found only while a replay shows
                }
                // Without a label the loop below would check nothing and pass.
                EXPECT_FALSE(labels.empty());
                for (ui::Label* l : labels) {
                    if (l->Text().empty()) {
                        continue;
                    }
                    // Both sizes are in the label's own units, so no scale is needed here, unlike
                    // the bounds on screen that follow.
                    const Vec2 need = l->PreferredSize();
                    const Vec2 room = l->Rect()->LocalRect().Size();
                    EXPECT_LE(need.x, room.x + 1.0f) << l->Object()->Name() << ": " << l->Text();
                    EXPECT_LE(need.y, room.y + 1.0f) << l->Object()->Name() << ": " << l->Text();
                    const ui::Rect2D b = l->Rect()->ScreenBounds();
                    EXPECT_GE(b.Min.x, -0.5f) << l->Text();
                    EXPECT_LE(b.Max.x, size.w + 0.5f) << l->Text();
                    // No text runs under a control it does not belong to (text that a
                    // dialog covers is left out).
                    auto mine = [&](const GameObject* x) {
                        for (GameObject* o = l->Object(); o; o = o->Parent()) {
                            if (o == x) {
                                return true;
                            }
                        }
                        return false;
                    };
                    // The raycast gives the topmost graphic at the middle of the label. If it is
                    // neither the label nor one of its parents, something lies over the text, such
                    // as a dialog, and the overlap does not matter. With no graphic there, the
                    // check goes on.
                    const ui::Graphic* top = ui::UiSystem::Current()->Raycast(b.Center());
                    if (top && !mine(top->Object())) {
                        continue;
                    }
                    for (ui::Selectable* s : ui::UiSystem::Current()->NavigableControls()) {
                        // The caption of a button lies on that button by design, so a control
                        // found among the label's parents is exempt.
                        bool own = false;
                        for (GameObject* o = l->Object(); o && !own; o = o->Parent()) {
                            own = o == s->Object();
                        }
                        const ui::Rect2D c = s->Rect()->ScreenBounds();
                        const bool apart = b.Max.x <= c.Min.x + 1.0f || c.Max.x <= b.Min.x + 1.0f ||
                                           b.Max.y <= c.Min.y + 1.0f || c.Max.y <= b.Min.y + 1.0f;
                        EXPECT_TRUE(own || apart) << l->Object()->Name() << " \"" << l->Text()
                                                  << "\" under " << s->Object()->Name();
                    }
                }
                // Closes a question if this entry opened one, so that it does not cover the next
                // screen. The questions were shown with empty actions, so answering no does
                // nothing more.
                ui->MessageBox->NoClick();
            }
            eng.GetEngine().Quit();
        }
    }
    // The cache still holds values of the last combination, whose engine and scene are gone; tests
    // that run later must not see them.
    SaveData::ResetCache();
}

}  // namespace
