#include <gtest/gtest.h>

#include "SimTestAccess.h"
#include "engine/platform/AssetsDir.h"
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
    const GameData data = LoadGameData(engine::GameDataPath());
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
    const GameData data = LoadGameData(engine::GameDataPath());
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

// Every 50 relayed steps a co-op world notes (step, state hash) for the devices to
// compare: the hash of the state right after that step, in step order, and the same on
// two worlds fed the same steps.
TEST(Lockstep, CoopWorldsNoteTheirHashEveryFiftySteps) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    engine::HeadlessEngine eng;
    World* a = World::MakeWorld(data, Vec2(0.0f), false, 2);
    World* b = World::MakeWorld(data, Vec2(0.0f), false, 2);
    a->StartCoop();
    b->StartCoop();
    std::vector<StepHash> fromA;
    std::vector<StepHash> fromB;
    for (int step = 1; step <= 230; ++step) {
        CoopInput c;
        c.Inputs = {PlayerInput(Vec2(0.3f, 0.0f), 10.0f), PlayerInput(Vec2(0.0f), 10.0f)};
        c.DeltaTime = 0.02f;
        a->AddCoopInput(c);
        b->AddCoopInput(c);
        if (step % 3 == 0 || step == 230) {  // several steps in one rendered frame
            eng.Step(1);
            a->TakeStepHashes(fromA);
        }
        if (step % 7 == 0) {
            b->TakeStepHashes(fromB);  // taken at other moments: the same list
        }
    }
    b->TakeStepHashes(fromB);
    EXPECT_EQ(a->CoopSteps(), 230);
    ASSERT_EQ(fromA.size(), 4u);
    ASSERT_EQ(fromB.size(), 4u);
    for (std::size_t i = 0; i < fromA.size(); ++i) {
        EXPECT_EQ(fromA[i].Step, 50 * static_cast<int>(i + 1));
        EXPECT_EQ(fromA[i].Step, fromB[i].Step);
        EXPECT_EQ(fromA[i].Hash, fromB[i].Hash);
    }
    EXPECT_NE(fromA[0].Hash, fromA[1].Hash);
    std::vector<StepHash> none;
    a->TakeStepHashes(none);
    EXPECT_TRUE(none.empty());

    // The note is the hash right after its step: step 250 is noted once it has ticked.
    for (int step = 231; step <= 250; ++step) {
        CoopInput c;
        c.Inputs = {PlayerInput(Vec2(0.0f), 10.0f), PlayerInput(Vec2(0.0f), 10.0f)};
        c.DeltaTime = 0.02f;
        a->AddCoopInput(c);
    }
    eng.Step(1);
    a->TakeStepHashes(none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].Step, 250);
    EXPECT_EQ(none[0].Hash, a->StateHash());
}

// Hashes nobody takes do not pile up: the oldest go first.
TEST(Lockstep, UntakenStepHashesAreBounded) {
    UnitPosition::WaitReady();
    GameData data = StillData();
    engine::HeadlessEngine eng;
    World* w = World::MakeWorld(data, Vec2(0.0f), false, 2);
    w->StartCoop();
    const int steps = World::StepHashInterval * static_cast<int>(World::MaxStepHashes + 10);
    for (int step = 0; step < steps; ++step) {
        CoopInput c;
        c.Inputs = {PlayerInput(Vec2(0.0f), 10.0f), PlayerInput(Vec2(0.0f), 10.0f)};
        c.DeltaTime = 0.02f;
        w->AddCoopInput(c);
    }
    eng.Step(1);
    std::vector<StepHash> out;
    w->TakeStepHashes(out);
    ASSERT_EQ(out.size(), World::MaxStepHashes);
    EXPECT_EQ(out.front().Step, World::StepHashInterval * 11);
    EXPECT_EQ(out.back().Step, steps);
}
