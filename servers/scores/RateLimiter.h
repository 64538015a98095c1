#pragma once

// Requests per source address: a token bucket per address that holds at most one
// second's worth of requests and refills at the limit's rate. Safe to call from the
// server's worker threads.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/TokenBucket.h"

namespace scores_server {

class RateLimiter {
public:
    using Clock = ratelimit::Clock;

    // `perSecond` 0 lets everything through.
    explicit RateLimiter(int perSecond);

    // True if a request from `address` at `now` is within the limit (and counts it).
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

    std::size_t TrackedAddresses() const;

private:
    void DropIdle(Clock::time_point now);

    double _rate;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, ratelimit::TokenBucket> _buckets;
    Clock::time_point _lastSweep{};
};

}  // namespace scores_server
