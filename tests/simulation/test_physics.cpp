#include <gtest/gtest.h>

#include <algorithm>

#include "SimTestAccess.h"

using namespace sim;

namespace {

struct PhysicsTest : SimFixtureBase, ::testing::Test {
    GameData Data = [] {
        GameData d = StillData();
        d.StartUnitCount = 0;
        return d;
    }();
    World* W = World::MakeWorld(Data, Vec2(0.0f), false, 1);
    Player& Squad = *W->RealPlayers()[0];

    Unit& Add(Vec2 p, float radius = 0.5f) {
        return SimTestAccess::AddUnit(*W, Kind(1, {0.5f, 0.5f}, radius), Squad, p);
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

TEST_F(PhysicsTest, AtMost512ResultsAndRemovedBodiesAreGone) {
    for (int i = 0; i < 600; ++i) {
        Add(Vec2(static_cast<float>(i % 30) * 0.1f, static_cast<float>(i / 30) * 0.1f));
    }
    EXPECT_EQ(Query(Vec2(1.5f, 1.0f), 5.0f).size(), 512u);
    EXPECT_EQ(W->Physics().BodyCount(), 600u);
    W->DelWorld();
    EXPECT_EQ(W->Physics().BodyCount(), 0u);
}

// The order does not depend on how a query walks the index: a query box of a few
// cells and one far larger than the occupied area visit the cells alike. (Cells are 2
// units wide; the units fill 3 x 3 cells.)
TEST_F(PhysicsTest, OrderIsTheSameForSmallAndHugeQueries) {
    SeededRandom rnd(3);
    for (int i = 0; i < 80; ++i) {
        Add(Vec2(static_cast<float>(rnd.NextDouble()) * 5.9f,
                 static_cast<float>(rnd.NextDouble()) * 5.9f));
    }
    const std::vector<Unit*> small = Query(Vec2(3.0f, 3.0f), 4.3f);
    const std::vector<Unit*> huge = Query(Vec2(3.0f, 3.0f), 1.0e6f);
    EXPECT_EQ(small.size(), 80u);
    EXPECT_EQ(small, huge);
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
        SimTestAccess::AddUnit(*other, Kind(1, {0.5f, 0.5f}), otherSquad, q);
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
