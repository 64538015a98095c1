/*
 * Looks up or creates the bucket of an address and charges the event to it, the first event
 * included.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace relay {

AddressRateLimiter::AddressRateLimiter(double rate, double burst, std::size_t maxAddresses)
    : _rate(rate), _burst(burst), _maxAddresses(maxAddresses) {
    _buckets.reserve(maxAddresses);
}

bool AddressRateLimiter::Allow(std::uint32_t address, Clock::time_point now) {
    auto it = _buckets.find(address);
    if (it == _buckets.end()) {
        if (_buckets.size() >= _maxAddresses) {
            // Prune walks the whole table, so Allow calls it only when a new address finds no
            // room.
            Prune(now);
            if (_buckets.size() >= _maxAddresses) {
                return false;
            }
        }
        it = _buckets.emplace(address, TokenBucket(_rate, _burst, now)).first;
    }
    return it->second.Take(now);
}

void AddressRateLimiter::Prune(Clock::time_point now) {
    // Forgetting a full bucket loosens no limit, since its replacement would start full too.
    std::erase_if(_buckets, [now](const auto& entry) { return entry.second.IsFull(now); });
}

}  // namespace relay
