/*
 * Checks the simulation's small value types and its random generator without building a world. The
 * record tests set fields by hand and compare derived results such as power and liveness. The
 * generator tests pin a known sequence, the bounds of each kind of draw, and that equal seeds give
 * equal sequences. A draw changes the generator's state, so the order of the calls is part of what
 * is pinned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SimTestAccess.h"
#include "simulation/Records.h"
#include "simulation/SeededRandom.h"

using namespace sim;

TEST(Records, PrototypePower) {
    struct Case {
        UnitTargetType Type;
        float Range;
        std::vector<float> Delay;
        float Power;
    };
    const Case cases[] = {
        {UnitTargetType::Multiple, 0.1f, {0.5f, 1.0f}, 60.0f},  // area blows, whatever the range
        {UnitTargetType::Multiple, 5.0f, {0.5f, 1.0f}, 60.0f},
        {UnitTargetType::Single, 0.6f, {2.0f}, 15.0f},  // reaches beyond its radius
        {UnitTargetType::Single, 0.5f, {2.0f}, 5.0f},   // range equal to the radius
    };
    for (const Case& c : cases) {
        // Each case builds its own prototype, because GetPower does not follow a delay changed
        // after an earlier call. In the single-target rows 10 / 2.0 gives 5, and a range of 0.6
        // against the radius of 0.5 triples it to 15.
        UnitPrototype p = Kind(1, c.Delay);
        p.TargetType = c.Type;
        p.AttackRange = c.Range;
        p.AttackPower = 10.0f;
        p.UnitRadius = 0.5f;
        EXPECT_FLOAT_EQ(p.GetPower(), c.Power);
    }
}

TEST(Records, PrototypePowerKeepsTheFirstLargestPhase) {
    UnitPrototype p = Kind(1, {2.0f});
    EXPECT_FLOAT_EQ(p.GetPower(), 5.0f);
    p.AttackDelay = {0.5f};
    EXPECT_FLOAT_EQ(p.GetPower(), 5.0f);
}

TEST(Records, PrototypePowerFailsOnEmptyCycle) {
    UnitPrototype p = Kind(1, {});
    EXPECT_THROW(p.GetPower(), std::runtime_error);
}

TEST(Records, CamRectBounds) {
    const CamRect all = CamRect::Max();
    EXPECT_EQ(all.MinX, -std::numeric_limits<float>::max());
    EXPECT_EQ(all.MaxY, std::numeric_limits<float>::max());
    const CamRect none = CamRect::Min();
    // An empty rectangle is inverted: its minimum lies above its maximum on both axes.
    EXPECT_GT(none.MinX, none.MaxX);
    EXPECT_GT(none.MinY, none.MaxY);
}

TEST(Records, FrameAndUnitDataDefaults) {
    const GameFrame f;
    EXPECT_EQ(f.UnitRange, 10.0f);
    EXPECT_EQ(f.TutorialScene, -1);
    EXPECT_FALSE(f.GameFinished);
    EXPECT_TRUE(f.Units.empty());
    UnitData d;
    d.Health = 0.0f;
    EXPECT_FALSE(d.IsAlive());
    d.Health = 1.05f;
    EXPECT_TRUE(d.IsAlive());
    const PlayerInput none;
    EXPECT_EQ(none.Input(), Vec2(0.0f, 0.0f));
    EXPECT_EQ(none.ViewRange(), 0.0f);
}

// The generator is part of what two devices must share; these values come from the
// documented algorithm worked out independently.
TEST(SeededRandom, SequenceOfSeed123) {
    SeededRandom r;
    EXPECT_EQ(r.Next(), 1517178345);
    EXPECT_EQ(r.Next(10), 9);
    EXPECT_EQ(r.Next(3, 12), 10);
    EXPECT_DOUBLE_EQ(r.NextDouble(), 0.6867983370471809);
}

TEST(SeededRandom, RangesHold) {
    SeededRandom r(99);
    for (int i = 0; i < 20000; ++i) {
        const int a = r.Next();
        EXPECT_GE(a, 0);
        EXPECT_LT(a, 0x7FFFFFFF);
        const int b = r.Next(7);
        EXPECT_GE(b, 0);
        EXPECT_LT(b, 7);
        const int c = r.Next(3, 12);
        EXPECT_GE(c, 3);
        EXPECT_LT(c, 12);
        const double d = r.NextDouble();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
    }
    // An empty range gives its lower bound, while a negative or inverted one throws.
    EXPECT_EQ(r.Next(0), 0);
    EXPECT_EQ(r.Next(5, 5), 5);
    EXPECT_THROW(r.Next(-1), std::invalid_argument);
    EXPECT_THROW(r.Next(4, 3), std::invalid_argument);
}

TEST(SeededRandom, SameSeedSameSequence) {
    SeededRandom a(123);
    SeededRandom b(123);
    SeededRandom c(124);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const int x = a.Next();
        EXPECT_EQ(x, b.Next());
        // Once the flag is set, || skips c.Next() and c stops advancing. One differing draw is
        // enough, so a chance match between the two seeds does not fail the test.
        differs = differs || x != c.Next();
    }
    EXPECT_TRUE(differs);
}
