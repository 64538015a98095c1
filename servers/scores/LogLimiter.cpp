#include "LogLimiter.h"

#include "engine/core/Log.h"

namespace scores_server {

LogLimiter::LogLimiter(int burst, Clock::duration window) : _burst(burst), _window(window) {}

bool LogLimiter::Allow(const std::string& kind, std::uint64_t& suppressed, Clock::time_point now) {
    std::lock_guard lock(_mutex);
    auto it = _kinds.find(kind);
    if (it == _kinds.end()) {
        if (_kinds.size() >= kMaxKinds) {
            _kinds.clear();
        }
        it = _kinds.emplace(kind, Kind{now, 0, 0}).first;
    }
    Kind& k = it->second;
    if (now - k.WindowStart >= _window) {
        k.WindowStart = now;
        k.Written = 0;
    }
    if (k.Written >= _burst) {
        ++k.Suppressed;
        return false;
    }
    ++k.Written;
    suppressed = k.Suppressed;
    k.Suppressed = 0;
    return true;
}

void LogLimiter::Flush(const std::function<void(const std::string&, std::uint64_t)>& report,
                       Clock::time_point now) {
    std::unordered_map<std::string, std::uint64_t> due;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _kinds.begin(); it != _kinds.end();) {
            Kind& k = it->second;
            if (now - k.WindowStart < _window) {
                ++it;
                continue;
            }
            if (k.Suppressed > 0) {
                due.emplace(it->first, k.Suppressed);
            }
            it = _kinds.erase(it);  // a quiet kind starts afresh
        }
    }
    for (const auto& [kind, count] : due) {
        report(kind, count);
    }
}

void LimitedError(LogLimiter& limiter, const std::string& kind, const std::string& line) {
    std::uint64_t suppressed = 0;
    if (!limiter.Allow(kind, suppressed)) {
        return;
    }
    if (suppressed > 0) {
        engine::Log::Error("{} ({} more like it suppressed)", line, suppressed);
    } else {
        engine::Log::Error("{}", line);
    }
}

}  // namespace scores_server
