// The army counts of the battle HUD, on a real world ticked by hand.

#include <gtest/gtest.h>

#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "presentation/ArmyCensus.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Player.h"
#include "simulation/Unit.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

using namespace engine;

namespace {

int Living(const sim::Player& p) {
    int n = 0;
    for (const sim::Unit* u : p.Units) {
        n += u->IsAlive() ? 1 : 0;
    }
    return n;
}

// A world with its computer squads spawned around a squad of `start` units.
struct CensusWorld {
    HeadlessEngine Eng;
    sim::GameData Data;
    sim::World* W = nullptr;

    explicit CensusWorld(int start) {
        sim::UnitPosition::WaitReady();
        Data = sim::LoadGameData(engine::GameDataPath());
        Data.StartUnitCount = start;
        W = sim::World::MakeWorld(Data, Vec2(0.0f), false, 1);
        const std::vector<sim::PlayerInput> input{sim::PlayerInput(Vec2(0.0f), 30.0f)};
        W->SetInput(input, sim::CamRect{-40.0f, 40.0f, -40.0f, 40.0f});
        // The first tick spawns the computer squads, the second measures them.
        W->WUpdate(1.0f / 60.0f);
        W->WUpdate(1.0f / 60.0f);
    }
    sim::Player& Human() { return *W->RealPlayers()[0]; }
    sim::Player& Computer() {
        for (const auto& p : W->Players()) {
            if (p->IsAi() && Living(*p) > 0) {
                return *p;
            }
        }
        throw std::runtime_error("no computer squad");
    }
};

}  // namespace

TEST(ArmyCensus, StrengthThresholds) {
    const struct {
        float Power, Reference;
        Strength Expected;
    } cases[] = {
        {0.0f, 10.0f, Strength::Weaker},     {7.9f, 10.0f, Strength::Weaker},
        {8.0f, 10.0f, Strength::Equal},      {10.0f, 10.0f, Strength::Equal},
        {12.5f, 10.0f, Strength::Equal},     {12.6f, 10.0f, Strength::Stronger},
        {100.0f, 10.0f, Strength::Stronger}, {3.0f, 0.0f, Strength::Stronger},
        {0.0f, 0.0f, Strength::Equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareStrength(c.Power, c.Reference), c.Expected)
            << c.Power << " against " << c.Reference;
    }
}

TEST(ArmyCensus, CountsEverySquadsLivingUnitsAndStrength) {
    CensusWorld cw(12);
    ArmyCensus census;
    census.Take(*cw.W);
    ASSERT_NE(census.Observed(), nullptr);
    EXPECT_EQ(census.Observed()->Living, 12);
    EXPECT_TRUE(census.Observed()->Human);
    EXPECT_EQ(census.Risen(), 0);  // the starting squad did not rise
    int computers = 0;
    for (const auto& p : cw.W->Players()) {
        computers += p->IsAi() && Living(*p) > 0 ? 1 : 0;
    }
    ASSERT_GT(computers, 0);
    EXPECT_EQ(static_cast<int>(census.Squads().size()), computers + 1);

    // A unit of a computer squad dies: its count drops, its strength with it; the
    // corpse stays in the squad.
    sim::Player& enemy = cw.Computer();
    const int before = Living(enemy);
    float power = 0.0f;
    for (const sim::Unit* u : enemy.Units) {
        power += u->GetPower();
    }
    enemy.Units[0]->SetHealth(0.0f);
    census.Take(*cw.W);
    int found = 0;
    for (const SquadCount& s : census.Squads()) {
        if (!s.Human && s.Position == enemy.AveragePosition) {
            ++found;
            EXPECT_EQ(s.Living, before - 1);
            EXPECT_NEAR(s.Power, power - enemy.Units[0]->GetPower(), 1e-3f);
        }
    }
    EXPECT_EQ(found, 1);
}

TEST(ArmyCensus, RisenCountsTheUnitsThatJoinedTheObservedSquad) {
    CensusWorld cw(8);
    ArmyCensus census;
    census.Take(*cw.W);
    // Units rise from a computer squad while others of the squad die in the same frame.
    const struct {
        int Rise;
        int Die;
    } steps[] = {{3, 0}, {0, 2}, {4, 3}, {1, 1}, {0, 0}};
    for (const auto& step : steps) {
        sim::Player& enemy = cw.Computer();
        ASSERT_GE(Living(enemy), step.Rise);
        int rose = 0;
        for (std::size_t i = enemy.Units.size(); i-- > 0 && rose < step.Rise;) {
            if (enemy.Units[i]->IsAlive()) {
                enemy.Units[i]->Rise(cw.Human());
                ++rose;
            }
        }
        int died = 0;
        for (sim::Unit* u : cw.Human().Units) {
            if (died < step.Die && u->IsAlive()) {
                u->SetHealth(0.0f);
                ++died;
            }
        }
        census.Take(*cw.W);
        EXPECT_EQ(census.Risen(), step.Rise) << step.Rise << " rose, " << step.Die << " died";
        EXPECT_EQ(census.Observed()->Living, Living(cw.Human()));
    }
    // A new game counts from nothing again.
    census.Clear();
    census.Take(*cw.W);
    EXPECT_EQ(census.Risen(), 0);
}
