#include <gtest/gtest.h>

#include "RateLimiter.h"

using scores_server::RateLimiter;
using namespace std::chrono_literals;

namespace {

TEST(RateLimiter, ASecondsWorthAtOnceThenTheRate) {
    RateLimiter limiter(5);
    const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limiter.Allow("10.0.0.1", t0)) << i;
    }
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0));
    // Another address has its own bucket.
    EXPECT_TRUE(limiter.Allow("10.0.0.2", t0));
    // 200 ms bring one request back, not more.
    EXPECT_TRUE(limiter.Allow("10.0.0.1", t0 + 200ms));
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0 + 200ms));
    // A long pause refills to a second's worth, no more.
    const auto later = t0 + 60s;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limiter.Allow("10.0.0.1", later)) << i;
    }
    EXPECT_FALSE(limiter.Allow("10.0.0.1", later));
}

TEST(RateLimiter, ZeroIsNoLimitAndIdleAddressesAreForgotten) {
    RateLimiter off(0);
    const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(off.Allow("10.0.0.1", t0));
    }
    EXPECT_EQ(off.TrackedAddresses(), 0u);

    RateLimiter limiter(1);
    for (int i = 0; i < 100; ++i) {
        limiter.Allow("10.0.1." + std::to_string(i), t0);
    }
    EXPECT_EQ(limiter.TrackedAddresses(), 100u);
    EXPECT_TRUE(limiter.Allow("10.0.2.1", t0 + 30s));
    EXPECT_EQ(limiter.TrackedAddresses(), 1u);
}

}  // namespace
