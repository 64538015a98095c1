#include "RelayRooms.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/core/Log.h"
#include "net/RelayShards.h"
#include "net/StateHashPacket.h"

namespace relay {

using engine::Log;
using net::EndReason;

namespace {

constexpr auto kReadyInterval = std::chrono::milliseconds(500);
// When the server falls this many steps behind (a stall), the schedule starts anew
// instead of sending the whole backlog at once.
constexpr int kMaxStepBacklog = 10;

static_assert(net::StateHashPacket::Size <= RoomSend::kMaxLength);

// A random, non-zero room number of the given shard.
std::int32_t RandomRoomNumber(int shard, int shards) {
    std::int32_t number = 0;
    while (number == 0) {
        std::uint32_t n = 0;
        if (getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) {
            number = net::ShardRoomNumber(n, shard, shards);
        }
    }
    return number;
}

}  // namespace

std::string AddressText(PeerAddress address) {
    char ip[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address.Host;
    inet_ntop(AF_INET, &in, ip, sizeof ip);
    return fmt::format("{}:{}", ip, address.Port);
}

RelayRooms::RelayRooms(const RelayOptions& options, std::size_t peers, RelayStats& counters)
    : _options(options),
      _stepPeriod(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / std::max(1, options.StepHz)))),
      _counters(counters),
      _players(peers) {
    const std::size_t rooms = static_cast<std::size_t>(std::max(0, options.MaxRooms));
    _rooms.reserve(rooms);
    _slots.assign(rooms, Room{});
    for (int i = static_cast<int>(rooms) - 1; i >= 0; --i) {
        _freeSlots.push_back(i);
    }
    for (const std::string& gateway : options.Gateways) {
        in_addr parsed{};
        if (inet_pton(AF_INET, gateway.c_str(), &parsed) == 1) {
            _gateways.push_back(parsed.s_addr);
        }
    }
    Backlogged = [](PeerId) { return false; };
}

Clock::duration RelayRooms::Seconds(double s) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

bool RelayRooms::IsGateway(std::uint32_t host) const {
    return std::find(_gateways.begin(), _gateways.end(), host) != _gateways.end();
}

bool RelayRooms::IsPlayer(PeerId peer) const {
    const Player& p = _players[static_cast<std::size_t>(peer)];
    return p.Room >= 0 && _slots[static_cast<std::size_t>(p.Room)].Serial == p.RoomSerial;
}

std::int32_t RelayRooms::RoomOf(PeerId peer) const {
    return IsPlayer(peer)
               ? _slots[static_cast<std::size_t>(_players[static_cast<std::size_t>(peer)].Room)]
                     .Number
               : 0;
}

std::size_t RelayRooms::PlayingRooms() const {
    std::size_t n = 0;
    for (const auto& [number, slot] : _rooms) {
        if (_slots[static_cast<std::size_t>(slot)].State == RoomState::Playing) {
            ++n;
        }
    }
    return n;
}

// --- sending -------------------------------------------------------------------

void RelayRooms::Send(PeerId to, const net::PayloadWriter& writer, std::uint8_t channel) {
    RoomSend& s = _sends.emplace_back();
    s.What = RoomSend::Kind::ToPeer;
    s.To = to;
    s.Channel = channel;
    s.Length = static_cast<std::uint8_t>(writer.Length());
    std::memcpy(s.Data.data(), writer.Data().data(), writer.Length());
}

// One message for both players of a room (the server makes one packet of it).
void RelayRooms::SendToBoth(const Room& room, const net::PayloadWriter& writer) {
    RoomSend& s = _sends.emplace_back();
    s.What = RoomSend::Kind::ToBoth;
    s.To = room.Players[0];
    s.Also = room.Players[1];
    s.Length = static_cast<std::uint8_t>(writer.Length());
    std::memcpy(s.Data.data(), writer.Data().data(), writer.Length());
}

// Ends the connection of a peer with the given reason; it is no player any more.
void RelayRooms::Refuse(PeerId peer, EndReason reason) {
    _players[static_cast<std::size_t>(peer)] = Player{};
    RoomSend& s = _sends.emplace_back();
    s.What = RoomSend::Kind::Disconnect;
    s.To = peer;
    s.Reason = reason;
}

// --- rooms ---------------------------------------------------------------------

RelayRooms::Room* RelayRooms::FindRoom(int slot, std::uint64_t serial) {
    if (slot < 0 || serial == 0) {
        return nullptr;
    }
    Room& room = _slots[static_cast<std::size_t>(slot)];
    return room.Serial == serial ? &room : nullptr;
}

RelayRooms::Room* RelayRooms::RoomOfPlayer(PeerId peer) {
    const Player& p = _players[static_cast<std::size_t>(peer)];
    return FindRoom(p.Room, p.RoomSerial);
}

int RelayRooms::SlotOf(const Room& room) const {
    return static_cast<int>(&room - _slots.data());
}

// --- rooms held per address ------------------------------------------------------

void RelayRooms::AddRoomCounts(std::uint32_t address, int held, int waiting) {
    AddressRooms& counts = _byAddress[address];
    counts.Held += held;
    counts.Waiting += waiting;
    if (counts.Held <= 0) {
        _byAddress.erase(address);
    }
}

// The address already holds its share: a new room (`creating`) or one more room it
// would be in (a join) is refused.
bool RelayRooms::HoldsItsShare(std::uint32_t address, bool creating) const {
    const auto it = _byAddress.find(address);
    if (it == _byAddress.end() || IsGateway(address)) {
        return false;
    }
    return it->second.Held >= _options.MaxRoomsPerAddress ||
           (creating && it->second.Waiting >= _options.MaxWaitingRoomsPerAddress);
}

void RelayRooms::RefuseOverShare(PeerId peer, Clock::time_point now) {
    ++_counters.RefusedError;
    ++_counters.RefusedAddressRooms;
    if (now - _lastShareLog >= std::chrono::seconds(1)) {
        _lastShareLog = now;
        const PeerAddress from = _players[static_cast<std::size_t>(peer)].Address;
        const AddressRooms& counts = _byAddress[from.Host];
        Log::Info(
            "Connection from {0} refused: its address holds {1} rooms ({2} waiting; {3} "
            "refused so far)",
            AddressText(from), counts.Held, counts.Waiting, _counters.RefusedAddressRooms);
    }
    Refuse(peer, EndReason::Error);
}

// Closes a room: every player still in it except `leaving` is disconnected with
// `others`, `leaving` (if any, and still connected) with `leaverReason`.
void RelayRooms::CloseRoom(Room& room, PeerId leaving, EndReason others, const char* why,
                           bool notifyLeaver, EndReason leaverReason) {
    const std::int32_t number = room.Number;
    for (PeerId p : room.Players) {
        if (p < 0) {
            continue;
        }
        if (p != leaving) {
            Refuse(p, others);
        } else if (notifyLeaver) {
            Refuse(p, leaverReason);
        }
    }
    const int waiting = room.State == RoomState::Open ? 1 : 0;
    AddRoomCounts(room.Address[0], -1, -waiting);
    if (room.Players[1] >= 0 && room.Address[1] != room.Address[0]) {
        AddRoomCounts(room.Address[1], -1, 0);
    }
    _rooms.erase(number);
    _freeSlots.push_back(SlotOf(room));
    room = Room{};
    ++_counters.RoomsClosed;
    Log::Info("Room {0} closed: {1}", number, why);
}

// "refused: full" lines, at most one a second (a full relay may be asked often).
void RelayRooms::LogFull(PeerId peer, const char* what, Clock::time_point now) {
    ++_counters.RefusedFull;
    if (now - _lastFullLog >= std::chrono::seconds(1)) {
        _lastFullLog = now;
        Log::Info("Connection from {0} refused: full ({1}; {2} refused so far)",
                  AddressText(_players[static_cast<std::size_t>(peer)].Address), what,
                  _counters.RefusedFull);
    }
}

void RelayRooms::OpenRoom(PeerId peer, Clock::time_point now) {
    if (static_cast<int>(_rooms.size()) >= _options.MaxRooms) {
        // The protocol has no reason for this: the client sees Error.
        ++_counters.RefusedError;
        LogFull(peer, "all rooms taken", now);
        Refuse(peer, EndReason::Error);
        return;
    }
    Player& st = _players[static_cast<std::size_t>(peer)];
    if (HoldsItsShare(st.Address.Host, true)) {
        RefuseOverShare(peer, now);
        return;
    }
    std::int32_t number = RandomRoomNumber(_options.Shard, _options.Shards);
    while (_rooms.contains(number)) {
        number = RandomRoomNumber(_options.Shard, _options.Shards);
    }
    const int slot = _freeSlots.back();
    _freeSlots.pop_back();
    _rooms[number] = slot;
    Room& room = _slots[static_cast<std::size_t>(slot)];
    room = Room{};
    room.Number = number;
    room.Serial = ++_nextSerial;
    room.Players[0] = peer;
    room.Address[0] = st.Address.Host;
    AddRoomCounts(room.Address[0], 1, 1);
    st.Room = slot;
    st.RoomSerial = room.Serial;
    st.Slot = 0;
    st.Bad = TokenBucket(_options.BadMessageRate, _options.BadMessageBurst, now);
    _timers.push({now + Seconds(_options.RoomExpiry), slot, room.Serial, TimerKind::Expire});
    ++_counters.RoomsOpened;

    _writer.Reset();
    net::JoinPacket answer;
    answer.Create = false;
    answer.RoomKey = number;
    answer.Serilize(_writer);
    Send(peer, _writer);
    Log::Info("Room {0} opened by {1}", number, AddressText(st.Address));
}

void RelayRooms::JoinRoom(PeerId peer, std::int32_t number, Clock::time_point now) {
    auto it = _rooms.find(number);
    Room* found = it != _rooms.end() ? &_slots[static_cast<std::size_t>(it->second)] : nullptr;
    if (found == nullptr || found->State != RoomState::Open || found->Players[1] >= 0) {
        ++_counters.RefusedNoRoom;
        Refuse(peer, EndReason::NoRoom);
        return;
    }
    Room& room = *found;
    Player& st = _players[static_cast<std::size_t>(peer)];
    const std::uint32_t address = st.Address.Host;
    const bool sameAddress = address == room.Address[0];
    if (!sameAddress && HoldsItsShare(address, false)) {
        RefuseOverShare(peer, now);
        return;
    }
    AddRoomCounts(room.Address[0], 0, -1);
    if (!sameAddress) {
        AddRoomCounts(address, 1, 0);
    }
    room.Players[1] = peer;
    room.Address[1] = address;
    room.State = RoomState::Countdown;
    room.JoinedAt = now;
    room.ReadySent = 0;
    st.Room = SlotOf(room);
    st.RoomSerial = room.Serial;
    st.Slot = 1;
    st.Bad = TokenBucket(_options.BadMessageRate, _options.BadMessageBurst, now);
    Log::Info("Room {0} joined by {1}", number, AddressText(st.Address));
    SendReady(room, now);
}

// Sends the next countdown packet; the last one (0 seconds left) starts the game.
void RelayRooms::SendReady(Room& room, Clock::time_point now) {
    const double left = std::max(0.0, _options.Countdown - 0.5 * room.ReadySent);
    for (int slot = 0; slot < 2; ++slot) {
        _writer.Reset();
        net::ReadyPacket ready;
        ready.TimeLeft = static_cast<float>(left);
        ready.PlayerNum = slot;
        ready.Serilize(_writer);
        Send(room.Players[slot], _writer);
    }
    ++room.ReadySent;
    const Clock::time_point start = room.JoinedAt + Seconds(_options.Countdown);
    if (left <= 0.0) {
        room.State = RoomState::Playing;
        ++_counters.RoomsStarted;
        Log::Info("Room {0} started", room.Number);
        ArmStep({std::max(now, start), SlotOf(room), room.Serial, TimerKind::Step});
        return;
    }
    const Clock::time_point next = std::min(room.JoinedAt + room.ReadySent * kReadyInterval, start);
    _timers.push({next, SlotOf(room), room.Serial, TimerKind::Ready});
}

void RelayRooms::SendStep(Room& room) {
    // Steps wait until both players have sent an input.
    if (!room.HasInput[0] || !room.HasInput[1]) {
        return;
    }
    // A room whose player does not keep up with its steps (or whose acknowledgements
    // the relay, falling behind, has not read yet) skips steps until the player has
    // caught up: both players still get the same sequence, the game only runs slower,
    // and the backlog of resent steps cannot grow until every room times out.
    if (Backlogged(room.Players[0]) || Backlogged(room.Players[1])) {
        ++_counters.StepsHeld;
        return;
    }
    _writer.Reset();
    net::FramePacket frame;
    frame.DeltaTime = 1.0f / static_cast<float>(std::max(1, _options.StepHz));
    frame.Player1X = room.Input[0].InputX;
    frame.Player1Y = room.Input[0].InputY;
    frame.Player1View = room.Input[0].InputView;
    frame.Player2X = room.Input[1].InputX;
    frame.Player2Y = room.Input[1].InputY;
    frame.Player2View = room.Input[1].InputView;
    frame.Serilize(_writer);
    SendToBoth(room, _writer);
    ++_counters.Steps;
}

void RelayRooms::ArmStep(const Timer& t) {
    auto at = _stepTimers.end();
    while (at != _stepTimers.begin() && std::prev(at)->Due > t.Due) {
        --at;
    }
    _stepTimers.insert(at, t);
}

Clock::time_point RelayRooms::NextTimerDue(Clock::time_point otherwise) const {
    Clock::time_point due = otherwise;
    if (!_timers.empty()) {
        due = std::min(due, _timers.top().Due);
    }
    if (!_stepTimers.empty()) {
        due = std::min(due, _stepTimers.front().Due);
    }
    return due;
}

void RelayRooms::RunSteps(Clock::time_point now) {
    while (!_stepTimers.empty() && _stepTimers.front().Due <= now) {
        const Timer t = _stepTimers.front();
        _stepTimers.pop_front();
        Room* room = FindRoom(t.Room, t.Serial);
        if (room == nullptr) {
            continue;
        }
        SendStep(*room);
        Clock::time_point next = t.Due + _stepPeriod;
        if (now - next > kMaxStepBacklog * _stepPeriod) {
            next = now + _stepPeriod;
        }
        ArmStep({next, t.Room, t.Serial, TimerKind::Step});
    }
}

void RelayRooms::RunTimers(Clock::time_point now) {
    while (!_timers.empty() && _timers.top().Due <= now) {
        const Timer t = _timers.top();
        _timers.pop();
        Room* room = FindRoom(t.Room, t.Serial);
        if (room == nullptr) {
            continue;
        }
        switch (t.Kind) {
            case TimerKind::Expire:
                if (room->State == RoomState::Open) {
                    CloseRoom(*room, -1, EndReason::Error, "expired, nobody joined");
                }
                break;
            case TimerKind::Ready:
                SendReady(*room, now);
                break;
            case TimerKind::Step:  // armed with ArmStep, never here
                break;
        }
    }
    RunSteps(now);  // after the countdowns, so that a game's first step goes at once
}

std::size_t RelayRooms::CloseAll() {
    const std::size_t open = _rooms.size();
    _rooms.clear();
    _byAddress.clear();
    _freeSlots.clear();
    for (std::size_t i = 0; i < _slots.size(); ++i) {
        _slots[i] = Room{};
        _freeSlots.push_back(static_cast<int>(i));
    }
    std::fill(_players.begin(), _players.end(), Player{});
    return open;
}

// --- what players send -------------------------------------------------------------

bool RelayRooms::OnJoinMessage(PeerId peer, PeerAddress from, std::size_t channels,
                               std::span<const std::uint8_t> data, Clock::time_point now) {
    Player& st = _players[static_cast<std::size_t>(peer)];
    st = Player{};
    st.Address = from;
    st.Channels = channels;
    net::PayloadReader reader(data);
    try {
        const net::JoinPacket join(reader);
        if (join.Create) {
            OpenRoom(peer, now);
        } else {
            JoinRoom(peer, join.RoomKey, now);
        }
    } catch (const net::NetError&) {
        ++_counters.BadMessages;
        ++_counters.RefusedError;
        ++_counters.RefusedBadJoin;
        Refuse(peer, EndReason::Error);
    }
    return IsPlayer(peer);
}

void RelayRooms::OnPlayerMessage(PeerId peer, std::uint8_t channel,
                                 std::span<const std::uint8_t> data, Clock::time_point now) {
    if (channel == kStateCheckChannel) {
        ForwardStateHash(peer, data, now);
        return;
    }
    Player& st = _players[static_cast<std::size_t>(peer)];
    Room* room = RoomOfPlayer(peer);
    if (room == nullptr) {
        return;
    }
    net::PayloadReader reader(data);
    bool good = false;
    if (!reader.EndOfData() && reader.PeekByte() == net::InputPacket::PacketId) {
        try {
            const net::InputPacket input(reader);
            if (std::isfinite(input.InputX) && std::isfinite(input.InputY) &&
                std::isfinite(input.InputView)) {
                room->Input[st.Slot] = input;
                room->HasInput[st.Slot] = true;
                good = true;
            }
        } catch (const net::NetError&) {
        }
    }
    if (good) {
        return;
    }
    ++_counters.BadMessages;
    if (!st.Bad.Take(now)) {
        ++_counters.DroppedPeers;
        Log::Info("Dropping {0}: too many bad messages", AddressText(st.Address));
        CloseRoom(*room, peer, EndReason::PlayerLeftOrDead, "player sent bad messages", true,
                  EndReason::Error);
    }
}

// A state hash from a player goes to the other player of its room unchanged. It is
// never an input: a message on this channel that is not a state hash, or is longer
// than one, is dropped (and counted), as is one over the rate, one that finds no
// partner, or one whose partner lacks the channel (an older build).
void RelayRooms::ForwardStateHash(PeerId peer, std::span<const std::uint8_t> data,
                                  Clock::time_point now) {
    Player& st = _players[static_cast<std::size_t>(peer)];
    // A client sends one every 50 steps; five times that (and a burst) is plenty, and
    // keeps a flood from being passed on.
    if (!st.Checks) {
        st.Checks = TokenBucket(_options.StepHz / 10.0 + 1.0, 16.0, now);
    }
    if (!st.Checks->Take(now)) {
        ++_counters.StateHashesDropped;
        return;
    }
    Room* room = RoomOfPlayer(peer);
    const PeerId partner = room != nullptr ? room->Players[1 - st.Slot] : -1;
    if (partner < 0 || data.size() != net::StateHashPacket::Size ||
        data[0] != net::StateHashPacket::PacketId ||
        _players[static_cast<std::size_t>(partner)].Channels <= kStateCheckChannel) {
        ++_counters.StateHashesDropped;
        return;
    }
    RoomSend& s = _sends.emplace_back();
    s.What = RoomSend::Kind::ToPeer;
    s.To = partner;
    s.Channel = kStateCheckChannel;
    s.Length = static_cast<std::uint8_t>(data.size());
    std::memcpy(s.Data.data(), data.data(), data.size());
    ++_counters.StateHashes;
}

void RelayRooms::OnPlayerGone(PeerId peer, bool leftOnPurpose) {
    if (!leftOnPurpose) {
        ++_counters.TimedOutPeers;
    }
    if (Room* room = RoomOfPlayer(peer)) {
        const char* why = leftOnPurpose ? "player left" : "player lost (timed out)";
        if (room->Players[1] < 0) {
            why = leftOnPurpose ? "creator left" : "creator lost (timed out)";
        }
        CloseRoom(*room, peer, EndReason::PlayerLeftOrDead, why);
    }
    _players[static_cast<std::size_t>(peer)] = Player{};
}

}  // namespace relay
