#pragma once

// The relay's room protocol: rooms opened and joined by number, the countdown, the
// lockstep steps made from the two players' inputs, the desync check passed on, and
// rooms closed when a player leaves, misbehaves or nobody joins in time. It knows no
// socket: the server hands it what its peers send and the time, and carries out the
// sends and disconnects it asks for, in their order. Single-threaded.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "RateLimiter.h"
#include "RelayServer.h"
#include "net/Packets.h"

namespace relay {

// A connection of the server: its slot among the server's peers.
using PeerId = int;

// ENet's channels as the game opens them.
constexpr std::uint8_t kReliableChannel = 0;
// The clients' desync check: state hashes passed on to the partner as they are.
constexpr std::uint8_t kStateCheckChannel = 2;

// A peer's source: the IPv4 address in network byte order (as the socket gives it)
// and the port.
struct PeerAddress {
    std::uint32_t Host = 0;
    std::uint16_t Port = 0;
};

// "a.b.c.d:port"
std::string AddressText(PeerAddress address);

// One thing the server must do for the rooms.
struct RoomSend {
    enum class Kind : std::uint8_t {
        ToPeer,     // a reliable message to `To` on `Channel`
        ToBoth,     // one reliable message to `To` and `Also` (a room's players)
        Disconnect  // end `To`'s connection with an EndPacket of `Reason`
    };
    static constexpr std::size_t kMaxLength = 48;

    Kind What = Kind::ToPeer;
    PeerId To = -1;
    PeerId Also = -1;
    std::uint8_t Channel = kReliableChannel;
    net::EndReason Reason = net::EndReason::Error;
    std::uint8_t Length = 0;
    std::array<std::uint8_t, kMaxLength> Data{};

    std::span<const std::uint8_t> Payload() const { return {Data.data(), Length}; }
};

class RelayRooms {
public:
    // `peers`: how many connections the server may have (ids 0 to peers - 1). The
    // counters are the server's; the rooms add to theirs.
    RelayRooms(const RelayOptions& options, std::size_t peers, RelayStats& counters);

    // The first message of a connected peer, which must be its join: it opens a room
    // or joins one, or the peer is refused (a Disconnect among the sends). True when
    // the peer is now a player of a room. `channels`: how many channels it opened.
    bool OnJoinMessage(PeerId peer, PeerAddress from, std::size_t channels,
                       std::span<const std::uint8_t> data, Clock::time_point now);
    // A message from a player of a room on `channel`.
    void OnPlayerMessage(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data,
                         Clock::time_point now);
    // A player's connection is gone: it closed it (`leftOnPurpose`) or fell silent.
    // Its room closes and the partner is told.
    void OnPlayerGone(PeerId peer, bool leftOnPurpose);

    // Fires the countdowns, steps and expiries due by `now`.
    void RunTimers(Clock::time_point now);
    // The first timer due, or `otherwise` if that is sooner.
    Clock::time_point NextTimerDue(Clock::time_point otherwise) const;

    // Forgets every room (the server is shutting down and disconnects everyone itself);
    // how many there were.
    std::size_t CloseAll();

    // What the rooms asked for since the last Clear, in order. The server carries them
    // out and clears them.
    const std::vector<RoomSend>& Sends() const { return _sends; }
    void ClearSends() { _sends.clear(); }

    bool IsPlayer(PeerId peer) const;
    // The room number of a player, 0 for none.
    std::int32_t RoomOf(PeerId peer) const;
    std::size_t OpenRooms() const { return _rooms.size(); }
    std::size_t PlayingRooms() const;
    // An address named by --gateway: exempt from the limits per address.
    bool IsGateway(std::uint32_t host) const;

    // Whether a player has so many messages unacknowledged that its room's steps wait
    // (the server looks at its connection). By default none has.
    std::function<bool(PeerId)> Backlogged;

private:
    enum class RoomState : std::uint8_t { Open, Countdown, Playing };

    struct Room {
        std::int32_t Number = 0;
        std::uint64_t Serial = 0;  // 0: the slot is free
        RoomState State = RoomState::Open;
        PeerId Players[2] = {-1, -1};
        std::uint32_t Address[2] = {0, 0};  // the players' source addresses
        bool HasInput[2] = {false, false};
        net::InputPacket Input[2];
        Clock::time_point JoinedAt{};
        int ReadySent = 0;
    };

    struct Player {
        int Room = -1;  // the room's slot in _slots
        std::uint64_t RoomSerial = 0;
        int Slot = -1;
        PeerAddress Address;
        std::size_t Channels = 0;
        TokenBucket Bad;
        // State hashes passed on; made with the first one.
        std::optional<TokenBucket> Checks;
    };

    // What one source address holds: rooms with a player from it, and rooms it opened
    // that nobody has joined yet (counted among the held ones too).
    struct AddressRooms {
        int Held = 0;
        int Waiting = 0;
    };

    enum class TimerKind : std::uint8_t { Expire, Ready, Step };

    struct Timer {
        Clock::time_point Due;
        int Room;  // slot
        std::uint64_t Serial;
        TimerKind Kind;
        bool operator>(const Timer& other) const { return Due > other.Due; }
    };

    Clock::duration Seconds(double s) const;
    Room* FindRoom(int slot, std::uint64_t serial);
    Room* RoomOfPlayer(PeerId peer);
    int SlotOf(const Room& room) const;

    void Send(PeerId to, const net::PayloadWriter& writer, std::uint8_t channel = kReliableChannel);
    void SendToBoth(const Room& room, const net::PayloadWriter& writer);
    void Refuse(PeerId peer, net::EndReason reason);

    void AddRoomCounts(std::uint32_t address, int held, int waiting);
    bool HoldsItsShare(std::uint32_t address, bool creating) const;
    void RefuseOverShare(PeerId peer, Clock::time_point now);
    void CloseRoom(Room& room, PeerId leaving, net::EndReason others, const char* why,
                   bool notifyLeaver = false, net::EndReason leaverReason = net::EndReason::Error);
    void LogFull(PeerId peer, const char* what, Clock::time_point now);

    void OpenRoom(PeerId peer, Clock::time_point now);
    void JoinRoom(PeerId peer, std::int32_t number, Clock::time_point now);
    void SendReady(Room& room, Clock::time_point now);
    void SendStep(Room& room);
    void ArmStep(const Timer& t);
    void RunSteps(Clock::time_point now);
    void ForwardStateHash(PeerId peer, std::span<const std::uint8_t> data, Clock::time_point now);

    RelayOptions _options;
    Clock::duration _stepPeriod;
    RelayStats& _counters;
    std::vector<Player> _players;  // by peer id; Room -1 for a peer in no room
    // Rooms live in fixed slots (players and timers name a slot and the room's
    // serial); the map finds a slot by room number for a join.
    std::vector<Room> _slots;
    std::vector<int> _freeSlots;
    std::unordered_map<std::int32_t, int> _rooms;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> _timers;
    // Step timers all have one period, so a re-armed one is due no sooner than any
    // other waiting: they queue in due order (a new one is put in place from the
    // back, nearly always at the back itself) instead of going through the heap.
    std::deque<Timer> _stepTimers;
    // Options.Gateways as the socket gives addresses (network byte order).
    std::vector<std::uint32_t> _gateways;
    // Addresses that hold at least one room.
    std::unordered_map<std::uint32_t, AddressRooms> _byAddress;
    std::uint64_t _nextSerial = 0;
    Clock::time_point _lastFullLog{};
    Clock::time_point _lastShareLog{};
    std::vector<RoomSend> _sends;
    net::PayloadWriter _writer{64};
};

}  // namespace relay
