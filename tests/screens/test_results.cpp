// The results panel of the main menu on the real game scene (headless backend): the
// figures of a game the autopilot played, the new-best flourish, the leaderboard
// place from a real throng-scores on loopback and the offline case.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "content/GameScene.h"
#include "controller/MainGame.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/ui/Image.h"
#include "engine/ui/Label.h"
#include "localization/Localization.h"
#include "scores/Processes.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "scores/ScoreHttp.h"
#include "simulation/World.h"
#include "ui/GameUI.h"
#include "ui/ResultsPanel.h"
#include "ui/ScriptRunner.h"
#include "ui/TouchInput.h"
#include "ui/UIShower.h"

using namespace engine;
using Screen_ = GameUI::ScreenKind;

namespace {

class Results : public ::testing::Test {
protected:
    Results() : store(std::make_shared<MemoryPreferenceStore>()) {
        Preferences::SetStore(store);
        SaveData::ResetCache();
        SaveData::SetFirstRun(false);
        SaveData::SetReview(true);  // no rating question between the game and the menu
        TouchInput::MoveInput = Vec2(0.0f);
        HeadlessRenderer::Install(eng);
        HeadlessPlatformServices::Install(eng.GetEngine());
        savedHost = ScoreClient::Host;
        ScoreClient::Host = "127.0.0.1:" + std::to_string(refused.Port());
        content::GameSettings install;
        install.AnalyticsEnabled = false;
        content::InstallServices(eng.GetEngine(), install);
    }
    ~Results() override {
        runner.reset();
        ScoreClient::Host = savedHost;
        TouchInput::MoveInput = Vec2(0.0f);
        SaveData::ResetCache();
    }

    void Build(bool autopilot = false, int startUnits = 0) {
        content::GameSettings settings;
        settings.StartUnitCount = startUnits;
        settings.ShowLogo = false;
        settings.AdEnabled = false;
        settings.AutoPilot = autopilot;
        g = content::BuildGameScene(eng.GetScene(), settings);
        ui = g.Ui;
        panel = ui->Results.Get();
        eng.Step(2);
    }

    void Click(const std::string& name) {
        runner.reset();
        runner = std::make_unique<ScriptRunner>(
            eng.GetEngine(), Script::Parse("0 click " + name + "\n1 quit\n", "results"), nullptr);
        for (int i = 0; i < 10 && !runner->Finished(); ++i) {
            eng.Step();
            runner->AfterFrame();
        }
        ASSERT_FALSE(runner->Failed()) << runner->Error();
        // Long enough for the last screen's buttons to have shrunk away: a button on
        // its way out covers the very middle of one in its place for about a second.
        eng.Step(90);
    }

    bool Shown(const char* name) {
        GameObject* o = eng.GetScene().Find(name);
        auto* s = o ? o->GetComponent<UIShower>() : nullptr;
        return s && s->IsShow;
    }
    std::string Value(const Ref<ui::Label>& label) { return label ? label->Text() : "(none)"; }

    // Gives the running game up through the pause menu.
    void GiveUp() {
        Click("PauseBtn");
        Click("StopBtn");
        ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
    }
    // The running game is lost with this score (a failing tick ends it).
    void Lose(float score) {
        g.Game->GameWorld->Score = score;
        eng.Step(3);
        g.Game->GameWorld->ObservePlayer = 99;
        for (int i = 0; i < 30 && ui->Screen() == Screen_::Game; ++i) {
            eng.Step();
        }
        ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
        eng.Step(30);  // the menu's buttons grow in (the place may be known at once)
    }
    // Steps until the place line is written (the answer is in), at most 20 s.
    void WaitForPlace() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (panel->Place() == ResultsPanel::PlaceState::Unknown &&
               std::chrono::steady_clock::now() < deadline) {
            eng.Step();
        }
    }

    LogCapture log;
    testproc::RefusingPort refused;
    HeadlessEngine eng{1.0f / 60.0f};
    std::shared_ptr<MemoryPreferenceStore> store;
    content::GameScene g;
    GameUI* ui = nullptr;
    ResultsPanel* panel = nullptr;
    std::unique_ptr<ScriptRunner> runner;
    std::string savedHost;
};

TEST(ResultsFormat, TimeScoreAndPlaceAsTheyAreShown) {
    struct TimeCase {
        float Seconds;
        const char* Text;
    };
    for (const TimeCase c : {TimeCase{0.0f, "0:00"},
                             {59.99f, "0:59"},
                             {60.0f, "1:00"},
                             {754.3f, "12:34"},
                             {3599.9f, "59:59"},
                             {3600.0f, "1:00:00"},
                             {36061.0f, "10:01:01"},
                             {-3.0f, "0:00"}}) {
        EXPECT_EQ(ResultsPanel::FormatTime(c.Seconds), c.Text) << c.Seconds;
    }
    EXPECT_EQ(ResultsPanel::FormatPlace(0), "#1");
    EXPECT_EQ(ResultsPanel::FormatPlace(41), "#42");
    EXPECT_EQ(ResultsPanel::FormatPlace(4294967295LL), "#4294967296");
    EXPECT_EQ(ResultsPanel::FormatScore(12.9f), "12");
    EXPECT_EQ(ResultsPanel::FormatScore(-4.0f), "0");
}

// The autopilot plays; the panel's figures are the game's: the last score shown, the
// saved best, the largest the squad grew and the world's clock.
TEST_F(Results, TheMenuShowsTheFiguresOfTheGameJustPlayed) {
    SaveData::SetFirstRun(true);  // the tutorial's squads are the autopilot's match
    Build(/*autopilot=*/true);
    ASSERT_TRUE(g.Game->GameStarted());
    EXPECT_FALSE(Shown("ResultsPanel"));
    std::size_t peak = 0;
    for (int i = 0; i < 900; ++i) {
        eng.Step();
        ASSERT_TRUE(g.Game->GameStarted());
        peak = std::max(peak, g.Game->GameWorld->RealPlayers()[0]->Units.size());
    }
    Click("PauseBtn");  // the world stops; its last tick is presented
    const float score = g.Game->Score();
    const float clock = g.Game->GameWorld->GameTime();
    ASSERT_GT(score, 0.0f) << "the autopilot fought";
    ASSERT_GT(peak, static_cast<std::size_t>(g.Data->StartUnitCount)) << "and its squad grew";
    Click("StopBtn");

    ASSERT_EQ(ui->Screen(), Screen_::MainMenu);
    EXPECT_TRUE(ui->ResultsOpen());
    EXPECT_TRUE(Shown("ResultsPanel"));
    EXPECT_EQ(Value(panel->ScoreValue), std::to_string(static_cast<int>(score)));
    EXPECT_EQ(Value(panel->BestValue), std::to_string(static_cast<int>(SaveData::BestScore())));
    EXPECT_EQ(Value(panel->ArmyValue), std::to_string(peak));
    EXPECT_EQ(Value(panel->TimeValue), ResultsPanel::FormatTime(clock));
    EXPECT_EQ(Value(panel->PlaceText), "") << "a game given up asks the score server nothing";
    EXPECT_TRUE(panel->ShowsNewBest()) << "the first game beats a best of 0";

    // It stays with the menu: through the settings and back.
    Click("SettingsBtn");
    EXPECT_FALSE(Shown("ResultsPanel"));
    Click("CloseBtn");
    EXPECT_TRUE(Shown("ResultsPanel"));
    // Closed by the player: gone for good, and the header is back.
    Click("ResultsCloseBtn");
    EXPECT_FALSE(ui->ResultsOpen());
    EXPECT_FALSE(Shown("ResultsPanel"));
    EXPECT_TRUE(Shown("MenuHeader"));
    Click("SettingsBtn");
    Click("CloseBtn");
    EXPECT_FALSE(Shown("ResultsPanel"));

    // The next game's results replace them, and go as soon as another game starts.
    Click("PlayBtn");
    eng.Step(60);
    GiveUp();
    EXPECT_TRUE(Shown("ResultsPanel"));
    EXPECT_FALSE(panel->ShowsNewBest());
    Click("PlayBtn");
    EXPECT_FALSE(ui->ResultsOpen());
    EXPECT_FALSE(Shown("ResultsPanel"));
    GiveUp();
    EXPECT_TRUE(Shown("ResultsPanel")) << "a third game, a third panel";
}

TEST_F(Results, NewBestOnlyWhenTheGameBeatsTheBestItStartedWith) {
    Build();
    struct Case {
        float BestAtStart;
        float Score;
        bool NewBest;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false},     {0.0f, 12.5f, true},    {100.0f, 40.0f, false},
        {100.0f, 100.0f, false}, {100.0f, 100.5f, true}, {100.0f, 250.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.BestAtStart) + " then " + std::to_string(c.Score));
        SaveData::SetBestScore(c.BestAtStart);
        Click("PlayBtn");
        g.Game->GameWorld->Score = c.Score;
        eng.Step(3);
        GiveUp();
        ASSERT_TRUE(Shown("ResultsPanel"));
        EXPECT_EQ(panel->ShowsNewBest(), c.NewBest);
        const std::string title = Value(panel->Title);
        EXPECT_EQ(title.find(Localize("results_new_best")) != std::string::npos, c.NewBest)
            << title;
        EXPECT_EQ(title == Localize("results_title"), !c.NewBest) << title;
        EXPECT_EQ(panel->BestGlow->Object()->ActiveSelf(), c.NewBest);
        EXPECT_EQ(Value(panel->BestValue),
                  std::to_string(static_cast<int>(std::max(c.BestAtStart, c.Score))));
        EXPECT_EQ(Value(panel->ScoreValue), std::to_string(static_cast<int>(c.Score)));
    }
}

// A lost game posts the best score; the real server's answer puts the place (counted
// from 1) on the panel.
TEST_F(Results, TheLeaderboardPlaceComesFromTheScoreServer) {
    TempDir dir;
    testproc::ScoresServer server(
        dir.Path(), {"--db", (dir.Path() / "scores.db").string(), "--rate-limit", "0"});
    ASSERT_EQ(testhttp::Submit(server.Port(), 1, "first", 900.0).Status, 200);
    ASSERT_EQ(testhttp::Submit(server.Port(), 2, "second", 500.0).Status, 200);
    ASSERT_EQ(testhttp::Submit(server.Port(), 3, "below", 10.0).Status, 200);
    ScoreClient::Host = "127.0.0.1:" + std::to_string(server.Port());
    SaveData::SetUserName("me");
    Build();

    Click("PlayBtn");
    Lose(120.0f);
    ASSERT_TRUE(Shown("ResultsPanel"));
    WaitForPlace();
    ASSERT_EQ(panel->Place(), ResultsPanel::PlaceState::Placed) << Value(panel->PlaceText);
    const std::string line = Value(panel->PlaceText);
    EXPECT_NE(line.find(Localize("results_place")), std::string::npos) << line;
    EXPECT_NE(line.find("#3"), std::string::npos) << line;
    EXPECT_EQ(Value(panel->ScoreValue), "120");

    // A better game climbs: the next panel has the new place.
    Click("PlayBtn");
    Lose(700.0f);
    WaitForPlace();
    EXPECT_NE(Value(panel->PlaceText).find("#2"), std::string::npos) << Value(panel->PlaceText);

    // A game given up sends nothing: no place line, whatever the server would say.
    Click("PlayBtn");
    eng.Step(30);
    GiveUp();
    eng.Step(60);
    EXPECT_EQ(panel->Place(), ResultsPanel::PlaceState::Unknown);
    EXPECT_EQ(Value(panel->PlaceText), "");
}

TEST_F(Results, WithoutAnAnswerThePanelSaysOfflineQuietly) {
    Build();  // the score host refuses connections
    Click("PlayBtn");
    Lose(60.0f);
    ASSERT_TRUE(Shown("ResultsPanel"));
    WaitForPlace();
    EXPECT_EQ(panel->Place(), ResultsPanel::PlaceState::Offline);
    EXPECT_EQ(Value(panel->PlaceText), Localize("results_offline"));
    EXPECT_EQ(Value(panel->ScoreValue), "60");
    EXPECT_TRUE(log.ContainsSubstring("Req error"));
}

}  // namespace
