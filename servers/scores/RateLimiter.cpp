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
    auto [it, inserted] = _buckets.try_emplace(address, Bucket{_rate, now});
    Bucket& b = it->second;
    if (!inserted) {
        const double elapsed = std::chrono::duration<double>(now - b.Last).count();
        b.Tokens = std::min(_rate, b.Tokens + std::max(0.0, elapsed) * _rate);
        b.Last = now;
    }
    if (b.Tokens < 1.0) {
        return false;
    }
    b.Tokens -= 1.0;
    return true;
}

void RateLimiter::DropIdle(Clock::time_point now) {
    // A bucket untouched for a second is full again, the same as no bucket: forget it,
    // so that the table does not grow with every address ever seen.
    if (now - _lastSweep < std::chrono::seconds(10)) {
        return;
    }
    _lastSweep = now;
    std::erase_if(_buckets, [&](const auto& entry) {
        return now - entry.second.Last > std::chrono::seconds(1);
    });
}

std::size_t RateLimiter::TrackedAddresses() const {
    std::lock_guard lock(_mutex);
    return _buckets.size();
}

}  // namespace scores_server
