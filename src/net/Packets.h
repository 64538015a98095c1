#pragma once

// The five co-op messages between the game and the relay server. Each payload starts
// with the packet's id byte, followed by its fields in declaration order, without
// length, padding or trailer. Reading constructors throw NetError: "Wrong packet"
// when the id byte does not match, the reader's own error when the payload is short.
// Bytes after the last field are ignored.

#include <cstdint>

#include "net/Payload.h"

namespace net {

// Create or join a room (client to server, the first message of a connection); from
// the server, the room the client is in.
class JoinPacket {
public:
    static constexpr std::uint8_t PacketId = 1;

    JoinPacket() = default;
    explicit JoinPacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    bool Create = false;
    // Present on the wire only when Create is false.
    std::int32_t RoomKey = 0;
};

// One lockstep step: the time step and both players' inputs. Player 1 is player
// number 0 (the room's creator), player 2 is number 1.
class FramePacket {
public:
    static constexpr std::uint8_t PacketId = 2;

    FramePacket() = default;
    explicit FramePacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    float DeltaTime = 0.0f;
    float Player1X = 0.0f;
    float Player1Y = 0.0f;
    float Player1View = 0.0f;
    float Player2X = 0.0f;
    float Player2Y = 0.0f;
    float Player2View = 0.0f;
};

// Both players are in; the game starts in TimeLeft seconds. PlayerNum is the
// receiving client's own number.
class ReadyPacket {
public:
    static constexpr std::uint8_t PacketId = 3;

    ReadyPacket() = default;
    explicit ReadyPacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    float TimeLeft = 0.0f;
    std::int32_t PlayerNum = 0;
};

enum class EndReason : std::uint8_t {
    PlayerLeftOrDead = 0,
    NoRoom = 1,
    Error = 2,
};

// Why a co-op game ended; the payload of the server's refusal or disconnect.
class EndPacket {
public:
    static constexpr std::uint8_t PacketId = 4;

    EndPacket() = default;
    explicit EndPacket(net::EndReason reason) : EndReason(reason) {}
    explicit EndPacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    net::EndReason EndReason = net::EndReason::PlayerLeftOrDead;
};

// The sending client's current steering vector and view radius.
class InputPacket {
public:
    static constexpr std::uint8_t PacketId = 5;

    InputPacket() = default;
    explicit InputPacket(PayloadReader& reader);
    void Serilize(PayloadWriter& writer) const;

    float InputX = 0.0f;
    float InputY = 0.0f;
    float InputView = 0.0f;
};

// The EndPacket's two bytes as a 32-bit disconnect value, little-endian (04 01 is
// 0x0104), and back. A value of 0 stands for no payload at all.
std::uint32_t EndPacketToDisconnectData(const EndPacket& packet);

}  // namespace net
