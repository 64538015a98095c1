// Replays in the game scene: the player's games recorded as they are played, the best
// one kept, and a replay watched through the real presentation and controller.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "SceneFixtures.h"
#include "TempDir.h"
#include "content/AutoPilot.h"
#include "content/GameScene.h"
#include "controller/MainGame.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "scores/SaveData.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/World.h"
#include "ui/ReplayViewer.h"
#include "ui/TouchInput.h"

using namespace engine;
using scenetest::Asset;
using scenetest::FreshPreferences;

namespace {

struct Played {
    std::uint64_t Hash = 0;
    float Score = 0.0f;
};

// A solo game with the autopilot on the stick for `frames` frames, then reset as the
// screen flow does; the state the world was in just before.
Played PlayAGame(const TempDir& dir, int frames, float bestBefore) {
    HeadlessEngine eng{1.0f / 60.0f};
    SaveData::SetBestScore(bestBefore);
    SaveData::SetFirstRun(false);
    content::GameSettings settings;
    settings.ShowLogo = false;
    settings.AdEnabled = false;
    settings.AnalyticsEnabled = false;
    settings.ReplayFolder = dir.Path();
    content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);
    GameObject* pilot = eng.GetScene().CreateObject("Pilot");
    pilot->AddComponent<content::AutoPilot>()->Game = g.Game;
    eng.Step(2);
    g.Game->StartGame();
    Played p;
    for (int i = 0; i < frames && g.Game->GameStarted(); ++i) {
        eng.Step(1);
        if (g.Game->GameStarted()) {
            p.Hash = g.Game->GameWorld->StateHash();
            p.Score = g.Game->GameWorld->Score;
        }
    }
    g.Game->ResetGame();
    eng.Step(1);
    return p;
}

}  // namespace

TEST(ReplayScene, APlayedGameIsRecordedAndABetterOneKeptAsTheBest) {
    FreshPreferences prefs;
    TempDir dir;
    const Played first = PlayAGame(dir, 900, 0.0f);
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / "last.replay"));
    const sim::ReplayFile last = sim::ReplayFile::Read(dir.Path() / "last.replay");
    EXPECT_FALSE(last.Truncated);
    ASSERT_TRUE(last.EndRecord.has_value());
    EXPECT_EQ(last.EndRecord->Hash, first.Hash);

    // Played again headless, the recording ends where the game ended.
    {
        HeadlessEngine eng;
        const sim::ReplayResult r = sim::PlayReplay(eng.GetEngine(), *Asset(), last);
        EXPECT_EQ(r.Hash, first.Hash);
        EXPECT_EQ(r.Score, first.Score);
        EXPECT_EQ(r.FirstBadCheckpoint, -1);
    }
    // A score above the best at the start keeps the game as the best.
    if (first.Score > 0.0f) {
        ASSERT_TRUE(std::filesystem::exists(dir.Path() / "best.replay"));
        EXPECT_EQ(sim::ReplayFile::Read(dir.Path() / "best.replay").EndRecord->Hash, first.Hash);
    }
    // A game that does not beat the best leaves best.replay as it was.
    std::filesystem::remove(dir.Path() / "best.replay");
    PlayAGame(dir, 200, 1e9f);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "best.replay"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "last.replay"));
}

TEST(ReplayScene, TheViewerPlaysAReplayToItsRecordedEndAtTheChosenSpeed) {
    FreshPreferences prefs;
    TempDir dir;
    const std::string path = dir.File("game.replay");
    {
        HeadlessEngine eng;
        sim::RunSoloBattle(
            eng.GetEngine(), *Asset(), 1500, sim::SeededRandom::DefaultSeed, 0,
            [](const sim::BattleLine&) {}, nullptr, path);
    }
    auto replay = std::make_shared<const sim::ReplayFile>(sim::ReplayFile::Read(path));
    ASSERT_TRUE(replay->EndRecord.has_value());

    HeadlessEngine eng{1.0f / 60.0f};
    content::GameSettings settings;
    settings.ShowLogo = false;
    settings.AdEnabled = false;
    settings.AnalyticsEnabled = false;
    settings.WatchReplay = replay;
    content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);
    bool closed = false;
    g.Replay->OnClose = [&] { closed = true; };
    const float bestBefore = SaveData::BestScore();

    eng.Step(1);
    ASSERT_TRUE(g.Game->Replaying());
    eng.Step(1);
    const int oneX = g.Game->ReplayProgress()->Ticks();
    eng.Step(10);
    EXPECT_EQ(g.Game->ReplayProgress()->Ticks(), oneX + 10);  // one tick a frame
    g.Replay->SpeedClick();
    eng.Step(10);
    EXPECT_EQ(g.Game->ReplayProgress()->Ticks(), oneX + 30);  // two a frame
    g.Replay->PauseClick();
    eng.Step(10);
    EXPECT_EQ(g.Game->ReplayProgress()->Ticks(), oneX + 30);  // none while paused
    g.Replay->PauseClick();
    g.Replay->SpeedClick();  // 4x
    for (int i = 0; i < 1000 && !g.Game->ReplayProgress()->Finished(); ++i) {
        eng.Step(1);
    }
    ASSERT_TRUE(g.Game->ReplayProgress()->Finished());
    EXPECT_EQ(g.Game->GameWorld->StateHash(), replay->EndRecord->Hash);
    EXPECT_EQ(g.Game->ReplayProgress()->FirstBadCheckpoint(), -1);
    EXPECT_TRUE(g.Game->ReplayProgress()->MatchesEnd());
    eng.Step(2);
    // Watching shows the score but never changes the player's best.
    EXPECT_EQ(SaveData::BestScore(), bestBefore);
    EXPECT_EQ(g.Game->Score(), replay->EndRecord->Score);

    g.Replay->CloseClick();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(g.Game->Replaying());
    EXPECT_FALSE(g.Game->GameStarted());
}
