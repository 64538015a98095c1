#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "SimTestAccess.h"
#include "simulation/SeededRandom.h"
#include "simulation/UnitPosition.h"

using namespace sim;

namespace {

// Compares floats exactly, without a tolerance. A size mismatch leaves this helper before the loop
// can index past the shorter list, but the calling test goes on.
void ExpectSameLayout(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << "entry " << i;
        EXPECT_EQ(a[i].y, b[i].y) << "entry " << i;
    }
}

}  // namespace

TEST(UnitPosition, CandidateTableOrder) {
    UnitPosition::WaitReady();
    const auto table = UnitPosition::Candidates();
    // 513 x 513 points: from -32 to 32 in steps of 0.125 on both axes.
    ASSERT_EQ(table.size(), 263169u);
    // Points at the same distance are ordered by x, then by y. The search depends on this order,
    // so another tie rule would give other layouts.
    const Vec2 first[] = {{0, 0}, {-0.125f, 0}, {0, -0.125f}, {0, 0.125f}, {0.125f, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table[static_cast<std::size_t>(i)], first[i]) << i;
    }
    EXPECT_EQ(table.back(), Vec2(32.0f, 32.0f));
    for (std::size_t i = 1; i < table.size(); ++i) {
        ASSERT_LE(engine::Magnitude(table[i - 1]), engine::Magnitude(table[i]));
    }
}

TEST(UnitPosition, SmallLayouts) {
    UnitPosition::WaitReady();
    ExpectSameLayout(*UnitPosition::GetPositions(std::vector<float>{0.5f}), {{0, 0}});
    // The first unit takes (0, 0), the second the first point at distance 1, which is (-1, 0).
    // Subtracting the mean (-0.5, 0) gives the two positions here.
    ExpectSameLayout(*UnitPosition::GetPositions(std::vector<float>{0.5f, 0.5f}),
                     {{0.5f, 0.0f}, {-0.5f, 0.0f}});
}

TEST(UnitPosition, ZerosUntilTheTableIsReadyThenCached) {
    SimTestAccess::ResetLayouts();
    const std::vector<float> radii{0.5f, 0.5f, 0.5f};
    const auto early = UnitPosition::GetPositions(radii);
    ExpectSameLayout(*early, {{0, 0}, {0, 0}, {0, 0}});
    // The zeros must not enter the cache, or later calls with these radii would keep getting them.
    EXPECT_EQ(UnitPosition::CacheSize(), 0u);
    UnitPosition::WaitReady();
    const auto late = UnitPosition::GetPositions(radii);
    EXPECT_NE(late->at(1), Vec2(0.0f, 0.0f));
    EXPECT_EQ(UnitPosition::CacheSize(), 1u);
    // Equal keys (within 0.1) with the same hash hand out the very same array.
    EXPECT_EQ(UnitPosition::GetPositions(std::vector<float>{0.5f, 0.5f, 0.5f}).get(), late.get());
    EXPECT_EQ(UnitPosition::GetPositions(std::vector<float>{0.48f, 0.49f, 0.5f}).get(), late.get());
    EXPECT_EQ(UnitPosition::CacheSize(), 1u);
    // Equal within the tolerance but hashed apart (byte 13 for 0.52): a second entry.
    const auto other = UnitPosition::GetPositions(std::vector<float>{0.52f, 0.5f, 0.5f});
    EXPECT_NE(other.get(), late.get());
    EXPECT_EQ(UnitPosition::CacheSize(), 2u);
}

TEST(UnitPosition, FastSearchEqualsStraightforwardSearch) {
    UnitPosition::WaitReady();
    SeededRandom rnd(5);
    const float kinds[] = {0.7f, 0.6f, 0.5f, 0.45f, 0.3f, 1.2f};
    for (int trial = 0; trial < 8; ++trial) {
        // Two trials with a full 60 units, then random sizes.
        const std::size_t n = trial < 2 ? 60 : static_cast<std::size_t>(rnd.Next(1, 60));
        std::vector<float> radii(n);
        for (float& r : radii) {
            // Even trials draw from six fixed radii and so repeat many, odd ones spread over 0.2
            // to 1.2.
            r = trial % 2 == 0 ? kinds[rnd.Next(6)] : 0.2f + static_cast<float>(rnd.NextDouble());
        }
        if (trial % 4 == 0) {
            std::sort(radii.begin(), radii.end(), std::greater<float>());
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        ExpectSameLayout(UnitPosition::ComputeLayout(radii),
                         UnitPosition::ComputeLayoutReference(radii));
    }
}

// The fast search keeps its map of taken candidates between searches; what one search
// marked must never block a point for a later one, also once the map's stamps have
// wrapped around. A large squad (which marks a wide area), 255 squads of one to three
// units (which mark only the middle), the large squad again, and so on: each search
// checked against the straightforward search.
TEST(UnitPosition, ManySearchesInARowEqualTheStraightforwardSearch) {
    UnitPosition::WaitReady();
    SeededRandom rnd(11);
    const float kinds[] = {0.7f, 0.6f, 0.5f, 0.45f, 0.3f, 1.2f};
    std::vector<float> large(50);
    for (float& r : large) {
        r = kinds[rnd.Next(6)];
    }
    for (int search = 0; search <= 3 * 256; ++search) {
        std::vector<float> radii = large;
        if (search % 256 != 0) {
            radii.resize(static_cast<std::size_t>(rnd.Next(1, 4)));
        }
        SCOPED_TRACE("search " + std::to_string(search));
        ExpectSameLayout(UnitPosition::ComputeLayout(radii),
                         UnitPosition::ComputeLayoutReference(radii));
        if (HasFailure()) {
            return;
        }
    }
}

TEST(UnitPosition, UnitsThatDoNotFitKeepTheLastCandidate) {
    UnitPosition::WaitReady();
    // Centres must be 40 apart but the table ends at 32 on each axis. Around the unit at the
    // origin only the four corners are far enough away, with room for one each, so at most five of
    // the ten fit.
    const std::vector<float> radii(10, 20.0f);
    const auto fast = UnitPosition::ComputeLayout(radii);
    ExpectSameLayout(fast, UnitPosition::ComputeLayoutReference(radii));
    // Some of them could not be placed and share the last table point.
    const auto shared = std::count(fast.begin(), fast.end(), fast.back());
    EXPECT_GE(shared, 3);
}

TEST(UnitPosition, LayoutsDoNotOverlapAndAverageToZero) {
    UnitPosition::WaitReady();
    std::vector<float> radii;
    for (int i = 0; i < 300; ++i) {
        // Largest first: 40 units of 0.7, 110 of 0.5 and 150 of 0.45.
        radii.push_back(i < 40 ? 0.7f : (i < 150 ? 0.5f : 0.45f));
    }
    const auto poses = UnitPosition::ComputeLayout(radii);
    Vec2 sum(0.0f);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        sum += poses[i];
        for (std::size_t j = 0; j < i; ++j) {
            // Touching is allowed; the shift by the mean may round a touch a hair closer.
            const float gap = engine::Magnitude(poses[i] - poses[j]) - radii[i] - radii[j];
            ASSERT_GT(gap, -1e-4f) << i << " and " << j;
        }
    }
    EXPECT_LT(engine::Magnitude(sum / 300.0f), 1e-3f);
}

TEST(FloatArrComparer, EqualityAndHash) {
    const FloatArrComparer c;
    // The tolerance holds per element: 0.05 apart is equal, 0.15 below is not.
    EXPECT_TRUE(c.Equals(std::vector<float>{0.5f, 0.5f}, std::vector<float>{0.55f, 0.45f}));
    EXPECT_FALSE(c.Equals(std::vector<float>{0.5f}, std::vector<float>{0.5f, 0.5f}));
    EXPECT_FALSE(c.Equals(std::vector<float>{0.5f}, std::vector<float>{0.65f}));
    // The expected bytes fit the value times 25.5 with the fraction dropped: 0.5 gives 12.75, so
    // 12, and 10 gives exactly 255. A negative value ends at 0 instead of wrapping round.
    EXPECT_EQ(FloatArrComparer::HashByte(0.5f), 12);
    EXPECT_EQ(FloatArrComparer::HashByte(10.0f), 255);
    EXPECT_EQ(FloatArrComparer::HashByte(-1.0f), 0);
    EXPECT_EQ(FloatArrComparer::HashByte(20.0f), 254);  // 510: the low 8 bits
    // CRC-32 (IEEE) of the single byte 0x0C.
    EXPECT_EQ(static_cast<std::uint32_t>(c.GetHashCode(std::vector<float>{0.5f})), 0xDBB4A3A6u);
}
