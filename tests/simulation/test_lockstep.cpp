#include <gtest/gtest.h>

#include "SimTestAccess.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"

using namespace sim;

namespace {

#ifdef NDEBUG
constexpr int LockstepSteps = 100000;
#else
constexpr int LockstepSteps = 10000;  // unoptimised builds: the same run, shorter
#endif

}  // namespace

TEST(Lockstep, TwoWorldsHoldTheSameStateAfterEveryStep) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(GameDataPath());
    engine::HeadlessEngine eng;
    int checked = 0;
    const LockstepResult r = RunLockstep(
        eng.GetEngine(), data, LockstepSteps, 7,
        [&](int, const LockstepResult& now) { checked += now.HashA == now.HashB ? 1 : 0; });
    EXPECT_EQ(r.FirstDifference, -1);
    EXPECT_EQ(r.Steps, LockstepSteps);
    EXPECT_EQ(checked, LockstepSteps);
    EXPECT_GT(r.Games, 1);  // games were won and lost along the way
}

// The hash sees a difference in any one step.
TEST(Lockstep, ADifferentStepShowsInTheHash) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(GameDataPath());
    engine::HeadlessEngine eng;
    World* a = World::MakeWorld(data, Vec2(0.0f), false, 2);
    World* b = World::MakeWorld(data, Vec2(9.0f), false, 2);
    a->StartCoop();
    b->StartCoop();
    EXPECT_EQ(a->StateHash(), b->StateHash());
    for (int step = 0; step < 300; ++step) {
        CoopInput c;
        c.Inputs = {PlayerInput(Vec2(0.0f), 10.0f), PlayerInput(Vec2(0.0f), 10.0f)};
        c.DeltaTime = 0.02f;
        CoopInput d = c;
        if (step == 150) {
            d.DeltaTime = 0.021f;
        }
        // Only the local camera rectangle and observer differ: no effect on the state.
        d.CameraRect = CamRect{-1.0f, 1.0f, -1.0f, 1.0f};
        b->ObservePlayer = 1;
        a->AddCoopInput(c);
        b->AddCoopInput(d);
        eng.Step(1);
        if (step < 150) {
            ASSERT_EQ(a->StateHash(), b->StateHash()) << step;
        } else {
            ASSERT_NE(a->StateHash(), b->StateHash()) << step;
        }
    }
}
