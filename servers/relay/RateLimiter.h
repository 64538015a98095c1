#pragma once

// Token buckets: `Rate` tokens a second up to `Burst`; each event takes one.

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace relay {

using Clock = std::chrono::steady_clock;

class TokenBucket {
public:
    TokenBucket() = default;
    TokenBucket(double rate, double burst, Clock::time_point now)
        : _rate(rate), _burst(burst), _tokens(burst), _last(now) {}

    // Takes one token; false when none is left.
    bool Take(Clock::time_point now);
    // Full again by now (nothing was taken for a while).
    bool IsFull(Clock::time_point now) const;

private:
    void Refill(Clock::time_point now);

    double _rate = 0.0;
    double _burst = 0.0;
    double _tokens = 0.0;
    Clock::time_point _last{};
};

// One bucket per source address, with a bound on the number of addresses tracked.
// Addresses whose buckets are full again are forgotten by Prune. When the table is
// full, events from addresses not yet in it are refused.
class AddressRateLimiter {
public:
    AddressRateLimiter(double rate, double burst, std::size_t maxAddresses);

    bool Allow(std::uint32_t address, Clock::time_point now);
    void Prune(Clock::time_point now);
    std::size_t TrackedAddresses() const { return _buckets.size(); }

private:
    double _rate;
    double _burst;
    std::size_t _maxAddresses;
    std::unordered_map<std::uint32_t, TokenBucket> _buckets;
};

}  // namespace relay
