/*
 * Credits tokens lazily from the time elapsed between calls, so no timer runs. Take refills before
 * it spends, while IsFull works out the same sum without storing it.
 */
#include "TokenBucket.h"

#include <algorithm>

namespace ratelimit {

void TokenBucket::Refill(Clock::time_point now) {
    if (now > _last) {
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _tokens = std::min(_burst, _tokens + seconds * _rate);
        _last = now;
    }
}

bool TokenBucket::Take(Clock::time_point now) {
    Refill(now);
    // A fraction such as 0.9 refuses the event but stays in the bucket.
    if (_tokens < 1.0) {
        return false;
    }
    _tokens -= 1.0;
    return true;
}

bool TokenBucket::IsFull(Clock::time_point now) const {
    const double seconds = now > _last ? std::chrono::duration<double>(now - _last).count() : 0.0;
    return _tokens + seconds * _rate >= _burst;
}

}  // namespace ratelimit
