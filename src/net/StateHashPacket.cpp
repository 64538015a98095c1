/*
 * Reads and writes the state hash message, sending the 64-bit hash as two 32-bit halves because
 * the payload classes have no 64-bit field. The halves must keep the same order in both functions.
 */
#include "net/StateHashPacket.h"

namespace net {

StateHashPacket::StateHashPacket(PayloadReader& reader) {
    if (reader.GetByte() != PacketId) {
        throw NetError("Wrong packet");
    }
    Step = reader.GetInt();
    // Made unsigned before widening, otherwise a low half with its top bit set would fill the high
    // half with ones.
    const auto low = static_cast<std::uint32_t>(reader.GetInt());
    const auto high = static_cast<std::uint32_t>(reader.GetInt());
    Hash = (static_cast<std::uint64_t>(high) << 32) | low;
}

void StateHashPacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.PutInt(Step);
    writer.PutInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(Hash & 0xFFFFFFFFu)));
    writer.PutInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(Hash >> 32)));
}

}  // namespace net
