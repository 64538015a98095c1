/*
 * Exercises a squad as a whole: fighting or marching by the stick, rising after defeat, the unit
 * limit, its spread and its removal at a distance. Each test first calls Make, which builds the
 * world and sets the input, and then places units by hand. Some tests call Update on single squads
 * to see one step alone; those where units change squads run the whole world with WUpdate. A
 * beaten squad is handed over in the world tick after the kills, not by the blow itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SimTestAccess.h"

using namespace sim;

namespace {

struct SquadTest : SimFixtureBase, ::testing::Test {
    // No units at the start, so the ones in a test are those it placed.
    GameData Data = [] {
        GameData d = StillData();
        d.StartUnitCount = 0;
        return d;
    }();
    UnitPrototype Fighter = Kind(1, {0.5f, 0.5f});
    UnitPrototype Small = Kind(2, {0.5f, 0.5f}, 0.4f);
    UnitPrototype Idle = Kind(3, {1.0f});  // winds up forever

    World* W = nullptr;

    void Make(int players, float view = 10.0f) {
        W = World::MakeWorld(Data, Vec2(0.0f), false, players);
        Steer(Vec2(0.0f), view);
    }
    // Gives all human players the same stick and view, which stay in force over later ticks until
    // the next call.
    void Steer(Vec2 stick, float view = 10.0f) {
        std::vector<PlayerInput> in(W->RealPlayers().size(), PlayerInput(stick, view));
        W->SetInput(in, CamRect::Max());
    }
    Player& Human(int i = 0) { return *W->RealPlayers()[static_cast<std::size_t>(i)]; }
    Unit& Add(Player& owner, const UnitPrototype& kind, Vec2 p) {
        return SimTestAccess::AddUnit(*W, kind, owner, p);
    }
    // A blow of 1000 is far above the 100 or 105 health units have here, and `by` becomes the
    // squad's last striker.
    void Kill(Unit& u, Player& by) { SimTestAccess::TakeDamage(u, *W, 1000.0f, &by); }
    // Compares addresses without reading through p, so it can be asked about a squad the world has
    // already dropped.
    bool HasSquad(const Player* p) const {
        return std::any_of(W->Players().begin(), W->Players().end(),
                           [p](const auto& q) { return q.get() == p; });
    }
};

}  // namespace

TEST_F(SquadTest, StickThresholdBetweenFightAndMarch) {
    Make(1);
    Add(Human(), Fighter, Vec2(0.0f));
    struct Case {
        Vec2 Stick;
        bool Fights;
    };
    const Case cases[] = {
        {Vec2(0.3f, 0.0f), true},        // squared length 0.09
        {Vec2(0.3162277f, 0.0f), true},  // just below 0.1
        {Vec2(0.316228f, 0.0f), false},  // just above 0.1
        {Vec2(0.0f, -1.0f), false},
    };
    for (const Case& c : cases) {
        Steer(c.Stick);
        Human().Update(*W);
        EXPECT_EQ(Human().Attack, c.Fights) << c.Stick.x << "," << c.Stick.y;
        // A stick too weak to march is dropped to zero, not passed on as a slow step: 0.3 * 0.3 =
        // 0.09 is below 0.1, so Input becomes (0, 0).
        EXPECT_EQ(Human().Input, c.Fights ? Vec2(0.0f) : c.Stick);
    }
}

TEST_F(SquadTest, WipedOutSquadRisesNextTickInReverseOrder) {
    Make(1, 100.0f);
    Add(Human(), Fighter, Vec2(0.0f));
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    for (int i = 0; i < 3; ++i) {
        Add(enemy, Idle, Vec2(3.0f + static_cast<float>(i), 0.0f));
    }
    W->WUpdate(0.02f);  // the squad sorts its units and takes its slots
    // Copied after the tick, which may reorder the list, and before the units rise, which moves
    // them to another squad.
    const std::vector<Unit*> order = enemy.Units;
    for (Unit* u : order) {
        Kill(*u, Human());
    }
    EXPECT_EQ(enemy.Units.size(), 3u);  // corpses stay until the next tick
    W->WUpdate(0.02f);
    EXPECT_FALSE(HasSquad(&enemy));
    ASSERT_EQ(Human().Units.size(), 4u);
    EXPECT_EQ(Human().Units[1], order[2]);
    EXPECT_EQ(Human().Units[2], order[1]);
    EXPECT_EQ(Human().Units[3], order[0]);
    for (const Unit* u : order) {
        EXPECT_FLOAT_EQ(u->Health(), 105.0f);
        EXPECT_EQ(u->Owner(), &Human());
    }
}

TEST_F(SquadTest, CoopRiseGoesToTheLastStriker) {
    Make(2, 100.0f);
    Add(Human(0), Fighter, Vec2(0.0f));
    Add(Human(1), Fighter, Vec2(5.0f, 0.0f));
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    Unit& c1 = Add(enemy, Fighter, Vec2(2.0f, 3.0f));
    Unit& c2 = Add(enemy, Fighter, Vec2(3.0f, 3.0f));
    Kill(c1, Human(0));
    Kill(c2, Human(0));                                  // the killing blow: player 0
    SimTestAccess::TakeDamage(c1, *W, 1.0f, &Human(1));  // then player 1 hits a corpse
    W->WUpdate(0.02f);
    // The last striker is kept per squad, not per corpse: player 1 touched only c1 yet gets both,
    // 1 + 2 = 3.
    EXPECT_EQ(Human(1).Units.size(), 3u);
    EXPECT_EQ(Human(0).Units.size(), 1u);
}

TEST_F(SquadTest, LimitUnitsCutsTheEndOfTheSortOrder) {
    Data.LimitUnits = true;
    Data.DamageUnitCount = 50;
    Make(1, 100.0f);
    for (int i = 0; i < 45; ++i) {
        Add(Human(), Fighter, Vec2(static_cast<float>(i % 9), static_cast<float>(i / 9)));
    }
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 10; ++i) {
        Unit& u = Add(enemy, Small, Vec2(static_cast<float>(i), 8.0f));
        // Ids are noted instead of pointers, since some of these units no longer exist after the
        // tick.
        ids.push_back(u.UnitId);
        Kill(u, Human());
    }
    W->WUpdate(0.02f);
    // 45 + 10 = 55 units meet the limit of 50, which is taken from DamageUnitCount, so five must
    // go.
    EXPECT_EQ(Human().Units.size(), 50u);
    // Smaller units sort last, and among equals the lower ids: the five oldest of the
    // risen units are gone from the world.
    std::vector<std::uint32_t> left;
    for (const auto& u : W->Units()) {
        left.push_back(u->UnitId);
    }
    for (int i = 0; i < 10; ++i) {
        const bool kept =
            std::find(left.begin(), left.end(), ids[static_cast<std::size_t>(i)]) != left.end();
        EXPECT_EQ(kept, i >= 5) << "risen unit " << i;
    }
    EXPECT_EQ(W->Units().size(), 50u);
}

TEST_F(SquadTest, SpreadOfAStillSingleUnitIsItsRadius) {
    Make(1);
    Add(Human(), Small, Vec2(0.0f));
    Human().Update(*W);
    Human().Update(*W);
    EXPECT_FLOAT_EQ(Human().UnitRange, 0.4f);
    EXPECT_EQ(Human().Units[0]->StayPosition, Vec2(0.0f));
}

TEST_F(SquadTest, SquadAtExactlyOneAndAHalfViewRangesStays) {
    Make(1, 10.0f);
    Add(Human(), Fighter, Vec2(0.0f));
    Player& near = SimTestAccess::AddSquad(*W, true);
    Player& far = SimTestAccess::AddSquad(*W, true);
    Add(near, Fighter, Vec2(15.0f, 0.0f));
    Unit& gone = Add(far, Fighter, Vec2(0.0f, 15.01f));
    // With a view of 10 the limit is 1.5 * 10 = 15, and 15 itself still counts as inside. Updating
    // the squads directly, without a world tick, leaves the removed ones in place, so their Remove
    // flags can still be read.
    Human().Update(*W);
    near.Update(*W);
    far.Update(*W);
    EXPECT_FALSE(near.Remove);
    EXPECT_TRUE(far.Remove);
    EXPECT_TRUE(gone.Remove);
}

TEST_F(SquadTest, ComputerSquadsStandStillInTheTutorial) {
    Make(1, 100.0f);
    Unit& h = Add(Human(), Fighter, Vec2(0.0f));
    Player& enemy = SimTestAccess::AddSquad(*W, true);
    Unit& c = Add(enemy, Fighter, Vec2(1.0f, 0.0f));
    SimTestAccess::SetTutorial(*W, true);
    for (int i = 0; i < 5; ++i) {
        W->WUpdate(0.02f);
        EXPECT_FALSE(enemy.Attack);
        EXPECT_EQ(enemy.Input, Vec2(0.0f));
        EXPECT_EQ(c.AttackTarget, nullptr);
    }
    EXPECT_EQ(h.AttackTarget, &c);  // the player's squad still fights
    SimTestAccess::SetTutorial(*W, false);
    // A single tick outside the tutorial is enough for the squad to attack and to get a stick of
    // full length.
    W->WUpdate(0.02f);
    EXPECT_TRUE(enemy.Attack);
    EXPECT_FLOAT_EQ(engine::Magnitude(enemy.Input), 1.0f);
}
