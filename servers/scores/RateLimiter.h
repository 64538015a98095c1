#pragma once

// Requests per source address: a token bucket per address that holds at most one
// second's worth of requests and refills at the limit's rate.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scores_server {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // `perSecond` 0 lets everything through.
    explicit RateLimiter(int perSecond);

    // True if a request from `address` at `now` is within the limit (and counts it).
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

    std::size_t TrackedAddresses() const;

private:
    struct Bucket {
        double Tokens;
        Clock::time_point Last;
    };
    void DropIdle(Clock::time_point now);

    double _rate;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Bucket> _buckets;
    Clock::time_point _lastSweep{};
};

}  // namespace scores_server
