#include "AddressLimits.h"

namespace gateway {

namespace {
// A sweep of the table every this many admissions keeps it to the addresses that matter.
constexpr std::size_t kPruneEvery = 1024;
}  // namespace

AddressLimits::Verdict AddressLimits::Admit(const std::string& address,
                                            ratelimit::Clock::time_point now) {
    if (++_admitsSincePrune >= kPruneEvery) {
        _admitsSincePrune = 0;
        Prune(now);
    }
    auto [it, fresh] = _table.try_emplace(address);
    Entry& e = it->second;
    if (fresh) {
        e.Bucket = ratelimit::TokenBucket(_options.ConnectRate, _options.ConnectBurst, now);
    }
    if (_options.MaxPerAddress > 0 && e.Open >= _options.MaxPerAddress) {
        return Verdict::TooMany;
    }
    if (_options.ConnectRate > 0.0 && !e.Bucket.Take(now)) {
        if (e.Open == 0 && fresh) {
            _table.erase(it);
        }
        return Verdict::TooFast;
    }
    ++e.Open;
    return Verdict::Admitted;
}

void AddressLimits::Release(const std::string& address) {
    const auto it = _table.find(address);
    if (it != _table.end() && it->second.Open > 0) {
        --it->second.Open;
    }
}

std::size_t AddressLimits::Held(const std::string& address) const {
    const auto it = _table.find(address);
    return it == _table.end() ? 0 : it->second.Open;
}

void AddressLimits::Prune(ratelimit::Clock::time_point now) {
    for (auto it = _table.begin(); it != _table.end();) {
        const bool idle =
            it->second.Open == 0 && (_options.ConnectRate <= 0.0 || it->second.Bucket.IsFull(now));
        it = idle ? _table.erase(it) : std::next(it);
    }
}

}  // namespace gateway
