#pragma once

// Compares the state hashes of the two co-op devices, step by step. Each side's hashes
// come in step order, but the two sides arrive in any order relative to each other: a
// hash waits in a small window until the other side's hash of the same step comes.
// The first pair that differs is the desync; it is reported once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

struct DesyncReport {
    std::int32_t Step = 0;
    std::uint64_t Local = 0;
    std::uint64_t Partner = 0;
};

class DesyncCheck {
public:
    // Hashes kept per side while they wait for the other side's (50 steps apart, that
    // is many seconds of lead).
    static constexpr std::size_t Window = 32;

    // Each returns the desync when this hash completes the first differing pair.
    std::optional<DesyncReport> AddLocal(std::int32_t step, std::uint64_t hash);
    std::optional<DesyncReport> AddPartner(std::int32_t step, std::uint64_t hash);
    // Forgets everything (a new game).
    void Reset();

    // The desync found, if any.
    const std::optional<DesyncReport>& Found() const { return _found; }
    // Steps whose two hashes have been compared so far.
    int Compared() const { return _compared; }

private:
    struct Entry {
        std::int32_t Step;
        std::uint64_t Hash;
    };
    std::optional<DesyncReport> Add(std::deque<Entry>& own, std::deque<Entry>& other,
                                    std::int32_t& last, std::int32_t step, std::uint64_t hash,
                                    bool local);

    std::deque<Entry> _local;
    std::deque<Entry> _partner;
    std::int32_t _lastLocal = 0;
    std::int32_t _lastPartner = 0;
    std::optional<DesyncReport> _found;
    int _compared = 0;
};
