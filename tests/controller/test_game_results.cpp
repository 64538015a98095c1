// The results of a game: the tally over presented frames, and the controller that
// feeds it from the real world (continues, resets, replays).

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "GameTestScene.h"
#include "TempDir.h"
#include "controller/GameResults.h"
#include "simulation/BattleRunner.h"
#include "simulation/Replay.h"
#include "simulation/SimTestAccess.h"

using namespace engine;
using testkit::GameScene;

namespace {

// Only the squad size is set, because the score, the clock and the best reach Present as separate
// arguments.
sim::GameFrame Squad(std::int32_t units) {
    sim::GameFrame f;
    f.PlayerUnits = units;
    return f;
}

// One presented frame, or a continue (Units < 0).
struct Step {
    // Zero is still a real frame, one with an empty squad; a negative value marks a continue, and
    // the other fields are then not read.
    std::int32_t Units;
    float Score;
    float GameTime;
    float Best;
};
constexpr Step kContinue{-1, 0.0f, 0.0f, 0.0f};

TEST(GameTally, FiguresFollowThePresentedFrames) {
    struct Case {
        const char* Name;
        float BestAtStart;
        std::vector<Step> Steps;
        GameResults Want;  // Game, Coop and BestAtStart are not compared
        bool NewBest;
    };
    // After a continue the world clock starts again near zero, so the time survived is the sum of
    // the last clock of each stretch: 41 + 20 = 61 in the first continued case and 10 + 5 + 7.5 =
    // 22.5 in the second. The peak runs across continues, so 5, 0, 9, 7 gives 9.
    const std::vector<Case> cases = {
        {"grows then shrinks: the peak stays",
         10.0f,
         {{5, 0.0f, 0.02f, 10.0f}, {14, 6.0f, 1.0f, 10.0f}, {3, 8.0f, 2.5f, 10.0f}},
         {0, false, 8.0f, 10.0f, 10.0f, 14, 2.5f},
         false},
        {"beats the best",
         10.0f,
         {{5, 4.0f, 1.0f, 10.0f}, {6, 12.5f, 3.0f, 12.5f}},
         {0, false, 12.5f, 10.0f, 12.5f, 6, 3.0f},
         true},
        {"equals the best: not beaten",
         12.0f,
         {{5, 12.0f, 4.0f, 12.0f}},
         {0, false, 12.0f, 12.0f, 12.0f, 5, 4.0f},
         false},
        {"continued: both clocks count",
         0.0f,
         {{5, 3.0f, 40.0f, 3.0f},
          {0, 3.0f, 41.0f, 3.0f},
          kContinue,
          {9, 3.0f, 0.02f, 3.0f},
          {7, 9.0f, 20.0f, 9.0f}},
         {0, false, 9.0f, 0.0f, 9.0f, 9, 61.0f},
         true},
        {"continued twice",
         0.0f,
         {{5, 1.0f, 10.0f, 1.0f},
          kContinue,
          {4, 1.0f, 5.0f, 1.0f},
          kContinue,
          {4, 2.0f, 7.5f, 2.0f}},
         {0, false, 2.0f, 0.0f, 2.0f, 5, 22.5f},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GameTally tally;
        tally.Begin(3, false, c.BestAtStart);
        EXPECT_TRUE(tally.Running());
        // Begin alone does not count as presented; it takes a frame, which is how a game that
        // showed nothing can be told apart.
        EXPECT_FALSE(tally.Presented());
        for (const Step& s : c.Steps) {
            if (s.Units < 0) {
                // The clock reached so far has to survive this call, since the next frame brings a
                // smaller one.
                tally.Continue();
            } else {
                tally.Present(Squad(s.Units), s.Score, s.GameTime, s.Best);
            }
        }
        EXPECT_TRUE(tally.Presented());
        // Take hands out the figures and ends the game, so Running is false from here on.
        const GameResults r = tally.Take();
        EXPECT_FALSE(tally.Running());
        EXPECT_EQ(r.Game, 3u);
        EXPECT_EQ(r.BestAtStart, c.BestAtStart);
        EXPECT_FLOAT_EQ(r.Score, c.Want.Score);
        EXPECT_FLOAT_EQ(r.Best, c.Want.Best);
        EXPECT_EQ(r.PeakArmy, c.Want.PeakArmy);
        EXPECT_FLOAT_EQ(r.TimeSurvived, c.Want.TimeSurvived);
        // The comparison with the best at the start is strict: a score of 12 against a best of 12
        // is no new best.
        EXPECT_EQ(r.NewBest(), c.NewBest);
    }
}

// Frames of 50 units are sent in before Begin and after Take; had either been counted, the peak of
// 2 or the zeros of the next game would be wrong.
TEST(GameTally, FramesOutsideAGameCountForNothing) {
    GameTally tally;
    tally.Present(Squad(50), 99.0f, 9.0f, 99.0f);
    EXPECT_FALSE(tally.Presented());
    tally.Begin(1, true, 5.0f);
    tally.Present(Squad(2), 1.0f, 1.0f, 5.0f);
    const GameResults first = tally.Take();
    tally.Present(Squad(50), 99.0f, 9.0f, 99.0f);  // after the game was taken
    EXPECT_EQ(first.PeakArmy, 2);
    EXPECT_TRUE(first.Coop);
    tally.Begin(2, false, 5.0f);  // a new game forgets the last one
    EXPECT_EQ(tally.Results().PeakArmy, 0);
    EXPECT_EQ(tally.Results().TimeSurvived, 0.0f);
}

// The real world under the controller: a game lost, continued and given up; the
// results equal what the world did in the frames that were presented.
TEST(MainGameResults, AContinuedGameCountsBothClocksAndItsLargestSquad) {
    GameScene s;
    s.Eng.Step(MainGame::PoolWarmUp + 1);
    EXPECT_EQ(s.Game->LastResults(), nullptr);
    SaveData::SetBestScore(1.0e6f);  // not beaten here
    s.Game->StartGame();
    ASSERT_EQ(s.Game->GameNumber(), 1u);
    std::size_t peak = 0;
    // The squad is measured just on steps where CurrentFrame moved, so the expected peak comes
    // from the same presented frames that feed the tally.
    auto play = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const std::uint32_t before = s.Game->CurrentFrame;
            s.Eng.Step(1);
            if (s.Game->CurrentFrame != before && s.World() && s.World()->IsWorking()) {
                peak = std::max(peak, s.World()->RealPlayers()[0]->Units.size());
            }
        }
    };
    TouchInput::MoveInput = Vec2(0.0f, 1.0f);  // march into the field
    play(200);
    TouchInput::MoveInput = Vec2(0.0f);
    play(100);

    s.World()->ObservePlayer = 5;  // the next tick fails: a lost game
    // Two frames are needed, as the tick made before the change is presented first and the failed
    // one follows.
    ASSERT_TRUE(s.StepFrames(2));
    ASSERT_FALSE(s.World()->IsWorking());
    // Read before AdGame, which sets the world clock back to 0.
    const float firstClock = s.World()->GameTime();
    EXPECT_GT(firstClock, 4.0f);
    // With the observer still at 5 the continued world would fail on its next tick again.
    s.World()->ObservePlayer = 0;
    s.Game->AdGame();
    EXPECT_EQ(s.World()->GameTime(), 0.0f);
    // Continuing brings more units into the squad, so it is measured once before further frames
    // run.
    peak = std::max(peak, s.World()->RealPlayers()[0]->Units.size());
    play(150);
    // Half the squad falls: the peak stays what it was.
    const std::vector<sim::Unit*> squad = s.World()->RealPlayers()[0]->Units;
    ASSERT_GE(squad.size(), 2u);
    // The loop walks a copy of the squad, so units falling out of the world's own list cannot
    // disturb it.
    for (std::size_t i = 0; i < squad.size() / 2; ++i) {
        sim::SimTestAccess::TakeDamage(*squad[i], *s.World(), 1.0e9f, nullptr);
    }
    play(5);
    EXPECT_LT(s.World()->RealPlayers()[0]->Units.size(), peak);
    s.Game->PauseGame();
    play(3);  // the last tick is presented
    // Clock and score are read after the last tick was presented and before the reset clears the
    // game, so they match what the tally saw last.
    const float secondClock = s.World()->GameTime();
    const float score = s.Game->Score();
    s.Game->ResetGame();

    const GameResults* r = s.Game->LastResults();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Game, 1u);
    EXPECT_FALSE(r->Coop);
    EXPECT_FLOAT_EQ(r->TimeSurvived, firstClock + secondClock);
    EXPECT_EQ(r->PeakArmy, static_cast<std::int32_t>(peak));
    EXPECT_GT(r->PeakArmy, 0);
    EXPECT_EQ(r->Score, score);
    EXPECT_EQ(r->BestAtStart, 1.0e6f);
    EXPECT_FALSE(r->NewBest());
}

TEST(MainGameResults, AGameWithoutAFrameAndAReplayLeaveTheLastResults) {
    GameScene s;
    s.Eng.Step(MainGame::PoolWarmUp + 1);
    s.Game->StartGame();
    ASSERT_TRUE(s.StepFrames(30));
    s.World()->Score = 25.0f;
    // The score set on the world reaches the controller with a tick made afterwards, hence two
    // frames.
    ASSERT_TRUE(s.StepFrames(2));
    s.Game->ResetGame();
    ASSERT_NE(s.Game->LastResults(), nullptr);
    EXPECT_EQ(s.Game->LastResults()->Game, 1u);
    EXPECT_EQ(s.Game->LastResults()->Score, 25.0f);
    EXPECT_TRUE(s.Game->LastResults()->NewBest());

    // Started and reset before anything was shown: nothing to report.
    s.Game->StartGame();
    // The game number still goes up to 2, while the results stay those of game 1.
    s.Game->ResetGame();
    EXPECT_EQ(s.Game->GameNumber(), 2u);
    EXPECT_EQ(s.Game->LastResults()->Game, 1u);

    // Watching a recorded game is no game of the player's.
    TempDir dir;
    {
        // The recording is made in an engine of its own, which is gone again before the replay
        // starts in the scene.
        HeadlessEngine other;
        sim::RunSoloBattle(
            other.GetEngine(), *s.Data, 300, sim::SeededRandom::DefaultSeed, 0,
            [](const sim::BattleLine&) {}, nullptr, dir.Path() / "game.replay");
    }
    ASSERT_TRUE(s.Game->StartReplay(std::make_shared<const sim::ReplayFile>(
        sim::ReplayFile::Read(dir.Path() / "game.replay"))));
    EXPECT_EQ(s.Game->StepReplay(200), 200);
    s.Eng.Step(3);
    // Without this check the unchanged results below would prove nothing, since a replay that
    // showed no frame would leave them alone too.
    EXPECT_GT(s.Game->Score(), 0.0f) << "the replay's frames are presented";
    s.Game->ResetGame();
    EXPECT_EQ(s.Game->LastResults()->Game, 1u);
    EXPECT_EQ(s.Game->LastResults()->Score, 25.0f);
}

}  // namespace
