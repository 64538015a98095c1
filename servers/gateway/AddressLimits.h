#pragma once

// The gateway's own limits per source address: how many connections one address holds
// at once, and how fast it may open new ones (a token bucket per address). One table
// for the gateway's loop; not thread-safe.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "common/TokenBucket.h"

namespace gateway {

struct AddressLimitOptions {
    std::size_t MaxPerAddress = 8;  // 0: no limit
    double ConnectRate = 2.0;       // new connections a second; 0: no limit
    double ConnectBurst = 10.0;
};

class AddressLimits {
public:
    enum class Verdict { Admitted, TooMany, TooFast };

    explicit AddressLimits(const AddressLimitOptions& options) : _options(options) {}

    // An admitted connection counts against its address until Release.
    Verdict Admit(const std::string& address, ratelimit::Clock::time_point now);
    void Release(const std::string& address);

    std::size_t Held(const std::string& address) const;
    // Addresses the table remembers (those with connections or a bucket not yet full).
    std::size_t Tracked() const { return _table.size(); }

private:
    struct Entry {
        std::size_t Open = 0;
        ratelimit::TokenBucket Bucket;
    };
    // Forgets addresses that hold nothing and whose bucket has refilled.
    void Prune(ratelimit::Clock::time_point now);

    AddressLimitOptions _options;
    std::unordered_map<std::string, Entry> _table;
    std::size_t _admitsSincePrune = 0;
};

}  // namespace gateway
