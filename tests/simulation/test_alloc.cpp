// Counts every heap allocation of the process, to show that a tick in which no unit
// is spawned and no squad changes size allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <algorithm>

#include "SimTestAccess.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// AddressSanitizer brings its own allocator and checks; the counting one stays out of
// sanitized builds, where the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define THRONG_COUNTING_ALLOCATOR 0
#else
#define THRONG_COUNTING_ALLOCATOR 1
#endif

#if THRONG_COUNTING_ALLOCATOR
namespace {
void* Allocate(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* AllocateAligned(std::size_t n, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#endif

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
    GameData data = LoadGameData(GameDataPath());
    data.StartUnitCount = GetParam();
    engine::HeadlessEngine eng;
    World* w = World::MakeWorld(data, Vec2(0.0f), false, 1);
    std::vector<PlayerInput> input(1);
    GameFrame frame;
    frame.Units.reserve(PhyHelp::MaxResults);
    int quiet = 0;
    int busy = 0;
    long quietAllocations = 0;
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
        const long a0 = g_allocations.load();
        w->WUpdate(1.0f / 60.0f);
        w->GetFrame(frame);
        const long allocated = g_allocations.load() - a0;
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
    EXPECT_EQ(quietAllocations, 0);
}

INSTANTIATE_TEST_SUITE_P(StartSquads, TickAllocations, ::testing::Values(5, 150));
