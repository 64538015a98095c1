#include "controller/DesyncCheck.h"

std::optional<DesyncReport> DesyncCheck::AddLocal(std::int32_t step, std::uint64_t hash) {
    return Add(_local, _partner, _lastLocal, step, hash, true);
}

std::optional<DesyncReport> DesyncCheck::AddPartner(std::int32_t step, std::uint64_t hash) {
    return Add(_partner, _local, _lastPartner, step, hash, false);
}

void DesyncCheck::Reset() {
    _local.clear();
    _partner.clear();
    _found.reset();
    _lastLocal = 0;
    _lastPartner = 0;
    _compared = 0;
}

std::optional<DesyncReport> DesyncCheck::Add(std::deque<Entry>& own, std::deque<Entry>& other,
                                             std::int32_t& last, std::int32_t step,
                                             std::uint64_t hash, bool local) {
    if (_found || step <= 0) {
        return std::nullopt;
    }
    // A step this side has already given (a repeat) or that is older than one it gave
    // cannot be right: each side counts its steps up.
    if (step <= last) {
        return std::nullopt;
    }
    last = step;
    // This side counts up, so the other side's hashes of earlier steps that are still
    // waiting will never be matched (this side skipped them): let them go.
    while (!other.empty() && other.front().Step < step) {
        other.pop_front();
    }
    if (other.empty() || other.front().Step != step) {
        own.push_back({step, hash});  // the other side's hash is still on its way
        if (own.size() > Window) {
            own.pop_front();
        }
        return std::nullopt;
    }
    const std::uint64_t otherHash = other.front().Hash;
    other.pop_front();
    ++_compared;
    if (otherHash == hash) {
        return std::nullopt;
    }
    DesyncReport report;
    report.Step = step;
    report.Local = local ? hash : otherHash;
    report.Partner = local ? otherHash : hash;
    _found = report;
    return report;
}
