#pragma once

// A token bucket: `rate` tokens a second up to `burst`, starting full; each event
// takes one. Both servers limit their callers with it, each keeping its own table of
// buckets per source address. Not thread-safe: the table that holds it locks.

#include <chrono>

namespace ratelimit {

using Clock = std::chrono::steady_clock;

class TokenBucket {
public:
    TokenBucket() = default;
    TokenBucket(double rate, double burst, Clock::time_point now)
        : _rate(rate), _burst(burst), _tokens(burst), _last(now) {}

    // Takes one token; false when none is left. A time before the last one counts as
    // no time passed.
    bool Take(Clock::time_point now);
    // Full again by now (nothing was taken for a while): the same as a new bucket.
    bool IsFull(Clock::time_point now) const;

private:
    void Refill(Clock::time_point now);

    double _rate = 0.0;
    double _burst = 0.0;
    double _tokens = 0.0;
    Clock::time_point _last{};
};

}  // namespace ratelimit
