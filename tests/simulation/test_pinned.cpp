// Pinned determinism: a seeded solo battle and a co-op lockstep run of fixed length
// must end on the state hashes written below, on every compiler and machine. The other
// determinism tests compare two runs with each other and so cannot see a change that
// moves both the same way (a new order of rules, another rounding); these can.
//
// The runs are the ones `throng-tool battle --ticks 20000` and `throng-tool lockstep
// --steps 20000` print. A change of the simulation's rules on purpose updates these
// constants in the same commit, with the reason in its message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleRunner.h"
#include "simulation/Fnv1a.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

using namespace sim;

namespace {

// The engine frame time the tool runs with; a solo tick takes it as its time step.
constexpr float FrameTime = 1.0f / 60.0f;

struct BattleCheckpoint {
    std::size_t Units;
    std::uint64_t Hash;
};

// Lines of the solo battle (seed 123, the bot on the stick) at some of its ticks.
const std::map<int, BattleCheckpoint> PinnedBattle = {
    {1000, {43, 0x90f8692943060fdaull}},
    {10000, {48, 0xc7cc1273f12e8715ull}},
    {20000, {38, 0x2a8af52cc60da4ccull}},
};
constexpr int BattleTicks = 20000;
constexpr float BattleFinalScore = 1552.161f;
constexpr int BattleLosses = 79;  // games lost (and continued) along the way

// The lockstep run's hash (both worlds agree) after some of its steps.
const std::map<int, std::uint64_t> PinnedLockstep = {
    {10000, 0x070456c5bb82c663ull},
    {20000, 0xc5ec6f360d6340b7ull},
};
constexpr int LockstepSteps = 20000;
constexpr int LockstepGames = 34;

TEST(PinnedDeterminism, SoloBattleEndsOnThePinnedHash) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    engine::HeadlessEngine eng(FrameTime);
    std::map<int, BattleCheckpoint> seen;
    int losses = 0;
    float finalScore = -1.0f;
    RunSoloBattle(eng.GetEngine(), data, BattleTicks, SeededRandom::DefaultSeed, 1000,
                  [&](const BattleLine& l) {
                      if (l.Lost) {
                          ++losses;
                          return;
                      }
                      seen[l.Tick] = {l.Units, l.Hash};
                      if (l.Tick == BattleTicks) {
                          finalScore = l.Score;
                      }
                  });
    for (const auto& [tick, want] : PinnedBattle) {
        ASSERT_TRUE(seen.contains(tick)) << "no line at tick " << tick;
        EXPECT_EQ(seen[tick].Units, want.Units) << "tick " << tick;
        EXPECT_EQ(seen[tick].Hash, want.Hash)
            << "tick " << tick << ": hash " << std::hex << seen[tick].Hash;
    }
    EXPECT_EQ(finalScore, BattleFinalScore);
    EXPECT_EQ(losses, BattleLosses);
}

TEST(PinnedDeterminism, LockstepRunEndsOnThePinnedHash) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    engine::HeadlessEngine eng(FrameTime);
    std::map<int, std::uint64_t> seen;
    const LockstepResult r =
        RunLockstep(eng.GetEngine(), data, LockstepSteps, 7,
                    [&](int step, const LockstepResult& now) { seen[step] = now.HashA; });
    ASSERT_EQ(r.FirstDifference, -1);
    EXPECT_EQ(r.Steps, LockstepSteps);
    EXPECT_EQ(r.Games, LockstepGames);
    EXPECT_EQ(r.HashA, r.HashB);
    for (const auto& [step, want] : PinnedLockstep) {
        ASSERT_TRUE(seen.contains(step)) << "no step " << step;
        EXPECT_EQ(seen[step], want) << "step " << step << ": hash " << std::hex << seen[step];
    }
}

// The frames of a crowded battle: a large human squad at rest, the computer squads
// spawning around it and pressing in, more units in view than a frame holds. Frames
// are taken on an uneven schedule (some ticks' frames are never taken), and every
// field of every frame taken goes into one digest: what the game would draw.
struct CrowdedFrames {
    int Taken = 0;
    std::size_t MostUnits = 0;
    std::uint64_t Digest = 0;
};
constexpr int CrowdedTicks = 600;
constexpr CrowdedFrames PinnedCrowdedFrames = {400, 511, 0xc1581cfe5d39d14aull};

CrowdedFrames RunCrowdedFrames() {
    GameData data = LoadGameData(engine::GameDataPath());
    const int humans = 400;
    data.StartUnitCount = humans;
    data.LimitUnits = true;
    data.DamageUnitCount = humans;
    data.MaxDamageUnitCount = humans / 2;
    engine::HeadlessEngine eng(FrameTime);
    World* w = World::MakeWorld(data, Vec2(0.0f, 0.0f), false, 1);
    float view = 0.0f;
    for (const Unit* u : w->RealPlayers()[0]->Units) {
        view = std::max(view, engine::Magnitude(u->Position()));
    }
    view += 1.0f;
    CrowdedFrames r;
    Fnv1a h;
    GameFrame f;
    for (int tick = 1; tick <= CrowdedTicks; ++tick) {
        const Player& human = *w->RealPlayers()[0];
        if (human.Units.empty()) {
            w->StartAgain();
            w->Stop();
        }
        const PlayerInput input(Vec2(0.0f, 0.0f), view);
        w->SetInput(std::span<const PlayerInput>(&input, 1),
                    BotCameraRect(human.AveragePosition, view));
        w->WUpdate(FrameTime);
        if (tick % 3 == 1 || !w->GetFrame(f)) {
            continue;
        }
        ++r.Taken;
        r.MostUnits = std::max(r.MostUnits, f.Units.size());
        h.F32(f.CameraPosition.x);
        h.F32(f.CameraPosition.y);
        h.F32(f.FriendPosition.x);
        h.F32(f.FriendPosition.y);
        h.F32(f.UnitRange);
        h.F32(f.TickRate);
        h.F32(f.Score);
        h.I32(f.TutorialScene);
        h.I32(f.PlayerUnits);
        h.Bool(f.GameFinished);
        h.U64(f.Units.size());
        for (const UnitData& u : f.Units) {
            h.U32(u.UnitId);
            h.I32(u.MeshId);
            h.Bool(u.PlayerOwned);
            h.F32(u.Position.x);
            h.F32(u.Position.y);
            h.F32(u.Rotation);
            h.F32(u.Health);
            h.U32(u.TargetId);
            h.Bool(u.AttackAnimation);
        }
    }
    w->DelWorld();
    eng.Step(1);
    r.Digest = h.Value();
    return r;
}

TEST(PinnedDeterminism, CrowdedBattleFramesMatchThePinnedDigest) {
    UnitPosition::WaitReady();
    const CrowdedFrames r = RunCrowdedFrames();
    EXPECT_EQ(r.Taken, PinnedCrowdedFrames.Taken);
    // The frames reach the cap (the narrowed query holds just under it): the narrowing
    // of the frame's query is in the digest.
    EXPECT_EQ(r.MostUnits, PinnedCrowdedFrames.MostUnits);
    EXPECT_EQ(r.Digest, PinnedCrowdedFrames.Digest) << "digest " << std::hex << r.Digest;
}
}  // namespace
