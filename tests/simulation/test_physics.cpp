#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "SimTestAccess.h"
#include "engine/core/BitCast.h"

using namespace sim;

namespace {

struct PhysicsTest : SimFixtureBase, ::testing::Test {
    GameData Data = [] {
        GameData d = StillData();
        d.StartUnitCount = 0;
        return d;
    }();
    std::deque<UnitPrototype> Kinds;
    World* W = World::MakeWorld(Data, Vec2(0.0f), false, 1);
    Player& Squad = *W->RealPlayers()[0];

    // Units keep a pointer into their kind: the kinds live as long as the test.
    const UnitPrototype& KindOf(float radius) {
        Kinds.push_back(Kind(1, {0.5f, 0.5f}, radius));
        return Kinds.back();
    }
    Unit& Add(Vec2 p, float radius = 0.5f) {
        return SimTestAccess::AddUnit(*W, KindOf(radius), Squad, p);
    }
    std::vector<Unit*> Query(Vec2 p, float range) {
        std::vector<Unit*> out;
        W->Physics().Overlap(p, range, out);
        return out;
    }
    std::vector<Unit*> BruteForce(Vec2 p, float range) {
        std::vector<Unit*> out;
        for (const auto& u : W->Units()) {
            const float reach = range + u->Radius();
            if (engine::SqrMagnitude(u->Position() - p) <= reach * reach) {
                out.push_back(u.get());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The nearest living unit of the other side among the (capped) results of the
    // query, as a walk over the result list finds it.
    static const Unit* WalkedNearest(World& w, Vec2 p, float range, bool ai) {
        std::vector<Unit*> results;
        w.Physics().Overlap(p, range, results);
        const Unit* nearest = nullptr;
        float best = std::numeric_limits<float>::max();
        for (const Unit* u : results) {
            const float d2 = engine::SqrMagnitude(u->Position() - p);
            if (u->IsAlive() && u->Owner()->IsAi() != ai && d2 < best) {
                best = d2;
                nearest = u;
            }
        }
        return nearest;
    }
};

}  // namespace

TEST_F(PhysicsTest, OverlapRuleIsDistanceAtMostRangePlusRadius) {
    Unit& centre = Add(Vec2(0.0f, 0.0f));
    Unit& edge = Add(Vec2(2.0f, 0.0f));
    EXPECT_EQ(Query(Vec2(0.0f), 1.5f), (std::vector<Unit*>{&centre, &edge}));
    EXPECT_EQ(Query(Vec2(0.0f), 1.49f), (std::vector<Unit*>{&centre}));
    EXPECT_EQ(Query(Vec2(-0.6f, 0.0f), 0.0f), (std::vector<Unit*>{}));
}

TEST_F(PhysicsTest, MatchesBruteForceAndSeesMovesAtOnce) {
    SeededRandom rnd(11);
    for (int i = 0; i < 400; ++i) {
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * 40.0f - 20.0f,
                     static_cast<float>(rnd.NextDouble()) * 40.0f - 20.0f);
        Add(p, 0.3f + 0.5f * static_cast<float>(rnd.NextDouble()));
    }
    for (int q = 0; q < 200; ++q) {
        // Move a few units, then ask.
        for (int m = 0; m < 5; ++m) {
            Unit& u = *W->Units()[static_cast<std::size_t>(rnd.Next(400))];
            u.SetPosition(u.Position() + Vec2(static_cast<float>(rnd.NextDouble()) * 6.0f - 3.0f,
                                              static_cast<float>(rnd.NextDouble()) * 6.0f - 3.0f));
        }
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * 44.0f - 22.0f,
                     static_cast<float>(rnd.NextDouble()) * 44.0f - 22.0f);
        const float range = static_cast<float>(rnd.NextDouble()) * 6.0f;
        std::vector<Unit*> got = Query(p, range);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, BruteForce(p, range)) << "query " << q;
    }
}

// A body moved onto a cell's edge, just inside it, or far out where the cell coordinates
// are large is found where it now is and no longer where it was: the move finds its new
// cell whether or not it stays in the old one.
TEST_F(PhysicsTest, MovesOntoCellEdgesAndFarOutLandInTheirCells) {
    const float big = 16777216.0f;  // 2^24: cell coordinates of 2^23 with cells of 2
    struct Case {
        const char* Name;
        Vec2 From;
        Vec2 To;
    };
    const Case cases[] = {
        {"within the cell", Vec2(0.5f, 0.5f), Vec2(1.5f, 0.25f)},
        {"onto the next cell's edge", Vec2(1.5f, 0.5f), Vec2(2.0f, 0.5f)},
        {"just short of the edge", Vec2(0.5f, 0.5f), Vec2(1.9999999f, 1.9999999f)},
        {"onto the edge below zero", Vec2(0.5f, 0.5f), Vec2(-2.0f, -0.0f)},
        {"just below zero", Vec2(0.5f, 0.5f), Vec2(-0.0000001f, 0.5f)},
        {"minus zero stays in cell 0", Vec2(0.5f, 0.5f), Vec2(-0.0f, -0.0f)},
        {"far out, large coordinates", Vec2(0.5f, 0.5f), Vec2(big * 3.0f, -big * 5.0f)},
        {"far out, to the next float", Vec2(big * 3.0f, 1.0f), Vec2(big * 3.0f + 4.0f, 1.0f)},
        {"far out, two floats on", Vec2(big * 3.0f, 1.0f), Vec2(big * 3.0f + 8.0f, 1.0f)},
        {"at the coordinate limit", Vec2(0.5f, 0.5f), Vec2(4.0e9f, -4.0e9f)},
        {"beyond the limit, still clamped", Vec2(4.0e9f, 0.5f), Vec2(8.0e9f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        World* w = World::MakeWorld(Data, Vec2(0.0f), false, 1);
        Player& squad = *w->RealPlayers()[0];
        Unit& u = SimTestAccess::AddUnit(*w, KindOf(0.25f), squad, c.From);
        SimTestAccess::AddUnit(*w, KindOf(0.25f), squad, Vec2(9.0f, 9.0f));
        for (const bool step : {false, true}) {
            if (step) {
                w->Physics().Step(0.1f);
            }
            u.SetPosition(c.From);
            u.SetPosition(c.To);
            std::vector<Unit*> here;
            w->Physics().Overlap(c.To, 0.0f, here);
            EXPECT_EQ(here, (std::vector<Unit*>{&u})) << (step ? "after a step" : "");
            if (std::abs(c.From.x - c.To.x) > 1.0f || std::abs(c.From.y - c.To.y) > 1.0f) {
                std::vector<Unit*> there;
                w->Physics().Overlap(c.From, 0.0f, there);
                EXPECT_TRUE(there.empty()) << (step ? "after a step" : "");
            }
        }
        w->DelWorld();
    }
    // The cell decides the order: a body that reaches the next cell's edge comes after the
    // bodies of the cell it left, one just short of the edge keeps its place before them.
    for (const bool cross : {false, true}) {
        SCOPED_TRACE(cross ? "onto the edge" : "short of the edge");
        World* w = World::MakeWorld(Data, Vec2(0.0f), false, 1);
        Player& squad = *w->RealPlayers()[0];
        Unit& u = SimTestAccess::AddUnit(*w, KindOf(0.25f), squad, Vec2(1.5f, 0.5f));
        Unit& other = SimTestAccess::AddUnit(*w, KindOf(0.25f), squad, Vec2(1.5f, 1.0f));
        w->Physics().Step(0.1f);
        u.SetPosition(Vec2(cross ? 2.0f : 1.9999999f, 0.5f));
        std::vector<Unit*> got;
        w->Physics().Overlap(Vec2(2.0f, 0.75f), 1.0f, got);
        EXPECT_EQ(got, cross ? (std::vector<Unit*>{&other, &u}) : (std::vector<Unit*>{&u, &other}));
        w->DelWorld();
    }
}

TEST_F(PhysicsTest, AtMost512ResultsAndRemovedBodiesAreGone) {
    for (int i = 0; i < 600; ++i) {
        Add(Vec2(static_cast<float>(i % 30) * 0.1f, static_cast<float>(i / 30) * 0.1f));
    }
    EXPECT_EQ(Query(Vec2(1.5f, 1.0f), 5.0f).size(), 512u);
    EXPECT_EQ(W->Physics().BodyCount(), 600u);
    W->DelWorld();
    EXPECT_EQ(W->Physics().BodyCount(), 0u);
}

// The order does not depend on how a query walks the index. Two clusters far apart
// leave the area too thin for the dense window; a query around one cluster walks its
// cells, a huge query lists the occupied cells: rows of the lower cluster come first.
TEST_F(PhysicsTest, OrderIsTheSameForSmallAndHugeQueries) {
    SeededRandom rnd(3);
    for (int i = 0; i < 160; ++i) {
        const Vec2 base = i % 2 == 0 ? Vec2(0.0f) : Vec2(1000.0f, 1000.0f);
        Add(base + Vec2(static_cast<float>(rnd.NextDouble()) * 5.9f,
                        static_cast<float>(rnd.NextDouble()) * 5.9f));
        if (i == 100) {
            W->Physics().Step(0.1f);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Unit*> lower = Query(Vec2(3.0f, 3.0f), 4.3f);
        const std::vector<Unit*> upper = Query(Vec2(1003.0f, 1003.0f), 4.3f);
        EXPECT_EQ(lower.size(), 80u);
        EXPECT_EQ(upper.size(), 80u);
        lower.insert(lower.end(), upper.begin(), upper.end());
        EXPECT_EQ(Query(Vec2(500.0f, 500.0f), 1.0e6f), lower);
        W->Physics().Step(0.1f);  // and the same once everything sits in the runs
    }
}

TEST_F(PhysicsTest, CappedQueriesKeepTheirOrder) {
    SeededRandom rnd(8);
    for (int i = 0; i < 1500; ++i) {
        Add(Vec2(static_cast<float>(rnd.NextDouble()) * 7.0f,
                 static_cast<float>(rnd.NextDouble()) * 7.0f));
        if (i % 500 == 499) {
            W->Physics().Step(0.1f);
        }
    }
    for (int q = 0; q < 50; ++q) {
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * 9.0f - 1.0f,
                     static_cast<float>(rnd.NextDouble()) * 9.0f - 1.0f);
        const float range = static_cast<float>(rnd.NextDouble()) * 4.0f;
        const std::vector<Unit*> got = Query(p, range);
        ASSERT_EQ(got.size(), std::min<std::size_t>(BruteForce(p, range).size(), 512u));
        std::vector<Unit*> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        for (const Unit* u : got) {
            const float reach = range + u->Radius();
            ASSERT_LE(engine::SqrMagnitude(u->Position() - p), reach * reach);
        }
        // Units move between queries, some into other cells.
        for (int m = 0; m < 20; ++m) {
            Unit& u = *W->Units()[static_cast<std::size_t>(rnd.Next(1500))];
            u.SetPosition(u.Position() + Vec2(static_cast<float>(rnd.NextDouble()) - 0.5f,
                                              static_cast<float>(rnd.NextDouble()) - 0.5f));
        }
    }
    // A small box and one far larger than the occupied area stop at the same 512th unit.
    EXPECT_EQ(Query(Vec2(3.5f, 3.5f), 5.0f), Query(Vec2(3.5f, 3.5f), 1.0e6f));
}

// Finding the nearest living enemy skips cells without enemies; it must choose what a
// walk over the full query results chooses, also when the query hits its cap.
TEST_F(PhysicsTest, NearestEnemyMatchesAWalkOverTheResults) {
    Player& enemies = SimTestAccess::AddSquad(*W, true);
    SeededRandom rnd(13);
    for (int i = 0; i < 900; ++i) {
        // Two armies facing each other, and a dense knot where both meet.
        const bool ai = i % 3 == 0;
        const float cx = i < 600 ? (ai ? 12.0f : 0.0f) : 6.0f;
        const float spread = i < 600 ? 10.0f : 2.0f;
        const Vec2 p(cx + static_cast<float>(rnd.NextDouble()) * spread,
                     static_cast<float>(rnd.NextDouble()) * spread);
        Unit& u = SimTestAccess::AddUnit(*W, KindOf(0.5f), ai ? enemies : Squad, p);
        if (rnd.Next(5) == 0) {
            u.SetHealth(-1.0f);  // corpses are never targets
        }
        if (i % 300 == 0) {
            W->Physics().Step(0.1f);
        }
    }
    int found = 0;
    for (int q = 0; q < 400; ++q) {
        const Unit& from = *W->Units()[static_cast<std::size_t>(rnd.Next(900))];
        const float range = 3.0f;
        const bool ai = from.Owner()->IsAi();
        const Unit* expected = WalkedNearest(*W, from.Position(), range, ai);
        // Both widths of the scan, where the processor has the wide one.
        for (const bool wide : {false, true}) {
            PhyHelp::UseWideScan(wide);
            const Unit* got = W->Physics().NearestOther(from.Position(), range,
                                                        ai ? PhyHelp::Computer : PhyHelp::Human);
            ASSERT_EQ(got, expected) << "query " << q << (wide ? " wide" : " four-lane");
        }
        PhyHelp::UseWideScan(true);
        found += expected != nullptr ? 1 : 0;
        // Units move and a few change sides between queries.
        Unit& u = *W->Units()[static_cast<std::size_t>(rnd.Next(900))];
        u.SetPosition(u.Position() +
                      Vec2(static_cast<float>(rnd.NextDouble()) * 3.0f - 1.5f, 0.0f));
        if (q % 40 == 0) {
            u.Rise(u.Owner()->IsAi() ? Squad : enemies);
        }
        if (q % 100 == 0) {
            W->Physics().Step(0.1f);
        }
    }
    EXPECT_GT(found, 100);
    EXPECT_LT(found, 400);
}

TEST_F(PhysicsTest, SameHistorySameOrder) {
    World* other = World::MakeWorld(Data, Vec2(0.0f), false, 1);
    Player& otherSquad = *other->RealPlayers()[0];
    SeededRandom a(21);
    SeededRandom b(21);
    for (int i = 0; i < 200; ++i) {
        const Vec2 p(static_cast<float>(a.NextDouble()) * 10.0f,
                     static_cast<float>(a.NextDouble()) * 10.0f);
        const Vec2 q(static_cast<float>(b.NextDouble()) * 10.0f,
                     static_cast<float>(b.NextDouble()) * 10.0f);
        Add(p);
        SimTestAccess::AddUnit(*other, KindOf(0.5f), otherSquad, q);
    }
    std::vector<Unit*> mine;
    std::vector<Unit*> theirs;
    W->Physics().Overlap(Vec2(5.0f), 4.0f, mine);
    other->Physics().Overlap(Vec2(5.0f), 4.0f, theirs);
    ASSERT_EQ(mine.size(), theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i]->UnitId, theirs[i]->UnitId);
    }
}

// The nearest enemy is looked for among the first MaxResults results only. A crowd of
// friends that arrived first in the enemy's own cell, or that stands in earlier rows,
// hides an enemy behind them; an enemy in an earlier cell stays visible.
TEST_F(PhysicsTest, NearestEnemyIsChosenAmongTheFirst512Results) {
    struct Case {
        const char* Name;
        int Friends;      // packed into cell (0, 0) before any enemy
        bool NearInCell;  // a living enemy at (1.0, 1.5), in cell (0, 0) after the friends
        bool FarBelow;    // a living enemy at (-0.5, -0.5), in cell (-1, -1): visited first
        bool Step;        // fold everything into the runs before asking
        int Expected;     // 0 none, 1 the near one, 2 the far one
    };
    const Case cases[] = {
        {"few friends: the near enemy", 400, true, true, false, 1},
        {"few friends, after a step", 400, true, true, true, 1},
        {"cap reached: the near enemy is cut off", 600, true, false, false, 0},
        {"cap reached, after a step", 600, true, false, true, 0},
        {"cap reached: the far enemy in an earlier cell", 600, true, true, false, 2},
        {"cap reached, far enemy, after a step", 600, true, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        World* w = World::MakeWorld(Data, Vec2(0.0f), false, 1);
        Player& friends = *w->RealPlayers()[0];
        Player& enemies = SimTestAccess::AddSquad(*w, true);
        for (int i = 0; i < c.Friends; ++i) {
            SimTestAccess::AddUnit(*w, KindOf(0.5f), friends,
                                   Vec2(0.1f + 0.07f * static_cast<float>(i % 25),
                                        0.1f + 0.07f * static_cast<float>(i / 25)));
        }
        const Unit* near = nullptr;
        const Unit* far = nullptr;
        if (c.NearInCell) {
            near = &SimTestAccess::AddUnit(*w, KindOf(0.5f), enemies, Vec2(1.0f, 1.5f));
        }
        if (c.FarBelow) {
            far = &SimTestAccess::AddUnit(*w, KindOf(0.5f), enemies, Vec2(-0.5f, -0.5f));
        }
        if (c.Step) {
            w->Physics().Step(0.1f);
        }
        const Unit* expected = c.Expected == 1 ? near : (c.Expected == 2 ? far : nullptr);
        // Both widths of the scan, where the processor has the wide one.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "wide scan" : "four-lane scan");
            PhyHelp::UseWideScan(wide);
            const Unit* got = w->Physics().NearestOther(Vec2(1.0f, 1.0f), 3.0f, PhyHelp::Human);
            EXPECT_EQ(got, expected);
            // The same as a walk over the (capped) results.
            EXPECT_EQ(got, WalkedNearest(*w, Vec2(1.0f, 1.0f), 3.0f, false));
        }
        w->DelWorld();
    }
}

// Of enemies at exactly the same distance the first in query order is the nearest:
// rows of cells from the lowest, in a cell its run (in arrival order), then the bodies
// that came since the step. Enemies around the corner of four cells, all 1 away.
TEST_F(PhysicsTest, NearestEnemyOfEqualDistancesIsTheFirstInQueryOrder) {
    const Vec2 at(2.0f, 2.0f);     // the corner of cells (0, 0), (1, 0), (0, 1) and (1, 1)
    const Vec2 below(2.0f, 1.0f);  // cell (1, 0): the lowest row
    const Vec2 left(1.0f, 2.0f);   // cell (0, 1)
    const Vec2 above(2.0f, 3.0f);  // cell (1, 1)
    const Vec2 right(3.0f, 2.0f);  // cell (1, 1)
    struct Case {
        const char* Name;
        std::vector<Vec2> Enemies;  // in the order they are added
        int Crowd;       // friends added to cell (1, 1) after `CrowdAfter` of the enemies:
        int CrowdAfter;  // they take its free slots, later arrivals go to its moved list
        bool Step;       // fold everything into the runs before asking
        int Expected;    // index into Enemies
    };
    const Case cases[] = {
        {"the lowest row first", {above, right, left, below}, 0, 0, false, 3},
        {"the lowest row first, after a step", {above, right, left, below}, 0, 0, true, 3},
        {"then the row's lower column", {above, left}, 0, 0, false, 1},
        {"then the row's lower column, after a step", {above, left}, 0, 0, true, 1},
        {"in one cell the first arrival", {above, right}, 0, 0, false, 0},
        {"in one cell the first arrival, reversed", {right, above}, 0, 0, true, 0},
        {"the run before the moved list", {right, above}, 12, 1, false, 0},
        {"the moved list in arrival order", {above, right}, 12, 0, false, 0},
        {"the moved list in arrival order, reversed", {right, above}, 12, 0, false, 0},
        {"the moved list after the lower column", {above, left}, 12, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        World* w = World::MakeWorld(Data, Vec2(0.0f), false, 1);
        Player& friends = *w->RealPlayers()[0];
        Player& enemies = SimTestAccess::AddSquad(*w, true);
        // A field of friends so that the cells lie in the window after a step.
        for (int i = 0; i < 16; ++i) {
            SimTestAccess::AddUnit(*w, KindOf(0.2f), friends,
                                   Vec2(-3.0f + static_cast<float>(i % 4) * 3.0f,
                                        -3.0f + static_cast<float>(i / 4) * 3.0f));
        }
        w->Physics().Step(0.1f);
        const auto crowd = [&] {
            for (int i = 0; i < c.Crowd; ++i) {
                SimTestAccess::AddUnit(*w, KindOf(0.2f), friends,
                                       Vec2(3.5f, 2.5f + 0.1f * static_cast<float>(i)));
            }
        };
        std::vector<const Unit*> added;
        for (const Vec2 p : c.Enemies) {
            if (static_cast<int>(added.size()) == c.CrowdAfter) {
                crowd();
            }
            added.push_back(&SimTestAccess::AddUnit(*w, KindOf(0.5f), enemies, p));
        }
        if (c.Step) {
            w->Physics().Step(0.1f);
        }
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "wide scan" : "four-lane scan");
            PhyHelp::UseWideScan(wide);
            const Unit* got = w->Physics().NearestOther(at, 3.0f, PhyHelp::Human);
            EXPECT_EQ(got, added[static_cast<std::size_t>(c.Expected)]);
            EXPECT_EQ(got, WalkedNearest(*w, at, 3.0f, false));
        }
        PhyHelp::UseWideScan(true);
        w->DelWorld();
    }
}

// The crowd sum is the walk over the query's results, bit for bit: the same positions
// added in the same order, dead units counted as met but not summed, the cap included.
TEST_F(PhysicsTest, CrowdSumIsTheWalkOverTheResults) {
    Player& enemies = SimTestAccess::AddSquad(*W, true);
    SeededRandom rnd(29);
    for (int i = 0; i < 1400; ++i) {
        // A field, and a knot dense enough to fill a small query past the cap.
        const bool knot = i >= 800;
        const float spread = knot ? 0.6f : 14.0f;
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * spread,
                     static_cast<float>(rnd.NextDouble()) * spread);
        Unit& u =
            SimTestAccess::AddUnit(*W, KindOf(0.3f + 0.4f * static_cast<float>(rnd.NextDouble())),
                                   rnd.Next(2) == 0 ? enemies : Squad, p);
        if (rnd.Next(4) == 0) {
            u.SetHealth(-1.0f);
        }
        if (i % 350 == 0) {
            W->Physics().Step(0.1f);
        }
    }
    int capped = 0;
    int outside = 0;
    for (int q = 0; q < 300; ++q) {
        const Unit& from = *W->Units()[static_cast<std::size_t>(rnd.Next(1400))];
        std::vector<Unit*> results;
        W->Physics().Overlap(from.Position(), from.Radius(), results);
        PhyHelp::Crowd walk;
        walk.Met = results.size();
        for (const Unit* u : results) {
            if (!u->IsAlive()) {
                continue;
            }
            walk.Sum += u->Position();
            ++walk.Count;
            if (u->Owner() != from.Owner()) {
                walk.OtherHuman = walk.OtherHuman || !u->Owner()->IsAi();
                walk.OtherComputer = walk.OtherComputer || u->Owner()->IsAi();
            }
        }
        // Both widths of the scan, where the processor has the wide one.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "wide scan" : "four-lane scan");
            PhyHelp::UseWideScan(wide);
            const PhyHelp::Crowd got =
                W->Physics().CrowdAround(from.Position(), from.Radius(), from.Owner());
            ASSERT_EQ(got.Met, walk.Met) << "query " << q;
            ASSERT_EQ(got.Count, walk.Count) << "query " << q;
            ASSERT_EQ(engine::BitCast<std::uint32_t>(got.Sum.x),
                      engine::BitCast<std::uint32_t>(walk.Sum.x));
            ASSERT_EQ(engine::BitCast<std::uint32_t>(got.Sum.y),
                      engine::BitCast<std::uint32_t>(walk.Sum.y));
            ASSERT_EQ(got.OtherHuman, walk.OtherHuman);
            ASSERT_EQ(got.OtherComputer, walk.OtherComputer);
        }
        PhyHelp::UseWideScan(true);
        capped += walk.Met == PhyHelp::MaxResults ? 1 : 0;
        outside += from.Position().x > 30.0f ? 1 : 0;
        // Units move between queries, some into other cells, a few far out of the dense
        // window (and back).
        Unit& u = *W->Units()[static_cast<std::size_t>(rnd.Next(1400))];
        u.SetPosition(u.Position() + Vec2(static_cast<float>(rnd.NextDouble()) - 0.5f,
                                          static_cast<float>(rnd.NextDouble()) - 0.5f));
        if (q % 5 == 0) {
            Unit& far = *W->Units()[static_cast<std::size_t>(rnd.Next(1400))];
            far.SetPosition(far.Position() + Vec2(far.Position().x > 30.0f ? -60.0f : 60.0f, 0.0f));
        }
        if (q % 60 == 0) {
            W->Physics().Step(0.1f);
        }
    }
    EXPECT_GT(capped, 10);
    EXPECT_LT(capped, 300);
    EXPECT_GT(outside, 0);
}

// The nearest-enemy search skips cells by their sides: bodies that left the dense window
// (cells in the hash table), changed sides, died or came back must all still count.
TEST_F(PhysicsTest, NearestEnemyFollowsSideChangesInAndOutsideTheWindow) {
    Player& enemies = SimTestAccess::AddSquad(*W, true);
    SeededRandom rnd(41);
    std::vector<Unit*> all;
    for (int i = 0; i < 500; ++i) {
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * 16.0f,
                     static_cast<float>(rnd.NextDouble()) * 16.0f);
        all.push_back(
            &SimTestAccess::AddUnit(*W, KindOf(0.5f), rnd.Next(2) == 0 ? enemies : Squad, p));
    }
    W->Physics().Step(0.1f);  // the window now covers the field and a margin
    int found = 0;
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        // Some bodies jump far out of the window and back, some change sides, die or
        // come back to life.
        for (int m = 0; m < 12; ++m) {
            Unit& u = *all[static_cast<std::size_t>(rnd.Next(500))];
            switch (rnd.Next(4)) {
                case 0:
                    u.SetPosition(u.Position() + Vec2(rnd.Next(2) == 0 ? 60.0f : -60.0f, 0.0f));
                    break;
                case 1:
                    u.Rise(u.Owner()->IsAi() ? Squad : enemies);
                    break;
                case 2:
                    u.SetHealth(u.IsAlive() ? -1.0f : 50.0f);
                    break;
                default:
                    u.SetPosition(Vec2(static_cast<float>(rnd.NextDouble()) * 16.0f,
                                       static_cast<float>(rnd.NextDouble()) * 16.0f));
                    break;
            }
        }
        if (round % 10 == 9) {
            W->Physics().Step(0.1f);
        }
        for (int q = 0; q < 20; ++q) {
            const Unit& from = *all[static_cast<std::size_t>(rnd.Next(500))];
            const bool ai = from.Owner()->IsAi();
            const float range = 1.0f + 3.0f * static_cast<float>(rnd.NextDouble());
            const Unit* expected = WalkedNearest(*W, from.Position(), range, ai);
            for (const bool wide : {false, true}) {
                PhyHelp::UseWideScan(wide);
                ASSERT_EQ(W->Physics().NearestOther(from.Position(), range,
                                                    ai ? PhyHelp::Computer : PhyHelp::Human),
                          expected)
                    << "round " << round << " query " << q << (wide ? " wide" : " four-lane");
            }
            PhyHelp::UseWideScan(true);
            found += expected != nullptr ? 1 : 0;
            ++checked;
        }
    }
    EXPECT_GT(found, checked / 4);
}

// A cell's order is its run, then the bodies that came since the step in the order they
// came, whether they took free slots of the run or went past them; a body that leaves
// drops out and the others keep their places, before and after the next step.
TEST_F(PhysicsTest, ArrivalsFollowTheCellInTheOrderTheyCame) {
    std::vector<Unit*> stay;
    for (int i = 0; i < 4; ++i) {
        stay.push_back(&Add(Vec2(0.2f + 0.4f * static_cast<float>(i), 0.5f)));
    }
    std::vector<Unit*> comers;
    for (int i = 0; i < 7; ++i) {
        comers.push_back(&Add(Vec2(10.0f + 3.0f * static_cast<float>(i), 10.0f)));
    }
    W->Physics().Step(0.1f);
    const Vec2 cell(1.0f, 1.0f);  // the cell [0, 2) x [0, 2)
    ASSERT_EQ(Query(cell, 0.5f), stay);
    std::vector<Unit*> expected = stay;
    for (Unit* u : comers) {
        u->SetPosition(Vec2(1.5f, 1.5f));
        expected.push_back(u);
        ASSERT_EQ(Query(cell, 0.5f), expected);
    }
    stay[1]->SetPosition(Vec2(30.0f, 30.0f));
    comers[2]->SetPosition(Vec2(31.0f, 30.0f));
    std::erase(expected, stay[1]);
    std::erase(expected, comers[2]);
    EXPECT_EQ(Query(cell, 0.5f), expected);
    W->Physics().Step(0.1f);
    EXPECT_EQ(Query(cell, 0.5f), expected);
    comers[2]->SetPosition(Vec2(0.9f, 0.9f));
    expected.push_back(comers[2]);
    EXPECT_EQ(Query(cell, 0.5f), expected);
}

// NarrowToCap finds the radius that halving with Overlap finds: for crowds that do and
// do not reach the cap, with bodies in the runs and in the moved lists.
TEST_F(PhysicsTest, NarrowToCapIsTheHalvingOverOverlap) {
    SeededRandom rnd(29);
    for (int i = 0; i < 900; ++i) {
        Add(Vec2(static_cast<float>(rnd.NextDouble()) * 24.0f - 12.0f,
                 static_cast<float>(rnd.NextDouble()) * 24.0f - 12.0f),
            0.3f + 0.4f * static_cast<float>(rnd.NextDouble()));
    }
    const auto halving = [&](Vec2 p, float range) {
        float lo = 0.0f;
        float hi = range;
        for (int i = 0; i < 12; ++i) {
            const float mid = 0.5f * (lo + hi);
            if (Query(p, mid).size() < PhyHelp::MaxResults) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    int narrowed = 0;
    for (int q = 0; q < 60; ++q) {
        if (q % 20 == 10) {
            W->Physics().Step(0.1f);
        }
        for (int m = 0; m < 40; ++m) {
            Unit& u = *W->Units()[static_cast<std::size_t>(rnd.Next(900))];
            u.SetPosition(u.Position() + Vec2(static_cast<float>(rnd.NextDouble()) * 4.0f - 2.0f,
                                              static_cast<float>(rnd.NextDouble()) * 4.0f - 2.0f));
        }
        const Vec2 p(static_cast<float>(rnd.NextDouble()) * 16.0f - 8.0f,
                     static_cast<float>(rnd.NextDouble()) * 16.0f - 8.0f);
        const float range = 4.0f + static_cast<float>(rnd.NextDouble()) * 14.0f;
        const float expected = halving(p, range);
        narrowed += expected < range * 0.999f ? 1 : 0;
        ASSERT_EQ(engine::BitCast<std::uint32_t>(W->Physics().NarrowToCap(p, range, 12)),
                  engine::BitCast<std::uint32_t>(expected))
            << "query " << q;
    }
    EXPECT_GT(narrowed, 10);  // the cap was reached often enough to mean something
}

// The order of a query's results is each cell's bodies in the order they came into it,
// cells row by row, whatever the steps did in between: a step that tidies the runs in
// place and one that lays them out anew give the same order. A model keeps each cell's
// arrival list; bodies drift (most stay in their cell, some cross into the next, a few
// jump far), die and come back, and the index steps at uneven times. For a while many
// bodies jump at every round (no step can then keep the layout, and the layouts grow
// lean), then the drift goes on.
TEST_F(PhysicsTest, OrderIsTheArrivalOrderAcrossSteps) {
    SeededRandom rnd(41);
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<Unit*>> cells;  // (y, x)
    const auto cellOf = [](Vec2 p) {
        return std::pair{static_cast<std::int32_t>(std::floor(p.y * 0.5f)),
                         static_cast<std::int32_t>(std::floor(p.x * 0.5f))};
    };
    const auto random = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rnd.NextDouble());
    };
    std::vector<Unit*> units;
    for (int i = 0; i < 300; ++i) {
        Unit& u = Add(Vec2(random(-15.0f, 15.0f), random(-15.0f, 15.0f)), random(0.3f, 0.7f));
        cells[cellOf(u.Position())].push_back(&u);
        units.push_back(&u);
    }
    const auto expected = [&](Vec2 p, float range) {
        std::vector<Unit*> out;
        for (const auto& [cell, list] : cells) {
            for (Unit* u : list) {
                const Vec2 d = u->Position() - p;
                const float reach = range + u->Radius();
                if (d.x * d.x + d.y * d.y <= reach * reach) {
                    out.push_back(u);
                }
            }
        }
        return out;
    };
    int steps = 0;
    for (int round = 0; round < 300; ++round) {
        const bool storm = round >= 100 && round < 160;
        for (int m = 0; m < (storm ? 150 : 25); ++m) {
            Unit& u = *units[static_cast<std::size_t>(rnd.Next(300))];
            const bool jump = rnd.Next(storm ? 2 : 20) == 0;
            const Vec2 to = jump ? Vec2(random(-15.0f, 15.0f), random(-15.0f, 15.0f))
                                 : u.Position() + Vec2(random(-0.4f, 0.4f), random(-0.4f, 0.4f));
            const auto from = cellOf(u.Position());
            u.SetPosition(to);
            if (cellOf(to) != from) {
                std::erase(cells[from], &u);
                cells[cellOf(to)].push_back(&u);
            }
            if (rnd.Next(10) == 0) {
                SimTestAccess::TakeDamage(u, *W, u.IsAlive() ? 1000.0f : -2000.0f, nullptr);
            }
        }
        if (rnd.Next(3) != 0) {
            W->Physics().Step(0.1f);
            ++steps;
        }
        for (int q = 0; q < 4; ++q) {
            const Vec2 p(random(-16.0f, 16.0f), random(-16.0f, 16.0f));
            const float range = random(0.0f, 6.0f);
            ASSERT_EQ(Query(p, range), expected(p, range)) << "round " << round << " query " << q;
        }
    }
    EXPECT_GT(steps, 150);
}
