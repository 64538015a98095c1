// Repeated error lines held to a few a window, with the count of the held-back ones.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LogLimiter.h"

using scores_server::LogLimiter;
using namespace std::chrono_literals;

TEST(LogLimiter, AFewLinesAWindowPerKindAndTheRestCounted) {
    LogLimiter limiter(3, 10s);
    const auto t0 = LogLimiter::Clock::time_point{} + 1000s;
    std::uint64_t suppressed = 99;
    int written = 0;
    for (int i = 0; i < 100; ++i) {
        if (limiter.Allow("POST /score 503", suppressed, t0 + i * 10ms)) {
            EXPECT_EQ(suppressed, 0u);
            ++written;
        }
    }
    EXPECT_EQ(written, 3);
    // Another kind has its own lines.
    EXPECT_TRUE(limiter.Allow("Storage error", suppressed, t0 + 1s));
    // The next window's first line tells how many were held back.
    ASSERT_TRUE(limiter.Allow("POST /score 503", suppressed, t0 + 10s));
    EXPECT_EQ(suppressed, 97u);
    ASSERT_TRUE(limiter.Allow("POST /score 503", suppressed, t0 + 10s));
    EXPECT_EQ(suppressed, 0u);
}

TEST(LogLimiter, FlushReportsWhatWasHeldBackOnceItsWindowHasPassed) {
    LogLimiter limiter(1, 10s);
    const auto t0 = LogLimiter::Clock::time_point{} + 1000s;
    std::uint64_t suppressed = 0;
    for (int i = 0; i < 5; ++i) {
        limiter.Allow("a", suppressed, t0);
    }
    limiter.Allow("b", suppressed, t0);  // nothing held back
    std::map<std::string, std::uint64_t> reported;
    const auto report = [&](const std::string& kind, std::uint64_t n) { reported[kind] += n; };
    limiter.Flush(report, t0 + 5s);
    EXPECT_TRUE(reported.empty());  // the window is still open
    limiter.Flush(report, t0 + 10s);
    EXPECT_EQ(reported, (std::map<std::string, std::uint64_t>{{"a", 4}}));
    // Reported once; the kind starts afresh.
    limiter.Flush(report, t0 + 30s);
    EXPECT_EQ(reported.at("a"), 4u);
    EXPECT_TRUE(limiter.Allow("a", suppressed, t0 + 31s));
    EXPECT_EQ(suppressed, 0u);
}
