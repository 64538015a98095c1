#include "ConnectionLimits.h"

#include <algorithm>

namespace scores_server {

// A negative cap becomes 0, meaning no cap.
ConnectionLimits::ConnectionLimits(int maxTotal, int maxPerAddress)
    : _maxTotal(static_cast<std::size_t>(std::max(0, maxTotal))),
      _maxPerAddress(static_cast<std::size_t>(std::max(0, maxPerAddress))) {}

ConnectionLimits::Admit ConnectionLimits::TryOpen(const std::string& address) {
    std::lock_guard lock(_mutex);
    const auto it = _perAddress.find(address);
    if (_maxPerAddress != 0 && it != _perAddress.end() && it->second >= _maxPerAddress) {
        return Admit::AddressFull;
    }
    if (_maxTotal != 0 && _open >= _maxTotal) {
        return Admit::TotalFull;
    }
    ++_perAddress[address];
    ++_open;
    return Admit::Yes;
}

bool ConnectionLimits::OpenOverTotal(const std::string& address) {
    std::lock_guard lock(_mutex);
    std::size_t& mine = _perAddress[address];
    if (_maxPerAddress != 0 && mine >= _maxPerAddress) {
        return false;  // (the entry was there already: it holds open connections)
    }
    ++mine;
    ++_open;
    return true;
}

void ConnectionLimits::Close(const std::string& address) {
    std::lock_guard lock(_mutex);
    const auto it = _perAddress.find(address);
    // An unmatched Close is ignored, which keeps _open from wrapping below zero.
    if (it == _perAddress.end() || it->second == 0) {
        return;
    }
    --_open;
    if (--it->second == 0) {
        _perAddress.erase(it);  // the table holds only addresses with open connections
    }
}

std::size_t ConnectionLimits::Open() const {
    std::lock_guard lock(_mutex);
    return _open;
}

std::size_t ConnectionLimits::OpenFrom(const std::string& address) const {
    std::lock_guard lock(_mutex);
    const auto it = _perAddress.find(address);
    return it == _perAddress.end() ? 0 : it->second;
}

}  // namespace scores_server
