#include "RateLimiter.h"

#include <algorithm>

namespace scores_server {

RateLimiter::RateLimiter(int perSecond) : _rate(std::max(0, perSecond)) {}

bool RateLimiter::Allow(const std::string& address, Clock::time_point now) {
    if (_rate <= 0.0) {
        return true;
    }
    std::lock_guard lock(_mutex);
    DropIdle(now);
    auto it = _buckets.try_emplace(address, _rate, _rate, now).first;
    return it->second.Take(now);
}

void RateLimiter::DropIdle(Clock::time_point now) {
    // A bucket full again is the same as no bucket: forget it, so that the table does
    // not grow with every address ever seen.
    if (now - _lastSweep < std::chrono::seconds(10)) {
        return;
    }
    _lastSweep = now;
    std::erase_if(_buckets, [now](const auto& entry) { return entry.second.IsFull(now); });
}

std::size_t RateLimiter::TrackedAddresses() const {
    std::lock_guard lock(_mutex);
    return _buckets.size();
}

}  // namespace scores_server
