#pragma once

// Open connections per source address and in total. A connection over either cap is
// closed as soon as it is accepted, so the ones already served keep their share.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scores_server {

class ConnectionLimits {
public:
    // 0 for either cap: no cap of that kind.
    ConnectionLimits(int maxTotal, int maxPerAddress);

    enum class Admit { Yes, AddressFull, TotalFull };
    // Takes a place for a new connection from `address`; nothing is taken when a cap
    // is reached, and the answer says which.
    Admit TryOpen(const std::string& address);
    // Takes a place over the total cap (not over the address's): for a connection let
    // in while an idle one is being closed to make room. False when the address is at
    // its own cap.
    bool OpenOverTotal(const std::string& address);
    // Gives back the place of a connection that TryOpen let in.
    void Close(const std::string& address);

    std::size_t Open() const;
    std::size_t OpenFrom(const std::string& address) const;

private:
    std::size_t _maxTotal;
    std::size_t _maxPerAddress;
    mutable std::mutex _mutex;
    std::size_t _open = 0;
    std::unordered_map<std::string, std::size_t> _perAddress;
};

}  // namespace scores_server
