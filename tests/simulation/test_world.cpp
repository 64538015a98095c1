#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "SimTestAccess.h"
#include "engine/core/Log.h"

using namespace sim;

namespace {

struct WorldTest : SimFixtureBase, ::testing::Test {
    GameData Data = StillData();
    World* W = nullptr;

    void Make(int players, bool tutorial = false) {
        W = World::MakeWorld(Data, Vec2(0.0f), tutorial, players);
    }
    void Steer(Vec2 stick, float view = 100.0f, CamRect rect = CamRect::Max()) {
        std::vector<PlayerInput> in(W->RealPlayers().size(), PlayerInput(stick, view));
        W->SetInput(in, rect);
    }
    Player& Human(int i = 0) { return *W->RealPlayers()[static_cast<std::size_t>(i)]; }
    Unit& Add(Player& owner, Vec2 p, const UnitPrototype* kind = nullptr) {
        return SimTestAccess::AddUnit(*W, kind ? *kind : Data.Units[0], owner, p);
    }
    int ComputerSquads() const {
        return static_cast<int>(std::count_if(W->Players().begin(), W->Players().end(),
                                              [](const auto& p) { return p->IsAi(); }));
    }
    static float Power(const Player& p) {
        float s = 0.0f;
        for (const Unit* u : p.Units) {
            s += u->GetPower();
        }
        return s;
    }
};

}  // namespace

// A world made while the formation table is still being built waits for it: its
// starting squad stands in formation, not stacked on one point.
TEST_F(WorldTest, AWorldMadeBeforeTheTableIsReadyStartsInFormation) {
    SimTestAccess::ResetLayouts();
    ASSERT_FALSE(UnitPosition::IsReady());
    Data.StartUnitCount = 5;
    Make(1);
    const std::vector<Unit*>& squad = Human().Units;
    ASSERT_EQ(squad.size(), 5u);
    std::set<std::pair<float, float>> places;
    for (const Unit* u : squad) {
        places.insert({u->Position().x, u->Position().y});
    }
    EXPECT_EQ(places.size(), 5u);
}

TEST_F(WorldTest, FrameHandOffOnePerTick) {
    Make(1);
    Steer(Vec2(0.0f));
    GameFrame f;
    EXPECT_FALSE(W->GetFrame(f));
    W->WUpdate(0.02f);
    EXPECT_TRUE(W->GetFrame(f));
    EXPECT_FALSE(W->GetFrame(f));
    EXPECT_EQ(f.PlayerUnits, 1);
    ASSERT_EQ(f.Units.size(), 1u);
    EXPECT_EQ(f.Units[0].UnitId, 1u);
    EXPECT_TRUE(f.Units[0].PlayerOwned);
}

// The frame's unit list is made when the frame is taken. A frame nobody took is dropped
// by a tick that fails part-way (it can no longer be made from the units the tick left);
// the next tick that runs through hands out its own.
TEST_F(WorldTest, AFrameNotTakenIsDroppedByAFailingTick) {
    Make(1);
    Steer(Vec2(0.0f));
    W->WUpdate(0.02f);  // its frame is not taken
    W->ObservePlayer = 3;
    EXPECT_THROW(W->WUpdate(0.02f), std::out_of_range);
    GameFrame f;
    EXPECT_FALSE(W->GetFrame(f));
    W->ObservePlayer = 0;
    W->WUpdate(0.02f);
    ASSERT_TRUE(W->GetFrame(f));
    ASSERT_EQ(f.Units.size(), 1u);
    EXPECT_EQ(f.Units[0].UnitId, Human().Units[0]->UnitId);
    EXPECT_EQ(f.Units[0].Position, Human().Units[0]->Position());
}

TEST_F(WorldTest, SoloTickStepIsTheClampedFrameTime) {
    struct Case {
        float FrameTime;
        float TickRate;
    };
    for (const Case c : {Case{0.005f, 1.0f / 0.015f}, Case{0.1f, 50.0f}}) {
        engine::HeadlessEngine eng(c.FrameTime);
        World* w = World::MakeWorld(Data, Vec2(0.0f), false, 1);
        w->StartSolo();
        GameFrame f;
        eng.Step(1);  // the first tick runs at the end of this frame
        ASSERT_TRUE(w->GetFrame(f));
        eng.Step(3);
        ASSERT_TRUE(w->GetFrame(f));
        EXPECT_FLOAT_EQ(f.TickRate, c.TickRate);
        EXPECT_FLOAT_EQ(w->GameTime(), 4.0f / c.TickRate);
        // Stop: the routine ends after at most one more tick.
        w->Stop();
        eng.Step(2);
        const float t = w->GameTime();
        eng.Step(3);
        EXPECT_EQ(w->GameTime(), t);
    }
}

TEST_F(WorldTest, CallerErrors) {
    Make(1);
    const std::vector<PlayerInput> two(2);
    try {
        W->SetInput(two, CamRect::Max());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong input 2 != 1");
    }
    World* coop = World::MakeWorld(Data, Vec2(0.0f), false, 2);
    try {
        coop->StartAgain();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Only for solo");
    }
}

TEST_F(WorldTest, LosingTickFinishesTheFrameAndTheNextStops) {
    Make(1);
    Steer(Vec2(0.0f));
    W->StartSolo();
    Unit& last = *Human().Units[0];
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    UnitPrototype killer = Kind(2, {0.0f, 0.0f, 0.0f});  // strikes on every tick
    killer.AttackPower = 1000.0f;
    Add(enemy, last.Position() + Vec2(1.0f, 0.0f), &killer);
    GameFrame f;
    int ticks = 0;
    while (W->IsWorking() && ticks < 20) {
        Eng.Step(1);
        ++ticks;
        if (W->GetFrame(f) && f.GameFinished) {
            break;
        }
    }
    ASSERT_TRUE(f.GameFinished);
    EXPECT_EQ(f.PlayerUnits, 0);
    EXPECT_TRUE(W->IsWorking());
    const float t = W->GameTime();
    Eng.Step(1);
    EXPECT_FALSE(W->IsWorking());
    EXPECT_FALSE(W->GetFrame(f));  // that tick left the frame alone
    EXPECT_GT(W->GameTime(), t);
    Eng.Step(3);
    EXPECT_FALSE(W->GetFrame(f));
}

TEST_F(WorldTest, CoopGameIsLostWhenEitherSquadIsEmpty) {
    Data.StartUnitCount = 3;
    Make(2);
    // Both squads start around (0, 0) and (5, 0), whatever start point was passed.
    EXPECT_NEAR(Human(0).Units[0]->Position().x + Human(0).Units[1]->Position().x +
                    Human(0).Units[2]->Position().x,
                0.0f, 1e-4f);
    Vec2 sum(0.0f);
    for (const Unit* u : Human(1).Units) {
        sum += u->Position();
    }
    EXPECT_NEAR(sum.x / 3.0f, 5.0f, 1e-4f);
    EXPECT_NEAR(sum.y / 3.0f, 0.0f, 1e-4f);

    Steer(Vec2(0.0f));
    W->StartCoop();
    while (!Human(1).Units.empty()) {
        SimTestAccess::TakeDamage(*Human(1).Units[0], *W, 1000.0f, nullptr);
    }
    EXPECT_EQ(W->GetMinPlayerUnitCount(), 0);
    EXPECT_EQ(W->GetMaxPlayerUnitCount(), 3);
    CoopInput c;
    c.Inputs = {PlayerInput(), PlayerInput()};
    c.DeltaTime = 0.02f;
    W->AddCoopInput(c);
    Eng.Step(1);
    EXPECT_FALSE(W->IsWorking());
}

TEST_F(WorldTest, TutorialStages) {
    Make(1, true);
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    Unit& e = Add(enemy, Vec2(5.0f, 0.0f));
    const auto stageAfter = [&](Vec2 stick, float enemyX) {
        Steer(stick);
        e.SetPosition(Vec2(enemyX, 0.0f));
        W->WUpdate(0.02f);
        return W->TutorialStage();
    };
    const Vec2 rest(0.0f);
    const Vec2 push(0.6f, 0.0f);
    EXPECT_EQ(stageAfter(rest, 5.0f), 0);
    EXPECT_EQ(stageAfter(Vec2(0.5f, 0.0f), 5.0f), 0);  // squared 0.25: not past half way
    EXPECT_EQ(stageAfter(push, 5.0f), 1);
    EXPECT_EQ(stageAfter(push, 4.3f), 1);  // 1.4 view ranges is 4.2
    EXPECT_EQ(stageAfter(push, 4.0f), 2);
    EXPECT_EQ(stageAfter(push, 4.4f), 2);  // between 4.2 and 4.5 nothing changes
    EXPECT_EQ(stageAfter(push, 4.6f), 1);
    EXPECT_EQ(stageAfter(push, 4.0f), 2);
    W->Score = 2.0f;
    EXPECT_EQ(stageAfter(push, 4.0f), -1);
    EXPECT_FALSE(W->TutorialMode());
    GameFrame f;
    ASSERT_TRUE(W->GetFrame(f));
    EXPECT_EQ(f.TutorialScene, -1);
}

TEST_F(WorldTest, ContinueTakesOverTheNearestSquad) {
    Make(1);
    Steer(Vec2(0.0f));
    W->WUpdate(0.02f);
    W->Score = 12.5f;
    Player& nearSquad = SimTestAccess::AddSquad(*W, true);
    Player& farSquad = SimTestAccess::AddSquad(*W, true);
    Unit& a = Add(nearSquad, Vec2(3.0f, 0.0f));
    Unit& b = Add(nearSquad, Vec2(4.0f, 0.0f));
    Add(farSquad, Vec2(30.0f, 0.0f));
    b.SetHealth(-1.0f);  // a corpse rises too
    W->WUpdate(0.02f);   // squads measure themselves
    SimTestAccess::TakeDamage(*Human().Units[0], *W, 1000.0f, &nearSquad);
    W->WUpdate(0.02f);
    W->WUpdate(0.02f);
    ASSERT_FALSE(W->IsWorking());

    W->StartAgain();
    EXPECT_EQ(W->GameTime(), 0.0f);
    EXPECT_EQ(W->Score, 12.5f);
    EXPECT_TRUE(W->IsWorking());
    EXPECT_EQ(Human().Units.size(), 2u);
    EXPECT_EQ(a.Owner(), &Human());
    EXPECT_FLOAT_EQ(b.Health(), 105.0f);
    EXPECT_EQ(W->Players().back().get(), &Human());  // updated after the computer squads
    EXPECT_EQ(W->Players().size(), 2u);
    Eng.Step(1);
    EXPECT_GT(W->GameTime(), 0.0f);
}

// The clock starts again at 0 after a continue; a unit that struck on the old clock
// keeps the rest of its wait and strikes on, instead of waiting for the new clock to
// catch up with its last blow.
TEST_F(WorldTest, ContinueCarriesAttackTimesOverToTheNewClock) {
    Make(1);
    Steer(Vec2(0.0f));
    Player& nearSquad = SimTestAccess::AddSquad(*W, true);
    Player& other = SimTestAccess::AddSquad(*W, true);
    Unit& riser = Add(nearSquad, Vec2(3.0f, 0.0f));
    UnitPrototype striker = Kind(2, {0.5f, 0.5f});
    striker.MaxHealth = 100000.0f;
    Unit& f = Add(other, Vec2(4.2f, 0.0f), &striker);
    Unit& idle = Add(other, Vec2(40.0f, 0.0f));
    W->WUpdate(0.02f);  // squads measure themselves
    SimTestAccess::TakeDamage(*Human().Units[0], *W, 1000.0f, &nearSquad);
    W->WUpdate(0.02f);
    W->WUpdate(0.02f);
    ASSERT_FALSE(W->IsWorking());

    // Twenty seconds into the game, f struck 0.1 s ago and waits 0.4 s more.
    SimTestAccess::SetClock(*W, 20.0f, 0.02f);
    SimTestAccess::SetAttackPhase(f, 1);
    SimTestAccess::SetLastAttack(f, 19.9f);
    f.AttackAnimation = true;
    W->StartAgain();
    ASSERT_EQ(riser.Owner(), &Human());
    EXPECT_EQ(W->GameTime(), 0.0f);
    EXPECT_NEAR(f.LastAttack(), -0.1f, 1e-5f);
    EXPECT_LT(idle.LastAttack(), -100.0f);  // long past stays long past

    f.AttackTarget = &riser;
    const float health = riser.Health();
    for (int tick = 0; tick < 50 && riser.Health() == health; ++tick) {
        W->WUpdate(0.02f);
    }
    EXPECT_LT(riser.Health(), health) << "f strikes within its cycle";
    EXPECT_LE(f.LastAttack(), W->GameTime());
    EXPECT_GE(f.LastAttack(), 0.3f);  // the blow came when the wait was over, not before
}

TEST_F(WorldTest, ContinueWithoutAnySquadStartsAFreshOne) {
    Make(1);
    Steer(Vec2(0.0f));
    SimTestAccess::TakeDamage(*Human().Units[0], *W, 1000.0f, nullptr);
    W->WUpdate(0.02f);
    W->StartAgain();
    EXPECT_EQ(static_cast<int>(Human().Units.size()), Data.StartUnitCount);
    Eng.Step(2);
    EXPECT_TRUE(W->IsWorking());
}

TEST_F(WorldTest, WavesKeepTheSquadCountWithinTheirBudgets) {
    Data.EnemySquadCount = 4;
    Data.StartUnitCount = 20;
    for (int tutorial = 0; tutorial < 2; ++tutorial) {
        Make(1, tutorial == 1);
        Steer(Vec2(0.0f), 8.0f);
        const float p = Power(Human());
        W->WUpdate(0.02f);
        ASSERT_EQ(ComputerSquads(), 4);
        // Full: nothing is drawn.
        const std::uint64_t state = W->Random.State();
        SimTestAccess::AppendEnemys(*W);
        EXPECT_EQ(W->Random.State(), state);

        const float share = tutorial == 1 ? p / 3.0f : p;
        float lowest = 1e30f;
        float highest = 0.0f;
        std::set<std::uint32_t> seen;  // by the squad's first unit id (addresses are reused)
        for (int round = 0; round < 30; ++round) {
            // Two squads fall far behind: both are replaced in the same tick.
            int moved = 0;
            for (const auto& sq : W->Players()) {
                if (sq->IsAi() && moved < 2) {
                    for (Unit* u : sq->Units) {
                        u->SetPosition(u->Position() + Vec2(500.0f, 0.0f));
                    }
                    ++moved;
                }
            }
            W->WUpdate(0.02f);
            ASSERT_EQ(ComputerSquads(), 4);
            for (const auto& sq : W->Players()) {
                if (sq->IsAi() && seen.insert(sq->Units.front()->UnitId).second) {
                    const float power = Power(*sq);
                    lowest = std::min(lowest, power);
                    highest = std::max(highest, power);
                    EXPECT_GE(power, share * 0.3f - 1e-3f);
                    EXPECT_LE(power, share * 1.1f + 30.0f);
                    // Placed beyond the player's view (the layout averages to the point).
                    Vec2 centre(0.0f);
                    for (const Unit* u : sq->Units) {
                        centre += u->Position() / static_cast<float>(sq->Units.size());
                    }
                    if (seen.size() > 4) {
                        EXPECT_GT(engine::Magnitude(centre), 8.0f);
                    }
                }
            }
        }
        EXPECT_GT(seen.size(), 60u);
        EXPECT_LT(lowest, share * 0.45f);  // k = 3 happens
        EXPECT_GT(highest, share * 1.0f);  // and k = 11
        W->DelWorld();
    }
}

TEST_F(WorldTest, StartingUnitsAreOfTheWeakestKinds) {
    Data.Units = {Kind(1, {1.0f, 2.0f}), Kind(2, {1.0f, 1.8f}), Kind(3, {0.1f, 0.2f})};
    Make(1);  // powers 5, 5.56 and 50: the limit is 5 + 1
    EXPECT_FLOAT_EQ(SimTestAccess::MinPower(*W), 5.0f);
    std::set<int> meshes;
    for (int i = 0; i < 200; ++i) {
        meshes.insert(SimTestAccess::CreateUnit(*W, 0.0f)->MeshId);
    }
    EXPECT_EQ(meshes, (std::set<int>{1, 2}));
    for (int i = 0; i < 200; ++i) {
        meshes.insert(SimTestAccess::CreateUnit(*W, 100.0f)->MeshId);
    }
    EXPECT_EQ(meshes, (std::set<int>{1, 2, 3}));
}

// Before any view range has arrived no spawn point lies outside every view; the draws
// are bounded and the spawn waits for a later tick instead of hanging the tick.
TEST_F(WorldTest, NoViewRangeYetSkipsTheSpawn) {
    Data.EnemySquadCount = 3;
    Make(1);
    Steer(Vec2(0.0f), 0.0f);
    W->WUpdate(0.02f);
    EXPECT_EQ(ComputerSquads(), 0);
    EXPECT_EQ(W->Units().size(), 1u);
    Steer(Vec2(0.0f), 10.0f);
    W->WUpdate(0.02f);
    EXPECT_EQ(ComputerSquads(), 3);
}

// Tuning data built in code can hold kinds without power (the asset loader refuses
// them). Waves then get no budget, or a budget such kinds never fill: the squads come
// out empty or short, and the world goes on instead of hanging or dividing by zero.
TEST_F(WorldTest, KindsWithoutPowerNeitherHangNorBreakTheTick) {
    UnitPrototype powerless = Kind(1, {0.5f, 0.5f});
    powerless.AttackPower = 0.0f;
    Data.Units = {powerless};
    Data.EnemySquadCount = 3;
    Make(1);
    Steer(Vec2(0.0f), 10.0f);
    for (int i = 0; i < 5; ++i) {
        W->WUpdate(0.02f);  // empty squads appear at the end of a tick, go in the next
        EXPECT_LE(ComputerSquads(), 3);
        EXPECT_TRUE(std::all_of(W->Players().begin(), W->Players().end(),
                                [](const auto& p) { return !p->IsAi() || p->Units.empty(); }));
    }
    EXPECT_EQ(W->Units().size(), 1u);

    // A budget to fill but a pick of kinds that adds nothing to it.
    UnitPrototype fighter = Kind(2, {0.5f, 0.5f});
    Make(1);
    SimTestAccess::AddUnit(*W, fighter, Human(), Vec2(1.0f, 0.0f));  // the squad has power
    Steer(Vec2(0.0f), 10.0f);
    W->WUpdate(0.02f);
    EXPECT_EQ(ComputerSquads(), 3);
    for (const auto& p : W->Players()) {
        if (p->IsAi()) {
            EXPECT_EQ(p->Units.size(), 1u);
        }
    }
}

TEST_F(WorldTest, BoundsTests) {
    Make(1);
    Unit& u = *Human().Units[0];
    u.SetPosition(Vec2(10.5f, 0.0f));  // radius 0.5: x - r = 10
    Steer(Vec2(0.0f), 4.0f, CamRect{0.0f, 10.0f, -5.0f, 5.0f});
    EXPECT_TRUE(SimTestAccess::InsideRect(*W, u));  // touches the right edge
    u.SetPosition(Vec2(std::nextafter(10.5f, 11.0f), 0.0f));
    EXPECT_FALSE(SimTestAccess::InsideRect(*W, u));
    u.SetPosition(Vec2(5.0f, -5.5f));  // y + r = MinY
    EXPECT_TRUE(SimTestAccess::InsideRect(*W, u));
    u.SetPosition(Vec2(5.0f, -5.6f));
    EXPECT_FALSE(SimTestAccess::InsideRect(*W, u));
    Steer(Vec2(0.0f), 4.0f, CamRect::Min());
    EXPECT_FALSE(SimTestAccess::InsideRect(*W, u));

    // Human squad centre (0, 0), view range 4.
    EXPECT_FALSE(W->IsOutside(Vec2(6.0f, 0.0f), 1.5f));  // exactly 1.5 view ranges
    EXPECT_TRUE(W->IsOutside(Vec2(6.01f, 0.0f), 1.5f));
    EXPECT_FALSE(W->IsOutside(Vec2(0.0f, -4.0f), 1.0f));
}

TEST_F(WorldTest, WanderTableBlendsNeighbours) {
    Make(1);
    const RandomPosition& table = *W->RandomPosition;
    const auto close = [](Vec2 a, Vec2 b) { return engine::Magnitude(a - b) < 1e-6f; };
    // s = 0.5 * 5 = 2.5: halfway between the entries offset + 2 and offset + 3.
    EXPECT_TRUE(close(table.GetPos(100, 0.5f, 5.0f),
                      engine::Normalized(table.Entry(102) * 0.5f + table.Entry(103) * 0.5f)));
    EXPECT_TRUE(close(table.GetPos(100, 0.5f, 6.0f), table.Entry(103)));  // s = 3
    EXPECT_TRUE(close(table.GetPos(-100, 0.5f, 6.0f), table.Entry(103)));
    EXPECT_TRUE(close(table.GetPos(2047, 0.0f, 0.0f), table.Entry(2047)));
    EXPECT_TRUE(
        close(table.GetPos(0x7FFFFFFE, 1.0f, 3.0f), table.Entry((0x7FFFFFFEll + 3) % 2048)));
    for (std::size_t i = 0; i < RandomPosition::Count; ++i) {
        EXPECT_NEAR(engine::Magnitude(table.Entry(i)), 1.0f, 1e-5f);
    }
}

TEST_F(WorldTest, FailingTickBecomesALostFrame) {
    engine::LogCapture log;
    Make(1);
    Steer(Vec2(0.0f));
    W->Score = 7.0f;
    W->StartSolo();
    Eng.Step(1);
    GameFrame f;
    ASSERT_TRUE(W->GetFrame(f));
    W->ObservePlayer = 3;  // no such squad: the tick fails
    Eng.Step(1);
    EXPECT_FALSE(W->IsWorking());
    ASSERT_TRUE(W->GetFrame(f));
    EXPECT_TRUE(f.GameFinished);
    EXPECT_EQ(f.Score, 7.0f);
    EXPECT_EQ(f.PlayerUnits, 0);
    EXPECT_EQ(f.UnitRange, 0.0f);
    EXPECT_EQ(f.TickRate, 0.0f);
    EXPECT_EQ(f.TutorialScene, -1);
    EXPECT_TRUE(f.Units.empty());
    EXPECT_TRUE(log.ContainsSubstring("ObservePlayer 3"));
    Eng.Step(2);
    EXPECT_FALSE(W->GetFrame(f));
}

TEST_F(WorldTest, CoopStepsTickInOrderAndOnlyTheLastFrameIsHandedOut) {
    Data.StartUnitCount = 2;
    Make(2);
    W->ObservePlayer = 1;
    W->StartCoop();
    Eng.Step(2);  // no steps: no tick
    GameFrame f;
    EXPECT_FALSE(W->GetFrame(f));
    EXPECT_EQ(W->GameTime(), 0.0f);
    const float steps[] = {0.02f, 0.03f, 0.0f};
    for (const float dt : steps) {
        CoopInput c;
        c.Inputs = {PlayerInput(Vec2(0.0f), 50.0f), PlayerInput(Vec2(0.0f), 50.0f)};
        c.DeltaTime = dt;
        W->AddCoopInput(c);
    }
    Eng.Step(1);
    EXPECT_EQ(W->QueuedCoopSteps(), 0u);
    EXPECT_FLOAT_EQ(W->GameTime(), 0.05f);
    ASSERT_TRUE(W->GetFrame(f));
    EXPECT_EQ(f.TickRate, 0.0f);  // the third step had no time
    EXPECT_EQ(f.CameraPosition, Human(1).AveragePosition);
    EXPECT_EQ(f.FriendPosition, Human(0).AveragePosition);
    EXPECT_FALSE(W->GetFrame(f));

    // A step with one input fails the game here; later steps stay queued.
    engine::LogCapture log;
    CoopInput bad;
    bad.Inputs = {PlayerInput()};
    bad.DeltaTime = 0.02f;
    W->AddCoopInput(bad);
    W->AddCoopInput(bad);
    Eng.Step(1);
    EXPECT_TRUE(log.ContainsSubstring("Wrong input 1 != 2"));
    EXPECT_FALSE(W->IsWorking());
    EXPECT_EQ(W->QueuedCoopSteps(), 1u);
    ASSERT_TRUE(W->GetFrame(f));
    EXPECT_TRUE(f.GameFinished);
    EXPECT_EQ(f.FriendPosition, Vec2(0.0f));
}

TEST_F(WorldTest, StepsAfterAWipeChangeNothingButTime) {
    Make(2);
    W->StartCoop();
    SimTestAccess::TakeDamage(*Human(0).Units[0], *W, 1000.0f, nullptr);
    CoopInput c;
    c.Inputs = {PlayerInput(Vec2(1.0f, 0.0f), 10.0f), PlayerInput(Vec2(0.0f, 1.0f), 10.0f)};
    c.DeltaTime = 0.02f;
    for (int i = 0; i < 3; ++i) {
        W->AddCoopInput(c);
    }
    const Vec2 before = Human(1).Units[0]->Position();
    const std::size_t units = W->Units().size();
    Eng.Step(1);
    EXPECT_FALSE(W->IsWorking());
    EXPECT_EQ(Human(1).Units[0]->Position(), before);
    EXPECT_EQ(W->Units().size(), units);
    EXPECT_FLOAT_EQ(W->GameTime(), 0.06f);
    GameFrame f;
    EXPECT_FALSE(W->GetFrame(f));
}

TEST_F(WorldTest, CrowdedFrameKeepsTheUnitsNearestTheObservedSquad) {
    // Far more units in view than a frame can hold: the frame must still show the
    // observed squad (which stands in the middle) and the units nearest to it.
    Make(1);
    Player& enemies = SimTestAccess::AddSquad(*W, true);
    for (float x = -30.0f; x <= 30.0f; x += 1.2f) {
        for (float y = -30.0f; y <= 30.0f; y += 1.2f) {
            if (std::fabs(x) > 4.0f || std::fabs(y) > 4.0f) {
                Add(enemies, Vec2(x, y));
            }
        }
    }
    for (int i = 0; i < 24; ++i) {
        Add(Human(), Vec2(-2.5f + 1.1f * static_cast<float>(i % 5),
                          -2.5f + 1.1f * static_cast<float>(i / 5)));
    }
    ASSERT_GT(W->Units().size(), 2 * PhyHelp::MaxResults);
    Steer(Vec2(0.0f), 60.0f);
    W->WUpdate(0.02f);
    GameFrame f;
    ASSERT_TRUE(W->GetFrame(f));
    EXPECT_LE(f.Units.size(), PhyHelp::MaxResults);
    EXPECT_GT(f.Units.size(), PhyHelp::MaxResults / 2);

    std::set<std::uint32_t> shown;
    float farthestShown = 0.0f;
    for (const UnitData& d : f.Units) {
        shown.insert(d.UnitId);
        farthestShown = std::max(farthestShown, engine::Magnitude(d.Position - f.CameraPosition));
    }
    for (const Unit* u : Human().Units) {
        EXPECT_TRUE(shown.count(u->UnitId) == 1) << "own unit " << u->UnitId << " missing";
    }
    // Every unit left out lies at least as far from the centre as the farthest shown one
    // (up to the unit radius the overlap test adds).
    for (const auto& u : W->Units()) {
        if (shown.count(u->UnitId) == 0) {
            EXPECT_GE(engine::Magnitude(u->Position() - f.CameraPosition) + 1.0f, farthestShown);
        }
    }
}
