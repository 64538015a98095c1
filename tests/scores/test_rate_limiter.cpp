/*
 * Checks token-bucket limiting at two levels: a table of timed attempts against one bucket, then
 * the per-address limiter. Both take the current time as an argument, so the tests pass made-up
 * times and never sleep. A bucket carries its state from step to step, so the order of the steps
 * within a case matters.
 */
#include <gtest/gtest.h>

#include "RateLimiter.h"
#include "common/TokenBucket.h"

using ratelimit::TokenBucket;
using scores_server::RateLimiter;
using namespace std::chrono_literals;

namespace {

// The bucket both servers limit with: starts full, refills at its rate up to the burst.
TEST(TokenBucket, TakesTheBurstThenRefillsAtTheRate) {
    struct Step {
        // An offset from the bucket's creation time, not from the previous step.
        std::chrono::milliseconds At;
        int Takes;    // attempts at this time
        int Granted;  // of which succeed
        bool FullAfter;
    };
    struct Case {
        const char* What;
        double Rate, Burst;
        std::vector<Step> Steps;
    };
    // At rate 2 and burst 3, one take leaves 2 tokens: 499 ms later the bucket holds 2.998 and is
    // not full, at 500 ms it is. In the earlier-time case, a clock moved back to 0 ms would
    // wrongly grant the take at 1999 ms.
    const std::vector<Case> cases = {
        {"burst then empty", 2.0, 3.0, {{0ms, 5, 3, false}}},
        {"half a second brings one back", 2.0, 3.0, {{0ms, 3, 3, false}, {500ms, 2, 1, false}}},
        {"refill stops at the burst", 2.0, 3.0, {{0ms, 3, 3, false}, {60000ms, 5, 3, false}}},
        {"full again after a quiet spell",
         2.0,
         3.0,
         {{0ms, 1, 1, false}, {499ms, 0, 0, false}, {500ms, 0, 0, true}}},
        {"an earlier time is no time",
         1.0,
         1.0,
         {{1000ms, 1, 1, false}, {0ms, 1, 0, false}, {1999ms, 1, 0, false}, {2000ms, 1, 1, false}}},
        {"fractional rate",
         0.5,
         1.0,
         {{0ms, 1, 1, false}, {1000ms, 1, 0, false}, {2000ms, 1, 1, false}}},
    };
    for (const Case& c : cases) {
        const auto t0 = ratelimit::Clock::time_point{} + 1000s;
        TokenBucket bucket(c.Rate, c.Burst, t0);
        EXPECT_TRUE(bucket.IsFull(t0)) << c.What;
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            const Step& s = c.Steps[i];
            int granted = 0;
            for (int k = 0; k < s.Takes; ++k) {
                granted += bucket.Take(t0 + s.At) ? 1 : 0;
            }
            EXPECT_EQ(granted, s.Granted) << c.What << ", step " << i;
            EXPECT_EQ(bucket.IsFull(t0 + s.At), s.FullAfter) << c.What << ", step " << i;
        }
    }
}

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

    // At one request per second, the single take leaves each of the 100 buckets full again after a
    // second.
    RateLimiter limiter(1);
    for (int i = 0; i < 100; ++i) {
        limiter.Allow("10.0.1." + std::to_string(i), t0);
    }
    EXPECT_EQ(limiter.TrackedAddresses(), 100u);
    // By 30 s the old buckets are full, so dropping them loses nothing; only the new address
    // remains.
    EXPECT_TRUE(limiter.Allow("10.0.2.1", t0 + 30s));
    EXPECT_EQ(limiter.TrackedAddresses(), 1u);
}

}  // namespace
