// Counts every heap allocation of the process, to show that a tick in which no unit
// is spawned and no squad changes size allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <algorithm>

#include "SimTestAccess.h"
#include "engine/core/Log.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "support/CountingAllocator.h"

using namespace sim;

namespace {

// Everything a tick could change the size of, and the newest unit id (a spawn makes a
// newer one).
std::vector<std::size_t> Shape(const World& w) {
    std::uint32_t newest = 0;
    for (const auto& u : w.Units()) {
        newest = std::max(newest, u->UnitId);
    }
    std::vector<std::size_t> s{w.Units().size(), w.Players().size(), newest};
    for (const auto& p : w.Players()) {
        s.push_back(p->Units.size());
    }
    return s;
}

}  // namespace

// A bot battle from the usual start, and one that starts with a large squad.
class TickAllocations : public ::testing::TestWithParam<int> {};

TEST_P(TickAllocations, QuietTicksAllocateNothing) {
    if (!THRONG_COUNTING_ALLOCATOR) {
        GTEST_SKIP() << "no counting allocator in sanitized builds";
    }
    UnitPosition::WaitReady();
    GameData data = LoadGameData(engine::GameDataPath());
    data.StartUnitCount = GetParam();
    engine::HeadlessEngine eng;
    World* w = World::MakeWorld(data, Vec2(0.0f), false, 1);
    std::vector<PlayerInput> input(1);
    GameFrame frame;
    frame.Units.reserve(PhyHelp::MaxResults);
    int quiet = 0;
    int busy = 0;
    std::uint64_t quietAllocations = 0;
    const int ticks = 2500;
    for (int tick = 0; tick < ticks; ++tick) {
        const Player& human = *w->RealPlayers()[0];
        input[0] = BotInput(*w, human);
        w->SetInput(input, BotCameraRect(human.AveragePosition, input[0].ViewRange()));
        if (human.Units.empty()) {
            w->StartAgain();
            w->Stop();  // ticked by hand below
        }
        const std::vector<std::size_t> before = Shape(*w);
        const std::size_t layouts = UnitPosition::CacheSize();
        const auto a0 = CountingAllocator::Count();
        w->WUpdate(1.0f / 60.0f);
        w->GetFrame(frame);
        const auto allocated = CountingAllocator::Count() - a0;
        if (Shape(*w) == before && UnitPosition::CacheSize() == layouts) {
            ++quiet;
            quietAllocations += allocated;
        } else {
            ++busy;
        }
    }
    std::cout << "quiet ticks " << quiet << " with " << quietAllocations
              << " allocations; other ticks " << busy << "\n";
    EXPECT_GT(quiet, ticks / 2);
    EXPECT_EQ(quietAllocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(StartSquads, TickAllocations, ::testing::Values(5, 150));

TEST(CountingAllocatorTest, SeesAnAllocation) {
    if (!THRONG_COUNTING_ALLOCATOR) {
        GTEST_SKIP() << "no counting allocator in sanitized builds";
    }
    const auto before = CountingAllocator::Count();
    auto p = std::make_unique<std::vector<int>>(100);
    EXPECT_GT(CountingAllocator::Count(), before);
    EXPECT_EQ(p->size(), 100u);
}

// Memory running out at each allocation of MakeWorld in turn: either the error
// reaches the caller and no world is left in the scene, or (once the failure comes
// after the set-up) the world is whole. A failure inside the set-up is logged.
TEST(WorldSetUp, AFailedSetUpLeavesNoHalfMadeWorld) {
    if (!THRONG_COUNTING_ALLOCATOR) {
        GTEST_SKIP() << "no counting allocator in sanitized builds";
    }
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    engine::HeadlessEngine eng;
    engine::LogCapture captured;
    int failures = 0;
    for (std::uint64_t k = 1; k < 100000; ++k) {
        World* w = nullptr;
        bool failed = false;
        CountingAllocator::FailAfter(k);
        try {
            w = World::MakeWorld(data, Vec2(0.0f), false, 2);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        CountingAllocator::FailAfter(0);
        if (!failed) {
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(w->RealPlayers().size(), 2u) << k;
            for (const Player* squad : w->RealPlayers()) {
                EXPECT_EQ(squad->Units.size(), static_cast<std::size_t>(data.StartUnitCount));
            }
            EXPECT_NE(w->RandomPosition, nullptr);
            break;
        }
        ++failures;
        eng.Step(1);  // destroyed objects are freed at the end of the frame
        ASSERT_EQ(eng.GetScene().Find("World"), nullptr) << "allocation " << k;
    }
    EXPECT_GT(failures, 20);
    EXPECT_TRUE(captured.ContainsSubstring("World set-up error: std::bad_alloc"));
}
