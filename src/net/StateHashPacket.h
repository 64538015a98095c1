#pragma once

// The co-op desync check: every so many steps each client tells its partner the state
// hash its world reached after that step. It travels on its own channel (reliable,
// ordered apart from the steps) and the relay passes it on unchanged; it is never an
// input and never changes the game. A client or relay that does not know the id
// ignores it.
//
// Wire form (13 bytes, little-endian): id byte 16, int step, u64 hash (low 32 bits
// first).

#include <cstdint>

#include "net/Payload.h"

namespace net {

class StateHashPacket {
public:
    // Kept clear of the lockstep protocol's ids (1 to 5) and whatever it may add next.
    static constexpr std::uint8_t PacketId = 16;
    static constexpr std::size_t Size = 13;

    StateHashPacket() = default;
    StateHashPacket(std::int32_t step, std::uint64_t hash) : Step(step), Hash(hash) {}
    // Throws NetError: "Wrong packet" for another id, the reader's error when short.
    explicit StateHashPacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    // Steps ticked by the sender's world when it took the hash (1 = the first step).
    std::int32_t Step = 0;
    std::uint64_t Hash = 0;
};

}  // namespace net
