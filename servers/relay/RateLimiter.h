#pragma once

// The relay's connection limit: a token bucket per source address.

#include <cstdint>
#include <unordered_map>

#include "common/TokenBucket.h"

namespace relay {

using Clock = ratelimit::Clock;
using ratelimit::TokenBucket;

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
