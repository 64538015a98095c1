/*
 * Turns the co-op messages into bytes and back. A reading constructor first passes the id byte
 * through ReadId, then takes the fields in the order in which the matching Serilize put them.
 * Nothing on the wire names a field, so a change of order or type must be made on both sides at
 * once.
 */
#include "net/Packets.h"

namespace net {
namespace {

// Consumes the id byte even when it does not match. An empty payload fails inside GetByte, before
// the comparison.
void ReadId(PayloadReader& reader, std::uint8_t expected) {
    if (reader.GetByte() != expected) {
        throw NetError("Wrong packet");
    }
}

}  // namespace

JoinPacket::JoinPacket(PayloadReader& reader) {
    ReadId(reader, PacketId);
    Create = reader.GetBool();
    // For a create no key follows, so RoomKey keeps its default of 0.
    if (!Create) {
        RoomKey = reader.GetInt();
    }
}

void JoinPacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.PutBool(Create);
    if (!Create) {
        writer.PutInt(RoomKey);
    }
}

FramePacket::FramePacket(PayloadReader& reader) {
    ReadId(reader, PacketId);
    DeltaTime = reader.GetFloat();
    Player1X = reader.GetFloat();
    Player1Y = reader.GetFloat();
    Player1View = reader.GetFloat();
    Player2X = reader.GetFloat();
    Player2Y = reader.GetFloat();
    Player2View = reader.GetFloat();
}

void FramePacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.PutFloat(DeltaTime);
    writer.PutFloat(Player1X);
    writer.PutFloat(Player1Y);
    writer.PutFloat(Player1View);
    writer.PutFloat(Player2X);
    writer.PutFloat(Player2Y);
    writer.PutFloat(Player2View);
}

ReadyPacket::ReadyPacket(PayloadReader& reader) {
    ReadId(reader, PacketId);
    TimeLeft = reader.GetFloat();
    PlayerNum = reader.GetInt();
}

void ReadyPacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.PutFloat(TimeLeft);
    writer.PutInt(PlayerNum);
}

EndPacket::EndPacket(PayloadReader& reader) {
    ReadId(reader, PacketId);
    EndReason = static_cast<net::EndReason>(reader.GetByte());
}

void EndPacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.Put(static_cast<std::uint8_t>(EndReason));
}

InputPacket::InputPacket(PayloadReader& reader) {
    ReadId(reader, PacketId);
    InputX = reader.GetFloat();
    InputY = reader.GetFloat();
    InputView = reader.GetFloat();
}

void InputPacket::Serilize(PayloadWriter& writer) const {
    writer.Put(PacketId);
    writer.PutFloat(InputX);
    writer.PutFloat(InputY);
    writer.PutFloat(InputView);
}

// The id sits in the low byte, so the little-endian bytes come out in Serilize's order: Error
// gives 0x0204, sent as 04 02. Because the id is 4, even reason 0 gives a non-zero value and is
// not taken for a missing payload.
std::uint32_t EndPacketToDisconnectData(const EndPacket& packet) {
    return static_cast<std::uint32_t>(EndPacket::PacketId) |
           (static_cast<std::uint32_t>(packet.EndReason) << 8);
}

}  // namespace net
