// The relay's limits per source address against the real throng-relay: the rooms one
// address may hold and open, and the addresses let past those limits (a gateway).
// Every client here is a raw endpoint bound to its own loopback address.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"
#include "net/Packets.h"
#include "net/Transport.h"

using namespace net;
using nettest::RelayProcess;

namespace {

// Connections from one loopback address: each opens a room or joins one, and ends
// with a room number, a refusal or nothing.
class Address {
public:
    explicit Address(const std::string& ip, std::size_t connections = 64)
        : _host(_listener, connections) {
        _listener.NetworkReceive = [this](NetPeer& peer, PayloadReader& r, DeliveryMethod) {
            if (!r.EndOfData() && r.PeekByte() == JoinPacket::PacketId) {
                Rooms.push_back(JoinPacket(r).RoomKey);
                RoomPeers.push_back(&peer);
            } else if (!r.EndOfData() && r.PeekByte() == ReadyPacket::PacketId) {
                ++Readies[&peer];
            }
        };
        _listener.PeerDisconnected = [this](NetPeer&, const DisconnectInfo& info) {
            PayloadReader r = info.AdditionalData;
            try {
                Ends.push_back(EndPacket(r).EndReason);
            } catch (const NetError&) {
                ++Lost;  // no answer at all
            }
        };
        _listener.PeerConnected = [this](NetPeer&) { ++Connected; };
        _host.Start(ip);
    }

    NetPeer* Create(int port) {
        JoinPacket create;
        create.Create = true;
        return Send(port, create);
    }
    NetPeer* Join(int port, std::int32_t room) {
        JoinPacket join;
        join.RoomKey = room;
        return Send(port, join);
    }
    // Creates `n` rooms one after the other, each given `seconds`; how many were
    // opened.
    int CreateRooms(int port, int n, double seconds = 20.0) {
        const std::size_t before = Rooms.size();
        for (int i = 0; i < n; ++i) {
            const std::size_t outcomes = Outcomes();
            Create(port);
            if (!PumpUntil([&] { return Outcomes() > outcomes; }, seconds)) {
                break;
            }
        }
        return static_cast<int>(Rooms.size() - before);
    }
    // Joins `room` and waits for the countdown or a refusal: whether it got in.
    bool JoinRoom(int port, std::int32_t room) {
        const std::size_t ends = Ends.size();
        NetPeer* peer = Join(port, room);
        const int readies = Readies[peer];
        return PumpUntil([&] { return Readies[peer] > readies || Ends.size() > ends; }) &&
               Readies[peer] > readies;
    }
    void Leave(NetPeer& peer) { _host.Disconnect(peer, 1); }

    bool PumpUntil(const std::function<bool()>& done, double seconds = 20.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            _host.Service(2);
        }
        return true;
    }
    void Pump(double seconds) {
        PumpUntil([] { return false; }, seconds);
    }
    std::size_t Outcomes() const { return Rooms.size() + Ends.size() + Lost; }

    std::vector<std::int32_t> Rooms;
    std::vector<NetPeer*> RoomPeers;
    std::vector<EndReason> Ends;
    std::map<NetPeer*, int> Readies;
    int Connected = 0;
    int Lost = 0;

private:
    NetPeer* Send(int port, const JoinPacket& packet) {
        PayloadWriter w;
        packet.Serilize(w);
        return _host.Connect("127.0.0.1", port, w.Data());
    }

    NetEventListener _listener;
    NetHost _host;
};

// Connection requests that never finish their handshake, from `addresses` loopback
// addresses at `rate` a second each, until stopped. The hosts are flushed, never
// serviced, so the relay's answers are never confirmed.
class HalfOpenFlood {
public:
    HalfOpenFlood(int port, const std::string& prefix, int addresses, double rate) {
        for (int i = 0; i < addresses; ++i) {
            _hosts.push_back(std::make_unique<NetHost>(_quiet, 512));
            _hosts.back()->Start(prefix + std::to_string(i + 1));
        }
        _thread = std::thread([this, port, rate] {
            PayloadWriter w;
            JoinPacket create;
            create.Create = true;
            create.Serilize(w);
            const auto period = std::chrono::duration<double>(1.0 / rate);
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; !_stop.load() && n < 500; ++n) {
                std::this_thread::sleep_until(
                    start +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(n * period));
                for (auto& h : _hosts) {
                    h->Connect("127.0.0.1", port, w.Data());
                    h->Flush();
                }
            }
        });
    }
    ~HalfOpenFlood() {
        _stop.store(true);
        _thread.join();
    }

private:
    NetEventListener _quiet;
    std::vector<std::unique_ptr<NetHost>> _hosts;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

long long StatsFigure(const std::string& log, const std::string& label) {
    const std::regex figure(label + " ([0-9]+)");
    long long last = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), figure);
         it != std::sregex_iterator(); ++it) {
        last = std::stoll((*it)[1]);
    }
    return last;
}

}  // namespace

// Half-open handshakes fill the relay's cap of connecting peers, each address under
// its own cap: a real player still gets in at once, long before the first of them
// expires (3 s). With few addresses it takes the place of one from the address with
// the most; with many (forged sources are free), of the oldest.
TEST(RelayLimits, HalfOpenFloodsFromManyAddressesCannotKeepPlayersOut) {
    struct Case {
        const char* Prefix;
        int Addresses;
        double Rate;
    };
    const Case cases[] = {{"127.0.8.", 12, 25.0}, {"127.0.9.", 60, 10.0}};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's relay answers a handshake several times slower: the floods
    // are slowed alike, so that a slot lasts as many of its round trips as in a release
    // build (600 forged connects a second cycle the 32 slots faster than it answers).
    constexpr double kRateScale = 0.25;
#else
    constexpr double kRateScale = 1.0;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Addresses);
        RelayProcess relay({"--max-connecting", "32", "--max-connecting-per-address", "4"});
        HalfOpenFlood flood(relay.Port(), c.Prefix, c.Addresses, c.Rate * kRateScale);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the cap is full
        Address player("127.0.0.1");
        EXPECT_EQ(player.CreateRooms(relay.Port(), 3, 2.0), 3);
        relay.Signal(SIGUSR1);
        ASSERT_TRUE(relay.WaitForLog("handshakes crowded out"));
        const std::string text = relay.LogText();
        EXPECT_GT(StatsFigure(text, "handshakes crowded out"), 0) << text;
        EXPECT_LE(StatsFigure(text, "bytes, connecting"), 32) << text;
        EXPECT_EQ(StatsFigure(text, "expired handshakes"), 0) << text;
    }
}

// With the defaults, one address opens 16 rooms that wait for a partner and no more;
// the others are refused with Error and say why, while another address still opens a
// room. (Before the cap, one address could take every room of the relay.)
TEST(RelayLimits, OneAddressCannotTakeEveryRoom) {
    RelayProcess relay;
    Address hog("127.0.7.1");
    EXPECT_EQ(hog.CreateRooms(relay.Port(), 20), 16);
    EXPECT_EQ(hog.Ends, std::vector<EndReason>(4, EndReason::Error));
    EXPECT_TRUE(relay.WaitForLog("refused: its address holds 16 rooms (16 waiting"));

    Address player("127.0.7.2");
    EXPECT_EQ(player.CreateRooms(relay.Port(), 1), 1);
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("refused for rooms per address"));
    // A periodic stats line may have been written before the last refusal: wait for the
    // one the signal asked for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (StatsFigure(relay.LogText(), "refused for rooms per address") != 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(StatsFigure(relay.LogText(), "refused for rooms per address"), 4);
}

// Rooms held and rooms waiting are counted per address, and freed when a room is
// joined, closed or expires. Each row is one step, in order.
TEST(RelayLimits, RoomsHeldAndWaitingAreCountedPerAddress) {
    RelayProcess relay({"--max-rooms-per-address", "3", "--max-waiting-rooms-per-address", "2",
                        "--room-expiry", "4", "--countdown", "60"});
    Address hog("127.0.7.11");
    Address partner("127.0.7.12");
    Address other("127.0.7.13");
    const int port = relay.Port();

    // Two waiting rooms, then the waiting cap.
    ASSERT_EQ(hog.CreateRooms(port, 3), 2);
    // A partner from elsewhere joins one: it plays, so the hog may open one more, and
    // then it holds three, its whole share.
    ASSERT_TRUE(partner.JoinRoom(port, hog.Rooms[0]));
    EXPECT_EQ(hog.CreateRooms(port, 2), 1);
    EXPECT_EQ(hog.Ends, std::vector<EndReason>(2, EndReason::Error));
    // Others are not held back by the hog's share.
    EXPECT_EQ(other.CreateRooms(port, 2), 2);
    // One address joining its own room holds it once.
    ASSERT_TRUE(other.JoinRoom(port, other.Rooms[0]));
    EXPECT_EQ(other.CreateRooms(port, 1), 1);
    // A join counts against the joiner's share too: the hog holds three already.
    EXPECT_FALSE(hog.JoinRoom(port, other.Rooms[1]));
    EXPECT_EQ(hog.Ends.back(), EndReason::Error);
    // Leaving a waiting room frees its place in the share.
    hog.Leave(*hog.RoomPeers[1]);
    hog.Pump(0.5);
    EXPECT_EQ(hog.CreateRooms(port, 2), 1);
    // The waiting rooms expire and their places are free again: two can be opened.
    hog.Pump(4.5);
    EXPECT_TRUE(relay.WaitForLog("closed: expired, nobody joined"));
    EXPECT_EQ(hog.CreateRooms(port, 3), 2);
}

// A gateway's address is let past every limit per address (and only a gateway's):
// many connections at once, more than the connection rate, and more rooms than one
// address may hold. Each row is one relay: what each address manages to open.
TEST(RelayLimits, OnlyGatewaysArePastTheLimitsPerAddress) {
    struct Case {
        std::vector<std::string> Gateways;
        int FromGateway;  // rooms 127.0.5.1 opens
        int FromOther;    // rooms 127.0.5.2 opens
    };
    const Case cases[] = {
        {{}, 1, 1},
        {{"--gateway", "127.0.5.1"}, 6, 1},
        {{"--gateway", "127.0.5.3", "--gateway", "127.0.5.1"}, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Gateways.size());
        std::vector<std::string> args = {"--connect-rate",
                                         "0.01",
                                         "--connect-burst",
                                         "3",
                                         "--max-connecting-per-address",
                                         "2",
                                         "--max-rooms-per-address",
                                         "2",
                                         "--max-waiting-rooms-per-address",
                                         "1"};
        args.insert(args.end(), c.Gateways.begin(), c.Gateways.end());
        RelayProcess relay(args);
        Address gateway("127.0.5.1");
        Address other("127.0.5.2");
        // Six creates at once from each address.
        for (int i = 0; i < 6; ++i) {
            gateway.Create(relay.Port());
            other.Create(relay.Port());
        }
        const auto settled = [&] {
            return static_cast<int>(gateway.Rooms.size()) >= c.FromGateway &&
                   static_cast<int>(other.Rooms.size()) >= c.FromOther;
        };
        for (int i = 0; i < 1000 && !settled(); ++i) {
            gateway.Pump(0.01);
            other.Pump(0.01);
        }
        // A little longer: nothing more gets through.
        for (int i = 0; i < 50; ++i) {
            gateway.Pump(0.01);
            other.Pump(0.01);
        }
        EXPECT_EQ(static_cast<int>(gateway.Rooms.size()), c.FromGateway);
        EXPECT_EQ(static_cast<int>(other.Rooms.size()), c.FromOther);
    }
    try {
        RelayProcess relay({"--gateway", "gateway.example"});
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& ex) {
        EXPECT_NE(std::string(ex.what()).find("--gateway"), std::string::npos) << ex.what();
    }
}

// The new limits are checked at start like every other option.
TEST(RelayLimits, TheLimitsPerAddressAreCheckedAtStart) {
    struct Case {
        std::vector<std::string> Args;
        const char* Flag;
    };
    const Case cases[] = {
        {{"--max-rooms-per-address", "0"}, "--max-rooms-per-address"},
        {{"--max-rooms-per-address", "2001"}, "--max-rooms-per-address"},
        {{"--max-waiting-rooms-per-address", "0"}, "--max-waiting-rooms-per-address"},
        {{"--max-rooms-per-address", "2", "--max-waiting-rooms-per-address", "3"},
         "--max-waiting-rooms-per-address"},
        {{"--gateway", "127.0.0.1", "--gateway", "10.0.0"}, "--gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Flag);
        try {
            RelayProcess relay(c.Args);
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& ex) {
            EXPECT_NE(std::string(ex.what()).find(c.Flag), std::string::npos) << ex.what();
        }
    }
    RelayProcess relay({"--max-rooms-per-address", "1", "--max-waiting-rooms-per-address", "1",
                        "--gateway", "127.0.0.2", "--gateway", "10.1.2.3"});
    EXPECT_TRUE(relay.WaitForLog("Gateway 10.1.2.3: exempt from the limits per address"));
}
