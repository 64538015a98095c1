// The relay's room protocol without a socket: peers are numbers, the clock is a value
// the test moves, and what the rooms send is read back from their list of sends.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "RelayRooms.h"
#include "net/Packets.h"
#include "net/StateHashPacket.h"

using namespace relay;
using net::EndReason;
using Bytes = std::vector<std::uint8_t>;

namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

Bytes Serialized(const auto& packet) {
    net::PayloadWriter w;
    packet.Serilize(w);
    return {w.Data().begin(), w.Data().end()};
}

Bytes Join(bool create, std::int32_t room = 0) {
    net::JoinPacket join;
    join.Create = create;
    join.RoomKey = room;
    return Serialized(join);
}

Bytes Input(float x, float y, float view) {
    net::InputPacket input;
    input.InputX = x;
    input.InputY = y;
    input.InputView = view;
    return Serialized(input);
}

PeerAddress At(const char* ip, std::uint16_t port = 40000) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    return {a.s_addr, port};
}

// One send as the test reads it.
struct Sent {
    RoomSend::Kind What;
    PeerId To;
    PeerId Also;
    std::uint8_t Channel;
    EndReason Reason;
    Bytes Data;
};

class RelayRoomsTest : public ::testing::Test {
protected:
    RelayRoomsTest() { Make(); }

    void Make() {
        _rooms = std::make_unique<RelayRooms>(Options, 64, Counters);
        _rooms->Backlogged = [this](PeerId p) { return Behind.contains(p); };
    }
    RelayRooms& Rooms() { return *_rooms; }

    // What the rooms asked for since the last look.
    std::vector<Sent> Take() {
        std::vector<Sent> out;
        for (const RoomSend& s : Rooms().Sends()) {
            const auto data = s.Payload();
            out.push_back({s.What, s.To, s.Also, s.Channel, s.Reason, {data.begin(), data.end()}});
        }
        Rooms().ClearSends();
        return out;
    }

    // Opens a room with peer `creator`: its number.
    std::int32_t Open(PeerId creator, PeerAddress from = At("10.0.0.1")) {
        EXPECT_TRUE(Rooms().OnJoinMessage(creator, from, 3, Join(true), Now));
        const auto sent = Take();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) {
            return 0;
        }
        EXPECT_EQ(sent[0].What, RoomSend::Kind::ToPeer);
        EXPECT_EQ(sent[0].To, creator);
        net::PayloadReader r(sent[0].Data);
        const net::JoinPacket answer(r);
        EXPECT_FALSE(answer.Create);
        EXPECT_NE(answer.RoomKey, 0);
        return answer.RoomKey;
    }

    // Opens a room with peer 0 and joins it with peer 1; both have sent an input once
    // the countdown is over (`inputs`).
    std::int32_t Pair(bool inputs = true) {
        const std::int32_t room = Open(0);
        EXPECT_TRUE(Rooms().OnJoinMessage(1, At("10.0.0.2"), 3, Join(false, room), Now));
        Advance(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(Options.Countdown)));
        Take();
        if (inputs) {
            Rooms().OnPlayerMessage(0, 1, Input(0.25f, 0.5f, 10.0f), Now);
            Rooms().OnPlayerMessage(1, 1, Input(-0.75f, 0.0f, 12.0f), Now);
        }
        return room;
    }

    // Moves the clock, firing the timers at every 10 ms on the way.
    void Advance(Clock::duration d) {
        const Clock::time_point end = Now + d;
        while (Now < end) {
            Now = std::min(end, Now + 10ms);
            Rooms().RunTimers(Now);
        }
    }

    static std::vector<net::FramePacket> Steps(const std::vector<Sent>& sent) {
        std::vector<net::FramePacket> steps;
        for (const Sent& s : sent) {
            if (s.What == RoomSend::Kind::ToBoth && !s.Data.empty() &&
                s.Data[0] == net::FramePacket::PacketId) {
                net::PayloadReader r(s.Data);
                steps.emplace_back(r);
            }
        }
        return steps;
    }

    static std::vector<std::pair<PeerId, EndReason>> Disconnects(const std::vector<Sent>& sent) {
        std::vector<std::pair<PeerId, EndReason>> out;
        for (const Sent& s : sent) {
            if (s.What == RoomSend::Kind::Disconnect) {
                out.emplace_back(s.To, s.Reason);
            }
        }
        return out;
    }

    RelayOptions Options = [] {
        RelayOptions o;
        o.Countdown = 1.0;
        o.StepHz = 50;
        o.RoomExpiry = 30.0;
        o.MaxRooms = 4;
        o.BadMessageRate = 0.0;
        o.BadMessageBurst = 3.0;
        return o;
    }();
    RelayStats Counters;
    Clock::time_point Now = kStart;
    std::set<PeerId> Behind;

private:
    std::unique_ptr<RelayRooms> _rooms;
};

using Disconnected = std::vector<std::pair<PeerId, EndReason>>;

}  // namespace

// The countdown packets: seconds left and each player's number, every half second
// from the join, the last one (0 left) at the start. A row per countdown length.
TEST_F(RelayRoomsTest, TheCountdownTellsBothPlayersTheTimeLeftUntilTheStart) {
    struct Case {
        double Countdown;
        // (milliseconds after the join, seconds left)
        std::vector<std::pair<int, float>> Readies;
    };
    const Case cases[] = {
        {1.0, {{0, 1.0f}, {500, 0.5f}, {1000, 0.0f}}},
        {1.2, {{0, 1.2f}, {500, 0.7f}, {1000, 0.2f}, {1200, 0.0f}}},
        {0.0, {{0, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Countdown);
        Options.Countdown = c.Countdown;
        Counters = RelayStats{};
        Make();
        Now = kStart;
        const std::int32_t room = Open(0);
        const Clock::time_point joined = Now;
        ASSERT_TRUE(Rooms().OnJoinMessage(1, At("10.0.0.2"), 3, Join(false, room), Now));
        std::vector<std::pair<int, float>> seen;
        const auto look = [&] {
            for (const Sent& s : Take()) {
                ASSERT_EQ(s.What, RoomSend::Kind::ToPeer);
                ASSERT_EQ(s.Data[0], net::ReadyPacket::PacketId);
                net::PayloadReader r(s.Data);
                const net::ReadyPacket ready(r);
                EXPECT_EQ(ready.PlayerNum, s.To);  // creator 0, joiner 1
                if (s.To == 0) {
                    seen.emplace_back(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Now - joined).count(),
                        ready.TimeLeft);
                }
            }
        };
        look();
        for (int ms = 0; ms < 2000; ms += 10) {
            Now += 10ms;
            Rooms().RunTimers(Now);
            look();
        }
        ASSERT_EQ(seen.size(), c.Readies.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, c.Readies[i].first) << i;
            EXPECT_FLOAT_EQ(seen[i].second, c.Readies[i].second) << i;
        }
        EXPECT_EQ(Rooms().PlayingRooms(), 1u);
        EXPECT_EQ(Counters.RoomsStarted, 1u);
    }
}

// Steps go to both players as one message at the step rate, with the creator's input
// as player 1 and the joiner's as player 2, once both have sent one.
TEST_F(RelayRoomsTest, StepsCarryBothInputsAtTheStepRateOnceBothHaveSentOne) {
    Pair(false);
    Advance(200ms);
    EXPECT_TRUE(Steps(Take()).empty());
    Rooms().OnPlayerMessage(0, 1, Input(0.25f, 0.5f, 10.0f), Now);
    Advance(200ms);
    EXPECT_TRUE(Steps(Take()).empty());
    Rooms().OnPlayerMessage(1, 1, Input(-0.75f, 0.0f, 12.0f), Now);
    Advance(1s);
    const auto sent = Take();
    const auto steps = Steps(sent);
    ASSERT_EQ(steps.size(), 50u);
    EXPECT_EQ(sent[0].To, 0);
    EXPECT_EQ(sent[0].Also, 1);
    EXPECT_EQ(sent[0].Channel, kReliableChannel);
    for (const auto& f : steps) {
        EXPECT_FLOAT_EQ(f.DeltaTime, 0.02f);
        EXPECT_EQ(f.Player1X, 0.25f);
        EXPECT_EQ(f.Player1Y, 0.5f);
        EXPECT_EQ(f.Player1View, 10.0f);
        EXPECT_EQ(f.Player2X, -0.75f);
        EXPECT_EQ(f.Player2View, 12.0f);
    }
    // The latest input counts.
    Rooms().OnPlayerMessage(1, 1, Input(0.5f, 0.5f, 9.0f), Now);
    Advance(20ms);
    const auto next = Steps(Take());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].Player2X, 0.5f);
    EXPECT_EQ(Counters.Steps, 51u);
}

// A player behind with its acknowledgements holds the room's steps (both players
// skip them alike); a stalled relay sends one step, not the backlog.
TEST_F(RelayRoomsTest, StepsWaitForALaggingPlayerAndAStallSendsNoBacklog) {
    Pair();
    Behind.insert(1);
    Advance(500ms);
    EXPECT_TRUE(Steps(Take()).empty());
    EXPECT_EQ(Counters.StepsHeld, 25u);
    Behind.clear();
    Advance(100ms);
    EXPECT_EQ(Steps(Take()).size(), 5u);
    // Nothing runs for a second.
    Now += 1s;
    Rooms().RunTimers(Now);
    EXPECT_EQ(Steps(Take()).size(), 1u);
    EXPECT_EQ(Rooms().NextTimerDue(Now + 1h), Now + 20ms);
}

// Who is told what when a room ends: a row per way of leaving.
TEST_F(RelayRoomsTest, ARoomEndsWhenAPlayerLeavesAndThePartnerIsTold) {
    struct Case {
        const char* Name;
        bool Joined;
        PeerId Gone;
        bool OnPurpose;
        Disconnected Told;
        std::uint64_t TimedOut;
    };
    const Case cases[] = {
        {"joiner left", true, 1, true, {{0, EndReason::PlayerLeftOrDead}}, 0},
        {"creator lost", true, 0, false, {{1, EndReason::PlayerLeftOrDead}}, 1},
        {"creator alone left", false, 0, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Counters = RelayStats{};
        Make();
        if (c.Joined) {
            Pair();
        } else {
            Open(0);
        }
        Rooms().OnPlayerGone(c.Gone, c.OnPurpose);
        EXPECT_EQ(Disconnects(Take()), c.Told);
        EXPECT_EQ(Rooms().OpenRooms(), 0u);
        EXPECT_FALSE(Rooms().IsPlayer(0));
        EXPECT_FALSE(Rooms().IsPlayer(1));
        EXPECT_EQ(Counters.RoomsClosed, 1u);
        EXPECT_EQ(Counters.TimedOutPeers, c.TimedOut);
        // Its steps stop.
        Advance(100ms);
        EXPECT_TRUE(Take().empty());
    }
}

// A room nobody joins closes at its expiry with Error; a joined one does not.
TEST_F(RelayRoomsTest, AWaitingRoomExpiresAndAJoinedOneDoesNot) {
    Options.RoomExpiry = 5.0;
    Make();
    const std::int32_t waiting = Open(0);
    Open(2);
    ASSERT_TRUE(Rooms().OnJoinMessage(3, At("10.0.0.3"), 3, Join(false, Open(4)), Now));
    Take();
    EXPECT_EQ(Rooms().NextTimerDue(Now + 1h), Now + 500ms);  // a countdown packet
    Advance(4990ms);
    EXPECT_TRUE(Disconnects(Take()).empty());
    Advance(10ms);
    Disconnected expired = Disconnects(Take());
    std::sort(expired.begin(), expired.end());
    EXPECT_EQ(expired, (Disconnected{{0, EndReason::Error}, {2, EndReason::Error}}));
    EXPECT_EQ(Rooms().OpenRooms(), 1u);
    EXPECT_TRUE(Rooms().IsPlayer(4));
    // Its number is free: a join finds no room.
    EXPECT_FALSE(Rooms().OnJoinMessage(5, At("10.0.0.5"), 3, Join(false, waiting), Now));
    EXPECT_EQ(Disconnects(Take()), (Disconnected{{5, EndReason::NoRoom}}));
}

// Joins and creates that are refused, and with what.
TEST_F(RelayRoomsTest, RefusedJoinsAndCreatesSayWhy) {
    const std::int32_t room = Pair();
    struct Case {
        const char* Name;
        Bytes Message;
        EndReason Reason;
    };
    const Case cases[] = {
        {"unknown room", Join(false, room ^ 0x55), EndReason::NoRoom},
        {"room already full", Join(false, room), EndReason::NoRoom},
        {"no join", Input(0, 0, 1), EndReason::Error},
        {"short join", {0x01}, EndReason::Error},
        {"empty", {}, EndReason::Error},
    };
    PeerId peer = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Rooms().OnJoinMessage(peer, At("10.0.1.1"), 3, c.Message, Now));
        EXPECT_EQ(Disconnects(Take()), (Disconnected{{peer, c.Reason}}));
        ++peer;
    }
    EXPECT_EQ(Counters.RefusedNoRoom, 2u);
    EXPECT_EQ(Counters.RefusedBadJoin, 3u);
    // Every room taken: Error.
    for (int i = 0; i < 3; ++i) {
        Open(peer++, At("10.0.2.1"));
    }
    EXPECT_FALSE(Rooms().OnJoinMessage(peer, At("10.0.2.2"), 3, Join(true), Now));
    EXPECT_EQ(Disconnects(Take()), (Disconnected{{peer, EndReason::Error}}));
    EXPECT_EQ(Counters.RefusedFull, 1u);
}

// Rooms held and waiting per address, and a gateway's address past them.
TEST_F(RelayRoomsTest, AnAddressHoldsItsShareOfRoomsAndAGatewayMore) {
    Options.MaxRooms = 20;
    Options.MaxRoomsPerAddress = 3;
    Options.MaxWaitingRoomsPerAddress = 2;
    Options.Gateways = {"10.9.9.9"};
    Make();
    PeerId peer = 0;
    const auto create = [&](const char* ip) {
        const bool in = Rooms().OnJoinMessage(peer++, At(ip), 3, Join(true), Now);
        Take();
        return in;
    };
    EXPECT_TRUE(create("10.0.0.1"));
    EXPECT_TRUE(create("10.0.0.1"));
    EXPECT_FALSE(create("10.0.0.1"));  // two waiting
    EXPECT_TRUE(create("10.0.0.2"));   // another address
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(create("10.9.9.9")) << i;
    }
    EXPECT_EQ(Counters.RefusedAddressRooms, 1u);
}

// Malformed or unknown messages from a player: past the burst the sender is dropped
// with Error and the partner told the player left.
TEST_F(RelayRoomsTest, APlayerSendingBadMessagesIsDroppedWithItsRoom) {
    Pair();
    const Bytes bad[] = {
        {}, {0x05, 0x01}, {0xFF}, {0x05, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const Bytes& b : bad) {
        Rooms().OnPlayerMessage(1, 1, b, Now);
    }
    EXPECT_EQ(Disconnects(Take()),
              (Disconnected{{0, EndReason::PlayerLeftOrDead}, {1, EndReason::Error}}));
    EXPECT_EQ(Counters.BadMessages, 4u);
    EXPECT_EQ(Counters.DroppedPeers, 1u);
    EXPECT_EQ(Rooms().OpenRooms(), 0u);
}

// State hashes go to the partner unchanged on their own channel, never as input; a
// malformed one, one over the rate or one whose partner lacks the channel is dropped.
TEST_F(RelayRoomsTest, StateHashesArePassedOnToThePartnerOnly) {
    const std::int32_t room = Open(0);
    ASSERT_TRUE(Rooms().OnJoinMessage(1, At("10.0.0.2"), 3, Join(false, room), Now));
    Take();
    Bytes hash(net::StateHashPacket::Size, 0xAB);
    hash[0] = net::StateHashPacket::PacketId;
    Rooms().OnPlayerMessage(0, kStateCheckChannel, hash, Now);
    const auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].To, 1);
    EXPECT_EQ(sent[0].Channel, kStateCheckChannel);
    EXPECT_EQ(sent[0].Data, hash);
    Rooms().OnPlayerMessage(0, kStateCheckChannel, Bytes(hash.begin(), hash.end() - 1), Now);
    EXPECT_TRUE(Take().empty());
    for (int i = 0; i < 40; ++i) {
        Rooms().OnPlayerMessage(1, kStateCheckChannel, hash, Now);
    }
    EXPECT_EQ(Take().size(), 16u);  // the burst
    EXPECT_EQ(Counters.StateHashes, 17u);
    EXPECT_EQ(Counters.StateHashesDropped, 25u);
    EXPECT_EQ(Counters.BadMessages, 0u);

    // A partner of an older build opened two channels only.
    const std::int32_t old = Open(2);
    ASSERT_TRUE(Rooms().OnJoinMessage(3, At("10.0.0.3"), 2, Join(false, old), Now));
    Take();
    Rooms().OnPlayerMessage(2, kStateCheckChannel, hash, Now);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Counters.StateHashesDropped, 26u);
}
