/*
 * Exercises single units: the timing and reach of attacks, choice of target, damage, death and
 * rising, sort order and heading. The fixture builds a world with one human squad and one computer
 * squad, and the tests add units to either. Timing tests run whole world ticks, while others set
 * the clock or attack phase through SimTestAccess and call one step directly, so that nothing else
 * moves. Human and computer units differ in health, in what their death does and in how their
 * blows scale, so the owner matters in most checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "SimTestAccess.h"

using namespace sim;

namespace {

constexpr float Tick = 1.0f / 64.0f;  // exact in binary: game times add up without rounding

struct UnitTest : SimFixtureBase, ::testing::Test {
    GameData Data = [] {
        GameData d = StillData();
        d.StartUnitCount = 0;
        return d;
    }();
    // Members initialise in this order: Data must exist before the world, and the world before the
    // references into it. The world reads Data in place, so a test can still change settings after
    // this point.
    World* W = World::MakeWorld(Data, Vec2(0.0f), false, 1);
    Player& Human = *W->RealPlayers()[0];
    Player& Computer = SimTestAccess::AddSquad(*W, true);

    UnitTest() { Steer(Vec2(0.0f)); }

    void Steer(Vec2 stick) {
        const PlayerInput in(stick, 100.0f);
        W->SetInput(std::span<const PlayerInput>(&in, 1), CamRect::Max());
    }
    Unit& Add(Player& owner, UnitPrototype proto, Vec2 p) {
        // Each prototype gets its own heap object, so its address stays the same when the vector
        // grows and units made from it can keep referring to it.
        _kinds.push_back(std::make_unique<UnitPrototype>(std::move(proto)));
        return SimTestAccess::AddUnit(*W, *_kinds.back(), owner, p);
    }
    // An enemy that never strikes and hardly dies.
    Unit& Dummy(Vec2 p) {
        UnitPrototype k = Kind(9, {1.0f});
        k.MaxHealth = 100000.0f;
        return Add(Computer, k, p);
    }

private:
    std::vector<std::unique_ptr<UnitPrototype>> _kinds;
};

}  // namespace

TEST_F(UnitTest, AttackCycleStrikesHalfASecondAfterContactThenOncePerSecond) {
    Unit& a = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& b = Dummy(Vec2(1.0f, 0.0f));
    std::vector<int> blows;
    float health = b.Health();
    for (int tick = 1; tick <= 200; ++tick) {
        W->WUpdate(Tick);
        if (b.Health() < health) {
            blows.push_back(tick);
            health = b.Health();
        }
    }
    // Tick 1 finds the target, tick 2 starts the wind-up (contact), 32 ticks later the
    // first blow, then one every 64 ticks.
    EXPECT_EQ(blows, (std::vector<int>{34, 98, 162}));
    // Three blows of 10 each.
    EXPECT_FLOAT_EQ(b.MaxHealth - b.Health(), 30.0f);
    // The dummy's one-phase cycle winds up forever and never strikes.
    EXPECT_FLOAT_EQ(a.Health(), 105.0f);
    EXPECT_EQ(b.AttackTarget, &a);
}

TEST_F(UnitTest, ReachBoundary) {
    Unit& a = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& b = Dummy(Vec2(1.5f, 0.0f));  // gap exactly AttackRange 0.5
    a.AttackTarget = &b;
    // A centre distance of 1.5 less two radii of 0.5 leaves a gap of 0.5, equal to the range, and
    // the bound is inclusive. Phase 0 is the wind-up and -1 means no attack.
    SimTestAccess::UpdateAttack(a, *W);
    EXPECT_TRUE(a.AttackAnimation);
    EXPECT_EQ(a.AttackPhase(), 0);

    // The next float above 1.5 is already out of reach. With the wind-up over a strike would be
    // due, but the reach is checked again and the attack is dropped.
    b.SetPosition(Vec2(std::nextafter(1.5f, 2.0f), 0.0f));
    SimTestAccess::SetClock(*W, 1.0f, 0.0f);  // the wind-up is over
    SimTestAccess::UpdateAttack(a, *W);
    EXPECT_FALSE(a.AttackAnimation);
    EXPECT_EQ(a.AttackPhase(), -1);
}

TEST_F(UnitTest, EqualDistanceTargetIsTheFirstInQueryOrder) {
    Unit& a = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& left = Dummy(Vec2(-2.0f, 0.0f));
    Unit& right = Dummy(Vec2(2.0f, 0.0f));
    for (int swap = 0; swap < 2; ++swap) {
        std::vector<Unit*> order;
        // The expected target is read from the query itself, so the test assumes no order of its
        // own. The result includes the unit that asks, hence the filter. The second pass swaps the
        // sides, to show that the choice follows the query and not a particular unit.
        W->Physics().Overlap(a.Position(), 3.0f, order);
        const Unit* firstEnemy =
            *std::find_if(order.begin(), order.end(), [&](const Unit* u) { return u != &a; });
        SimTestAccess::PickTarget(a, *W);
        EXPECT_EQ(a.AttackTarget, firstEnemy);
        left.SetPosition(Vec2(2.0f, 0.0f));
        right.SetPosition(Vec2(-2.0f, 0.0f));
    }
}

TEST_F(UnitTest, RiseRestoresHealth) {
    Unit& u = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    EXPECT_FLOAT_EQ(u.Health(), 100.0f);
    u.SetHealth(-3.0f);
    u.Rise(Human);
    // Health is set afresh and not added to the -3, and its amount depends on the new owner: 105
    // for the human player, 100 for the computer, as the second Rise shows.
    EXPECT_FLOAT_EQ(u.Health(), 105.0f);
    EXPECT_EQ(u.Owner(), &Human);
    EXPECT_TRUE(Computer.Units.empty());
    EXPECT_EQ(u.AttackPhase(), -1);
    u.Rise(Computer);
    EXPECT_FLOAT_EQ(u.Health(), 100.0f);
}

TEST_F(UnitTest, KillsScoreOrRemove) {
    Unit& c = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& h = Add(Human, Kind(2, {0.5f, 0.5f}), Vec2(5.0f, 0.0f));
    SimTestAccess::SetClock(*W, 1.0f, 0.02f);
    c.SetHealth(5.0f);
    SimTestAccess::TakeDamage(c, *W, 10.0f, &Human);
    // The kill scores the unit's power plus 0.02, the second value given to SetClock.
    EXPECT_FLOAT_EQ(W->Score, c.GetPower() + 0.02f);
    EXPECT_FALSE(c.Remove);  // the corpse stays
    EXPECT_EQ(Computer.Units.size(), 1u);
    EXPECT_EQ(Computer.LastDamager, &Human);

    SimTestAccess::TakeDamage(h, *W, 200.0f, &Computer);
    // A human player's unit leaves its squad at once, while the computer's corpse stays listed so
    // that it can rise later. Remove only marks the unit, so h can still be read here.
    EXPECT_TRUE(h.Remove);
    EXPECT_TRUE(Human.Units.empty());
}

TEST_F(UnitTest, AreaBlowStrikesCorpsesAndPushesThem) {
    UnitPrototype brute = Kind(3, {0.5f, 0.5f});
    brute.TargetType = UnitTargetType::Multiple;
    brute.AttackToss = 1.0f;
    Unit& a = Add(Human, brute, Vec2(0.0f));
    Unit& friendUnit = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(-1.0f, 0.0f));
    Unit& alive = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(1.0f, 0.0f));
    Unit& corpse = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(0.0f, 1.0f));
    Unit& onTop = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(0.0f, 0.0f));
    corpse.SetHealth(-5.0f);
    SimTestAccess::SetClock(*W, 1.0f, 0.02f);
    a.AttackTarget = &alive;
    SimTestAccess::SetAttackPhase(a, 0);  // wound up: the next step strikes
    // Called directly, so exactly one blow lands and nobody walks: the positions below come from
    // the push alone. A unit at (1, 0) is pushed by the toss of 1 away from the striker and ends
    // at (2, 0).
    SimTestAccess::UpdateAttack(a, *W);

    EXPECT_FLOAT_EQ(alive.Health(), 90.0f);
    EXPECT_EQ(alive.Position(), Vec2(2.0f, 0.0f));
    // Corpses take damage like the living: -5 - 10 = -15.
    EXPECT_FLOAT_EQ(corpse.Health(), -15.0f);
    EXPECT_EQ(corpse.Position(), Vec2(0.0f, 2.0f));
    EXPECT_FLOAT_EQ(onTop.Health(), 90.0f);
    EXPECT_EQ(onTop.Position(), Vec2(0.0f, 0.0f));  // no direction: not pushed
    EXPECT_FLOAT_EQ(friendUnit.Health(), 105.0f);
    EXPECT_EQ(Computer.LastDamager, &Human);
    // The corpse died again: its power counts once more.
    EXPECT_FLOAT_EQ(W->Score, corpse.GetPower() + 0.02f);
}

TEST_F(UnitTest, ComputerBlowsScaleWithTheLargestHumanSquad) {
    Data.DamageUnitCount = 10;
    Data.MaxDamageUnitCount = 20;
    Unit& c = Add(Computer, Kind(1, {0.5f, 0.5f}), Vec2(50.0f, 0.0f));
    Unit* h = nullptr;
    for (int i = 0; i < 30; ++i) {
        h = &Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(static_cast<float>(i), 0.0f));
    }
    // The 30 human units count only up to the maximum of 20, and 20 / 10 doubles the base blow of
    // 10. The human's own blow stays at 10.
    EXPECT_FLOAT_EQ(W->CalcDamage(c), 20.0f);
    EXPECT_FLOAT_EQ(W->CalcDamage(*h), 10.0f);
    Data.DamageUnitCount = 30;
    // With the threshold raised to the squad's size the blow is back at its base value; it does
    // not fall below it.
    EXPECT_FLOAT_EQ(W->CalcDamage(c), 10.0f);
}

TEST_F(UnitTest, MarchingUnitStepsItsAttackOncePerTick) {
    Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& b = Dummy(Vec2(1.0f, 0.0f));
    for (int tick = 0; tick < 10; ++tick) {  // engage at rest: wound up by now
        W->WUpdate(Tick);
    }
    Steer(Vec2(1.0f, 0.0f));
    // Ten ticks are about 0.16 s, less than the 0.5 s wind-up, so no blow has landed yet. At rest
    // the next ten ticks would bring none either, while marching brings five blows of 10, as the
    // delays are not waited for.
    const float before = b.Health();
    for (int tick = 0; tick < 10; ++tick) {
        W->WUpdate(Tick);
    }
    EXPECT_FLOAT_EQ(before - b.Health(), 50.0f);  // a blow on every other tick
}

TEST_F(UnitTest, FinishedFrameShowsNoAttack) {
    Unit& a = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f));
    Unit& b = Dummy(Vec2(1.0f, 0.0f));
    a.AttackAnimation = true;
    a.AttackTarget = &b;
    EXPECT_TRUE(a.GetData(false).AttackAnimation);
    const UnitData d = a.GetData(true);
    // Only the animation is hidden in a finished frame; the target is still reported. Health is
    // given as a share of 100, so 105 becomes 1.05.
    EXPECT_FALSE(d.AttackAnimation);
    EXPECT_EQ(d.TargetId, b.UnitId);
    EXPECT_TRUE(d.PlayerOwned);
    EXPECT_FLOAT_EQ(d.Health, 1.05f);
}

TEST_F(UnitTest, SortOrderAndNonTransitiveRadii) {
    Unit& small = Add(Human, Kind(1, {0.5f, 0.5f}, 0.5f), Vec2(0.0f));
    Unit& big = Add(Human, Kind(1, {0.5f, 0.5f}, 0.7f), Vec2(3.0f, 0.0f));
    Unit& healthy = Add(Human, Kind(1, {0.5f, 0.5f}, 0.505f), Vec2(6.0f, 0.0f));
    healthy.SetHealth(200.0f);
    // A negative result sorts first, so larger units lead the list.
    EXPECT_LT(big.CompareTo(small), 0);
    EXPECT_LT(healthy.CompareTo(small), 0);  // radii tie within 0.01: health decides
    EXPECT_GT(small.CompareTo(healthy), 0);
    EXPECT_EQ(small.CompareTo(small), 0);

    // Radii 0.500, 0.508, 0.516: neighbours tie, the ends do not. The sort must still
    // finish with a permutation of the list.
    std::vector<Unit*> list;
    const float radii[] = {0.5f, 0.508f, 0.516f};
    for (int i = 0; i < 60; ++i) {
        list.push_back(&Add(Human, Kind(1, {0.5f, 0.5f}, radii[i % 3]), Vec2(0.0f, 9.0f + i)));
        // The healths take eleven values from 100.0 to 100.5, so among 60 units some share both
        // radius and health and the later tie-breaks are used too.
        list.back()->SetHealth(static_cast<float>((i * 37) % 11) * 0.05f + 100.0f);
    }
    // The tie within 0.01 is not transitive: 0.500 ties with 0.508 and 0.508 with 0.516, but 0.500
    // and 0.516 are 0.016 apart. std::sort requires an ordering without such cycles, so it must
    // not replace SortUnits with this comparison.
    const std::set<Unit*> before(list.begin(), list.end());
    std::vector<Unit*> scratch;
    SortUnits(list, scratch);
    // A unit lost or listed twice would make the sets differ.
    EXPECT_EQ(std::set<Unit*>(list.begin(), list.end()), before);
    // Both copies start from the same order; only equal output for equal input is asked for, not
    // that sorting a sorted list leaves it unchanged.
    std::vector<Unit*> again = list;
    SortUnits(again, scratch);
    SortUnits(list, scratch);
    EXPECT_EQ(again, list);  // the same input sorts the same way
}

// The heading is atan2(d.y, -d.x) of the direction d the unit turned to: toward its
// attack target while it strikes, along its step while it marches.
TEST_F(UnitTest, HeadingFollowsTargetAndMarchInEveryQuadrant) {
    const Vec2 directions[] = {{1.0f, 0.0f},  {0.6f, 0.8f},   {0.0f, 1.0f},  {-0.8f, 0.6f},
                               {-1.0f, 0.0f}, {-0.6f, -0.8f}, {0.0f, -1.0f}, {0.8f, -0.6f}};
    EXPECT_EQ(Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(0.0f, -100.0f)).Rotation(), 0.0f);
    float x = 0.0f;
    for (const Vec2 d : directions) {
        x += 20.0f;  // each case far from the others
        const Vec2 base(x, 0.0f);
        SCOPED_TRACE(testing::Message() << "d = (" << d.x << ", " << d.y << ")");
        // For example, d = (1, 0) gives atan2(0, -1) = pi, d = (0, 1) gives pi / 2 and d = (-1, 0)
        // gives 0.
        const float expected = std::atan2(d.y, -d.x);

        Unit& a = Add(Human, Kind(1, {0.5f, 0.5f}), base);
        Unit& b = Dummy(base + d);
        // Each d has length 1, the sum of the two radii, so the units touch and are within reach.
        // The target is found on the first tick and the wind-up starts on the second, so four are
        // enough.
        for (int tick = 0; tick < 4; ++tick) {
            W->WUpdate(Tick);
        }
        ASSERT_TRUE(a.AttackAnimation);
        ASSERT_EQ(a.AttackTarget, &b);
        EXPECT_NEAR(a.Rotation(), expected, 1e-5f);
        EXPECT_NEAR(a.GetData(false).Rotation, expected, 1e-5f);

        Unit& m = Add(Human, Kind(1, {0.5f, 0.5f}), Vec2(x, 100.0f));
        // Marching is tested without a world tick: the target position lies three units along d,
        // and one UpdateMove must already turn the unit fully.
        SimTestAccess::SetTargetPostion(m, m.Position() + d * 3.0f);
        SimTestAccess::UpdateMove(m, *W);
        EXPECT_NEAR(m.Rotation(), expected, 1e-5f);
    }
}
