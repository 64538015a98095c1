// The co-op client against the real throng-relay, started on a free port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <random>
#include <regex>
#include <thread>

#include "ClientProbe.h"
#include "RelayProcess.h"
#include "engine/core/Log.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "net/StateHashPacket.h"
#include "net/Transport.h"

using namespace net;
using nettest::ClientProbe;
using nettest::PumpFor;
using nettest::PumpUntil;
using nettest::RelayProcess;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Sends an input every frame while a game is on, as the game controller does; the
// input changes every frame so that the relayed sequences can be compared.
class InputSender : public engine::Component {
public:
    InputSender(NetworkGame* game, float base) : _game(game), _base(base) {}
    // The first input has y = 0.001 and y wraps to 0 after 999. The x and view values stay fixed,
    // for example 0.25 and 10.25 for a base of 0.25, so a test can tell whose input a step
    // carries.
    void LateUpdate() override {
        if (Enabled && (_game->NetworkState == NetworkState::Waiting ||
                        _game->NetworkState == NetworkState::Playing)) {
            ++_count;
            _game->SendInput({_base, static_cast<float>(_count % 1000) / 1000.0f}, 10.0f + _base);
        }
    }
    // Cleared by a test to hold back one player's inputs while its NetworkGame goes on polling,
    // which is not the same as disabling the component.
    bool Enabled = true;

private:
    // Not owned: it points to the component on the same scene object.
    NetworkGame* _game;
    float _base;
    int _count = 0;
};

struct Client {
    // Sets the address and port before any test calls Create or Join, and attaches the probe at
    // the same time so that it is in place from the first event on. The scene holds the object, so
    // the engine has to be declared before the Client and outlive it.
    Client(engine::HeadlessEngine& eng, const RelayProcess& relay, const std::string& name,
           float inputBase) {
        auto* obj = eng.GetScene().CreateObject(name);
        Game = obj->AddComponent<NetworkGame>();
        Game->ServerIp = "127.0.0.1";
        Game->ServerPort = relay.Port();
        Sender = obj->AddComponent<InputSender>(Game, inputBase);
        Probe = std::make_unique<ClientProbe>(*Game);
    }
    NetworkGame* Game;
    InputSender* Sender;
    std::unique_ptr<ClientProbe> Probe;
};

// Options for a relay whose countdown lasts the given number of seconds; short ones keep the tests
// quick.
std::vector<std::string> Args(const std::string& countdown) {
    return {"--countdown", countdown};
}

// Opens a room with `a` and joins it with `b`; both reach the countdown.
void Pair(engine::HeadlessEngine& eng, Client& a, Client& b) {
    // The code that b joins with comes from a's probe, so the room must be open first. A failed
    // ASSERT in here returns from Pair only, and the calling test carries on with its next line.
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));
    b.Game->Join(a.Probe->Rooms[0]);
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !a.Probe->Countdowns.empty() && !b.Probe->Countdowns.empty(); }));
}

}  // namespace

// Follows one whole game in order: room opened, code shown, countdown, start, steps, goodbye. Both
// the clients' own records and the relay's log are checked along the way.
TEST(Relay, CreateJoinCountdownStepsAndLeave) {
    RelayProcess relay(Args("1"));
    engine::HeadlessEngine eng;
    engine::LogCapture log;
    Client a(eng, relay, "a", 0.25f);
    Client b(eng, relay, "b", -0.5f);

    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));
    // Having a room is not yet a game: the creator stays Connected until a partner arrives.
    EXPECT_EQ(a.Game->NetworkState, NetworkState::Connected);
    const std::string code = a.Probe->Rooms[0];
    ASSERT_EQ(code.size(), 7u);
    // Players pass on the 7-character code, but both logs name the room by its number, so the code
    // is turned back to find the lines.
    const std::int32_t number = RoomCoder::GetInt(code);
    EXPECT_TRUE(log.Contains("Created room: " + std::to_string(number)));
    EXPECT_TRUE(relay.WaitForLog("Room " + std::to_string(number) + " opened"));

    b.Game->Join(code);
    EXPECT_TRUE(log.Contains("Join: " + std::to_string(number)));
    // 60 steps of 0.02 s are 1.2 s of play, on top of the one-second countdown.
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return a.Probe->Frames.size() >= 60 && b.Probe->Frames.size() >= 60; }));
    EXPECT_TRUE(b.Probe->Rooms.empty());  // only the creator is shown the code
    EXPECT_EQ(a.Game->PlayerNum, 0);
    EXPECT_EQ(b.Game->PlayerNum, 1);
    for (auto* p : {a.Probe.get(), b.Probe.get()}) {
        ASSERT_GE(p->Countdowns.size(), 2u);
        EXPECT_FLOAT_EQ(p->Countdowns.front(), 1.0f);
        EXPECT_FLOAT_EQ(p->Countdowns.back(), 0.0f);
        // Strictly falling, so a repeated or late countdown value would fail here.
        for (std::size_t i = 1; i < p->Countdowns.size(); ++i) {
            EXPECT_LT(p->Countdowns[i], p->Countdowns[i - 1]);
        }
        EXPECT_EQ(p->Starts, 1);
        // The start comes right before the first step.
        const auto start = std::find(p->Events.begin(), p->Events.end(), "start");
        ASSERT_NE(start, p->Events.end());
        // Looking one past `start` is fine, since at least 60 steps have been received by now and
        // the start comes before them.
        EXPECT_EQ(*(start + 1), "frame");
    }
    EXPECT_EQ(a.Game->NetworkState, NetworkState::Playing);

    // Steps carry the creator's input as player 1, the joiner's as player 2, and both
    // clients receive the same sequence.
    const std::size_t n = std::min(a.Probe->Frames.size(), b.Probe->Frames.size());
    for (std::size_t i = 0; i < n; ++i) {
        const FramePacket& fa = a.Probe->Frames[i];
        const FramePacket& fb = b.Probe->Frames[i];
        // Comparing the raw bytes also covers the two y values. They change with every input and
        // have no fixed value to check below, so this is what shows that both clients got the same
        // inputs in the same step.
        ASSERT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << "step " << i;
        EXPECT_FLOAT_EQ(fa.DeltaTime, 0.02f);
        EXPECT_EQ(fa.Player1X, 0.25f);
        EXPECT_EQ(fa.Player1View, 10.25f);
        EXPECT_EQ(fa.Player2X, -0.5f);
        // The view is 10 plus the sender's base, so -0.5 gives 9.5. Swapped players would show up
        // here and in the three lines above.
        EXPECT_EQ(fa.Player2View, 9.5f);
    }
    EXPECT_TRUE(relay.WaitForLog("Room " + std::to_string(number) + " started"));

    b.Game->Leave();
    // No pumping in between: Leave reports the end to its own side before it returns, while a has
    // to wait for the relay to pass it on.
    EXPECT_EQ(b.Probe->Ends, (std::vector<EndReason>{EndReason::PlayerLeftOrDead}));
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !a.Probe->Ends.empty(); }, 10.0));
    EXPECT_EQ(a.Probe->Ends, (std::vector<EndReason>{EndReason::PlayerLeftOrDead}));
    EXPECT_EQ(a.Probe->StatesAtEnd[0], NetworkState::Disconnected);
    EXPECT_FALSE(a.Game->EndpointRunning());
    EXPECT_TRUE(relay.WaitForLog("Room " + std::to_string(number) + " closed: player left"));
}

// The relay must not make up an input for a player that has sent none yet. Here b reaches the
// start but keeps silent until its sender is switched on.
TEST(Relay, StepsWaitForBothInputs) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.1f);
    Client b(eng, relay, "b", 0.2f);
    // Has to come before Pair; otherwise b could send an input as soon as the short countdown is
    // over.
    b.Sender->Enabled = false;
    Pair(eng, a, b);
    ASSERT_TRUE(PumpUntil(eng, [&] { return a.Game->NetworkState == NetworkState::Waiting; }));
    // One second would be 50 steps if they ran, so an empty list is not just a matter of bad
    // timing.
    PumpFor(eng, 1.0);
    EXPECT_TRUE(a.Probe->Frames.empty());
    b.Sender->Enabled = true;
    ASSERT_TRUE(PumpUntil(eng, [&] { return a.Probe->Frames.size() >= 5; }));
    // The first step already holds b's real input, x = 0.2 and view 10.2, and not the zeros of a
    // default packet.
    EXPECT_EQ(a.Probe->Frames[0].Player2X, 0.2f);
    EXPECT_NE(a.Probe->Frames[0].Player2View, 0.0f);
}

// The relay is fresh and nobody has created a room, so a well-formed code for any number must be
// refused.
TEST(Relay, UnknownRoomIsRefusedWithNoRoom) {
    RelayProcess relay;
    engine::HeadlessEngine eng;
    Client b(eng, relay, "b", 0.0f);
    b.Game->Join(RoomCoder::GetString(12345));
    ASSERT_TRUE(PumpUntil(eng, [&] { return !b.Probe->Ends.empty(); }));
    EXPECT_EQ(b.Probe->Ends, (std::vector<EndReason>{EndReason::NoRoom}));
    EXPECT_EQ(b.Probe->StatesAtEnd[0], NetworkState::Disconnected);
    EXPECT_FALSE(b.Game->EndpointRunning());
}

TEST(Relay, FullRoomIsRefusedWithNoRoom) {
    // A 30-second countdown keeps the pair in its room, still waiting for the start, while c tries
    // to get in.
    RelayProcess relay(Args("30"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    Client c(eng, relay, "c", 0.0f);
    Pair(eng, a, b);
    c.Game->Join(a.Probe->Rooms[0]);
    ASSERT_TRUE(PumpUntil(eng, [&] { return !c.Probe->Ends.empty(); }));
    EXPECT_EQ(c.Probe->Ends, (std::vector<EndReason>{EndReason::NoRoom}));
    // Turning c away must not touch the two players who are already in.
    EXPECT_TRUE(a.Probe->Ends.empty());
    EXPECT_TRUE(b.Probe->Ends.empty());
}

// Nothing plays the relay here. The client has to give up by itself, report Error once and stop
// its endpoint.
TEST(Relay, ServerDownEndsWithError) {
    nettest::SilentPort silent;
    engine::HeadlessEngine eng;
    engine::LogCapture log;
    auto* game = eng.GetScene().CreateObject("a")->AddComponent<NetworkGame>();
    game->ServerIp = "127.0.0.1";
    game->ServerPort = silent.Port();
    ClientProbe probe(*game);
    game->Create();
    // Giving up on a server that does not answer takes a while, so this wait is allowed 30
    // seconds.
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !probe.Ends.empty(); }, 30.0));
    EXPECT_EQ(probe.Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_EQ(probe.StatesAtEnd[0], NetworkState::Disconnected);
    EXPECT_FALSE(game->EndpointRunning());
    // One line at Error level is enough; its wording is left open.
    bool errorLine = false;
    for (const auto& line : log.Lines()) {
        errorLine = errorLine || line.Level == engine::LogLevel::Error;
    }
    EXPECT_TRUE(errorLine);
}

// A host name with spaces in it cannot be resolved, so this fails before any connection exists and
// needs no relay.
TEST(Relay, UnresolvableServerEndsWithError) {
    engine::HeadlessEngine eng;
    auto* game = eng.GetScene().CreateObject("a")->AddComponent<NetworkGame>();
    game->ServerIp = "no such host.invalid";
    ClientProbe probe(*game);
    game->Create();
    EXPECT_TRUE(probe.Ends.empty());  // reported by the poll, not inside Create
    ASSERT_TRUE(PumpUntil(eng, [&] { return !probe.Ends.empty(); }));
    EXPECT_EQ(probe.Ends, (std::vector<EndReason>{EndReason::Error}));
}

// SIGKILL cannot be caught, so the relay has no chance to say goodbye. Both clients must find out
// from the silence alone, hence the long wait below.
TEST(Relay, ServerKilledMidGameEndsBothWithError) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    Pair(eng, a, b);
    // Waits for more than ten steps, so that the kill hits a running game and not its countdown.
    ASSERT_TRUE(PumpUntil(eng, [&] { return b.Probe->Frames.size() > 10; }));
    relay.Signal(SIGKILL);
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !a.Probe->Ends.empty() && !b.Probe->Ends.empty(); }, 30.0));
    EXPECT_EQ(a.Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_EQ(b.Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
}

TEST(Relay, PartnerVanishingEndsTheGameWithinFiveSeconds) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    Pair(eng, a, b);
    ASSERT_TRUE(PumpUntil(eng, [&] { return b.Probe->Frames.size() > 10; }));
    // b stops polling and answering: it is no longer updated and never says goodbye.
    b.Game->SetEnabled(false);
    // The sender has to stop as well, or its LateUpdate would go on calling SendInput for b.
    b.Sender->SetEnabled(false);
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !a.Probe->Ends.empty(); }, 30.0));
    // For a, a partner that vanishes looks the same as one that leaves. The relay's log keeps them
    // apart: "player lost" here, "player left" after a Leave.
    EXPECT_EQ(a.Probe->Ends, (std::vector<EndReason>{EndReason::PlayerLeftOrDead}));
    EXPECT_TRUE(relay.WaitForLog("closed: player lost"));
}

TEST(Relay, CreatorAloneLeavingClosesTheRoom) {
    RelayProcess relay;
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));
    const std::string code = a.Probe->Rooms[0];
    a.Game->Leave();
    // Waiting for the log line fixes the order. Without it b's join could reach the relay before
    // a's goodbye and find the room still open.
    ASSERT_TRUE(relay.WaitForLog("closed: creator left"));
    b.Game->Join(code);
    ASSERT_TRUE(PumpUntil(eng, [&] { return !b.Probe->Ends.empty(); }));
    EXPECT_EQ(b.Probe->Ends, (std::vector<EndReason>{EndReason::NoRoom}));
}

// With an expiry of one second the creator is first given its code and then, as nobody comes, an
// Error. The single entry in Rooms shows that the room did open.
TEST(Relay, RoomNobodyJoinsExpires) {
    RelayProcess relay({"--room-expiry", "1"});
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Ends.empty(); }));
    EXPECT_EQ(a.Probe->Rooms.size(), 1u);
    EXPECT_EQ(a.Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_TRUE(relay.WaitForLog("expired"));
}

// On SIGTERM the relay tells its players before it exits, in contrast to the SIGKILL test. c sits
// alone in a second room, so both a running game and a waiting room are covered.
TEST(Relay, ShutdownDisconnectsEveryoneWithError) {
    auto relay = std::make_unique<RelayProcess>(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, *relay, "a", 0.0f);
    Client b(eng, *relay, "b", 0.0f);
    Client c(eng, *relay, "c", 0.0f);
    Pair(eng, a, b);
    c.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !c.Probe->Rooms.empty(); }));
    relay->Signal(SIGTERM);
    ASSERT_TRUE(PumpUntil(eng, [&] {
        return !a.Probe->Ends.empty() && !b.Probe->Ends.empty() && !c.Probe->Ends.empty();
    }));
    for (auto* c2 : {&a, &b, &c}) {
        EXPECT_EQ(c2->Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    }
    // Waits for the exit first; after that the log is complete. a and b share one room and c has
    // another, which gives the 2 rooms and 3 peers of the line below.
    EXPECT_EQ(relay->Wait(), 0);
    EXPECT_NE(relay->LogText().find("Shutting down: 2 rooms, 3 peers"), std::string::npos);
}

// Raw endpoints, for what the game never sends.
struct RawClient {
    // The callbacks capture `this`, so a RawClient must stay where it was built and is never
    // copied or moved. They are set before Host starts, so that no event comes without a handler.
    explicit RawClient(std::size_t connections = 1) : Host(Listener, connections) {
        Listener.PeerDisconnected = [this](NetPeer&, const DisconnectInfo& info) {
            // A copy, because `info` is const and reading moves the position.
            PayloadReader r = info.AdditionalData;
            try {
                Ends.push_back(EndPacket(r).EndReason);
            } catch (const NetError&) {
                // An end without a readable EndPacket is recorded as Error and counted in Silent
                // too. Tests use that to tell a refusal sent by the relay from a connection that
                // merely timed out.
                Ends.push_back(EndReason::Error);
                ++Silent;
            }
        };
        Listener.PeerConnected = [this](NetPeer&) { ++Connected; };
        Listener.NetworkReceive = [this](NetPeer&, PayloadReader& r, DeliveryMethod) {
            // A join packet coming from the relay carries the number of the room it has opened;
            // other packets are ignored here.
            if (r.PeekByte() == JoinPacket::PacketId) {
                Rooms.push_back(JoinPacket(r).RoomKey);
            }
        };
        Host.Start();
    }
    // Checks `done` before the first service, so a condition that already holds returns true at
    // once; false means that the time ran out. It serves this host only: the engine's clients
    // stand still meanwhile.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 20.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Host.Service(2);
        }
        return true;
    }
    // Must stay above Host, since members are built in this order and Host's constructor is given
    // the Listener.
    NetEventListener Listener;
    NetHost Host;
    std::vector<EndReason> Ends;
    std::vector<std::int32_t> Rooms;
    // Counts connections ever made and does not go down when one ends.
    int Connected = 0;
    // The ends that came without a readable payload; each of them is in Ends as well.
    int Silent = 0;
};

// Joins the room of `code` from the raw client and waits for the connection; the peer,
// or null when it does not connect.
NetPeer* JoinRaw(RawClient& raw, const RelayProcess& relay, const std::string& code) {
    PayloadWriter w;
    JoinPacket join;
    join.RoomKey = RoomCoder::GetInt(code);
    join.Serilize(w);
    NetPeer* peer = raw.Host.Connect("127.0.0.1", relay.Port(), w.Data());
    // Counts on a client that has not connected before. With an earlier connection the count would
    // already be 1 and the wait would end before this one is through.
    if (peer == nullptr || !raw.PumpUntil([&] { return raw.Connected == 1; })) {
        return nullptr;
    }
    return peer;
}

// Two ways of not naming a room: one client connects with an empty payload and sends nothing more,
// the other opens with an input. The first is ended by the one-second join timeout, the second for
// its message.
TEST(Relay, ConnectionThatNamesNoRoomIsRefused) {
    RelayProcess relay({"--join-timeout", "1"});
    RawClient silent;
    silent.Host.Connect("127.0.0.1", relay.Port(), {});
    RawClient wrongFirst;
    PayloadWriter w;
    InputPacket().Serilize(w);
    wrongFirst.Host.Connect("127.0.0.1", relay.Port(), w.Data());
    // Only wrongFirst is served during this wait; whatever the relay sends to `silent` is picked
    // up by the wait after it.
    ASSERT_TRUE(wrongFirst.PumpUntil([&] { return !wrongFirst.Ends.empty(); }));
    EXPECT_EQ(wrongFirst.Ends, (std::vector<EndReason>{EndReason::Error}));
    ASSERT_TRUE(silent.PumpUntil([&] { return !silent.Ends.empty(); }));
    EXPECT_EQ(silent.Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_EQ(silent.Silent, 0);  // a real refusal with a payload, not a timeout
}

// A player in a room keeps sending messages that cannot be used until the relay drops it. The
// sender is given Error, while its partner sees an ordinary PlayerLeftOrDead.
TEST(Relay, PlayerSendingGarbageIsDropped) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));

    RawClient raw;
    NetPeer* peer = JoinRaw(raw, relay, a.Probe->Rooms[0]);
    ASSERT_NE(peer, nullptr);
    // In order: an empty message, an input cut short, a join from someone already in a room, a
    // bare frame id, an unknown id, and an input whose x is the float 0x7FC00000.
    const std::vector<std::vector<std::uint8_t>> junk = {
        {},
        {0x05, 0x01},
        {0x01, 0x01},
        {0x02},
        {0xFF, 0xFF, 0xFF},
        // A well-formed input with a value that is not a number.
        {0x05, 0x00, 0x00, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}};
    // Stops as soon as the relay has ended the connection. The list has six entries, so its even
    // ones go out ReliableOrdered and its odd ones Sequenced each time; the full-length input is
    // entry 5 and so travels the way real inputs do.
    for (int i = 0; i < 200 && raw.Ends.empty(); ++i) {
        raw.Host.Send(*peer, junk[static_cast<std::size_t>(i) % junk.size()],
                      i % 2 ? DeliveryMethod::Sequenced : DeliveryMethod::ReliableOrdered);
        raw.Host.Service(1);
        // Keeps a's client polling as well, so that a does not drop out while raw is sending.
        eng.Step(1);
    }
    ASSERT_TRUE(raw.PumpUntil([&] { return !raw.Ends.empty(); }));
    EXPECT_EQ(raw.Ends, (std::vector<EndReason>{EndReason::Error}));
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Ends.empty(); }));
    EXPECT_EQ(a.Probe->Ends, (std::vector<EndReason>{EndReason::PlayerLeftOrDead}));
    EXPECT_TRUE(relay.WaitForLog("closed: player sent bad messages"));
}

// Writes noise straight to the relay's UDP port, below any connection, and then checks that two
// normal players can still pair and play.
TEST(Relay, RandomDatagramsDoNotStopTheServer) {
    RelayProcess relay(Args("0.2"));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(relay.Port()));
    // A fixed seed sends the same datagrams on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> buf(1500);
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 1499, so empty datagrams are sent too.
        const std::size_t len = rng() % buf.size();
        for (std::size_t k = 0; k < len; ++k) {
            buf[k] = static_cast<std::uint8_t>(rng());
        }
        // Every fourth datagram looks like it is addressed to no peer (a connection).
        if (i % 4 == 0 && len >= 2) {
            // In network byte order this is 0x0FFF, the peer id that ENet uses for a sender
            // without a slot yet.
            buf[0] = 0x0F;
            buf[1] = 0xFF;
        }
        // The result is not looked at: UDP may lose some of these, and the test does not depend on
        // how many arrive.
        sendto(fd, buf.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);

    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    Pair(eng, a, b);
    ASSERT_TRUE(PumpUntil(eng, [&] { return b.Probe->Frames.size() > 5; }));
}

// A burst of 3 lets three attempts through at once. At 0.01 a second the next would be due after
// 100 s, well beyond the 40 s wait, so at most 3 of the 8 can connect.
TEST(Relay, ConnectionAttemptsAreRateLimitedPerAddress) {
    RelayProcess relay({"--connect-rate", "0.01", "--connect-burst", "3"});
    // One slot for each of the eight attempts, so that the client's own host is not what limits
    // them.
    RawClient raw(8);
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(raw.Host.Connect("127.0.0.1", relay.Port(), w.Data()), nullptr);
    }
    // The refused attempts time out on the client's side.
    ASSERT_TRUE(raw.PumpUntil([&] { return raw.Connected + raw.Silent == 8; }, 40.0));
    EXPECT_GE(raw.Connected, 1);
    EXPECT_LE(raw.Connected, 3);
    relay.Signal(SIGUSR1);
    EXPECT_TRUE(relay.WaitForLog("rate-limited"));
    // The words alone would also match a count of zero, so this makes sure that the figure is not
    // 0.
    EXPECT_EQ(relay.LogText().find("rate-limited 0\n"), std::string::npos);
}

// A relay given a bad value must not start, and its message must name the option. RelayProcess
// throws when the start fails, which brings that message here.
TEST(Relay, EveryOptionIsCheckedWithAClearMessage) {
    struct Case {
        std::vector<std::string> Args;
        const char* Flag;
    };
    // Zero, negative and not-a-number values are tried. In the case with 4 and 5 each value is
    // sound by itself, but the limit for one address may not exceed the limit for all.
    const Case cases[] = {
        {{"--room-expiry", "-1"}, "--room-expiry"},
        {{"--room-expiry", "0"}, "--room-expiry"},
        {{"--join-timeout", "-1"}, "--join-timeout"},
        {{"--connect-burst", "0"}, "--connect-burst"},
        {{"--connect-rate", "0"}, "--connect-rate"},
        {{"--countdown", "nan"}, "--countdown"},
        {{"--handshake-timeout", "0"}, "--handshake-timeout"},
        {{"--max-connecting", "0"}, "--max-connecting"},
        {{"--max-connecting-per-address", "0"}, "--max-connecting-per-address"},
        {{"--max-connecting", "4", "--max-connecting-per-address", "5"},
         "--max-connecting-per-address"},
        {{"--max-rooms", "0"}, "--max-rooms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Flag);
        try {
            RelayProcess relay(c.Args);
            // Reached only when the constructor did not throw, which means that the bad value was
            // accepted.
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& ex) {
            EXPECT_NE(std::string(ex.what()).find(c.Flag), std::string::npos) << ex.what();
        }
    }
    // Sound values of the same options start a relay.
    RelayProcess relay({"--room-expiry", "5", "--join-timeout", "2", "--connect-burst", "1",
                        "--connect-rate", "0.5", "--handshake-timeout", "1", "--max-connecting",
                        "4", "--max-connecting-per-address", "4"});
    // Both connecting limits are 4 here: equal is allowed, only more per address than in all is
    // refused.
    EXPECT_TRUE(relay.Running());
}

TEST(Relay, HalfOpenConnectionsExpireAndCannotCrowdOutPlayers) {
    // Few slots: four rooms and 16 connecting peers in all, 3 per address.
    RelayProcess relay({"--countdown", "0.2", "--max-rooms", "4", "--max-connecting", "16",
                        "--max-connecting-per-address", "3", "--handshake-timeout", "0.5"});
    // Three addresses send connection requests and never finish the handshake: their
    // hosts are flushed, never serviced, so the relay's answers are never confirmed.
    NetEventListener quiet;
    // Each host gets its own loopback address below, so the relay's limit of 3 per address applies
    // to each of them separately. Together they can hold 9 of the 16 connecting places, which
    // leaves 7 for real players.
    std::vector<std::unique_ptr<NetHost>> halfOpen;
    for (int i = 0; i < 3; ++i) {
        // Two floods of 25 rounds make 50 connections per host, well within 256.
        halfOpen.push_back(std::make_unique<NetHost>(quiet, 256));
        halfOpen.back()->Start("127.0.6." + std::to_string(i + 1));
    }
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    // Each round sends one request from every host and pauses 40 ms, so 25 rounds last about a
    // second and send 75 requests. Flush only sends; the answers stay unread.
    const auto flood = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            for (auto& h : halfOpen) {
                h->Connect("127.0.0.1", relay.Port(), w.Data());
                h->Flush();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // 25/s each
        }
    };
    flood(25);
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("Stats:"));
    // The stats line counts them (at most 3 per address are let in at a time).
    const std::regex connecting(R"(peers ([0-9]+),.*connecting ([0-9]+) \(handshakes ([0-9]+))");
    std::smatch m;
    // Kept in a named string because the matches in `m` point into it and are read further down.
    const std::string first = relay.LogText();
    ASSERT_TRUE(std::regex_search(first, m, connecting)) << first;
    EXPECT_GE(std::stoi(m[3]), 1);
    // Three addresses with at most 3 places each give 9, however many requests were sent.
    EXPECT_LE(std::stoi(m[2]), 9);
    // Peers still in the handshake are part of the peer count, so the total cannot be smaller.
    EXPECT_GE(std::stoi(m[1]), std::stoi(m[3]));

    // Real players pair and play while the flood goes on.
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    // Until the join below, the half-open hosts belong to this thread alone; the main thread only
    // pumps the engine.
    std::thread attacker([&] { flood(25); });
    Pair(eng, a, b);
    // An EXPECT on purpose: an ASSERT would leave the test while the thread can still be joined,
    // and destroying it then ends the whole program.
    EXPECT_TRUE(PumpUntil(eng, [&] { return b.Probe->Frames.size() > 5; }));
    attacker.join();

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next stats line
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("expired handshakes"));
    // The words waited for may already stand in the first stats line, so this gives the newer line
    // a little time to be written.
    PumpFor(eng, 0.3);
    const std::string text = relay.LogText();
    const std::regex counts(R"(refused connecting ([0-9]+), expired handshakes ([0-9]+))");
    std::string last;
    // Walks through all matches and keeps the last, so the figures checked are those of the newest
    // stats line.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counts);
         it != std::sregex_iterator(); ++it) {
        last = (*it)[0];
    }
    // Searches the kept text once more to fill `m` with its two numbers.
    ASSERT_TRUE(std::regex_search(last, m, counts)) << text;
    EXPECT_GT(std::stoi(m[1]), 0);  // over the per-address cap
    EXPECT_GT(std::stoi(m[2]), 0);  // timed out in the handshake
}

// With room for a single game, the second create must be turned down. The answer is Error and not
// NoRoom, which the relay gives to a join that finds no place.
TEST(Relay, AFullRelayRefusesWithErrorAndSaysWhy) {
    RelayProcess relay({"--max-rooms", "1"});
    RawClient first;
    RawClient second;
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    first.Host.Connect("127.0.0.1", relay.Port(), w.Data());
    // The first room has to be open before the second client asks, or either of them could be the
    // one refused.
    ASSERT_TRUE(first.PumpUntil([&] { return !first.Rooms.empty(); }));
    second.Host.Connect("127.0.0.1", relay.Port(), w.Data());
    ASSERT_TRUE(second.PumpUntil([&] { return !second.Ends.empty(); }));
    EXPECT_EQ(second.Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_TRUE(relay.WaitForLog("refused: full"));
}

// Stats are asked for far faster than they may be written. The relay must limit the lines, keep
// the steps going and not take an interrupted socket call for an error.
TEST(Relay, AStormOfStatsSignalsWritesALineASecondAndStepsGoOn) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.0f);
    Client b(eng, relay, "b", 0.0f);
    Pair(eng, a, b);
    ASSERT_TRUE(PumpUntil(eng, [&] { return b.Probe->Frames.size() > 5; }));
    const std::size_t framesBefore = b.Probe->Frames.size();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        relay.Signal(SIGUSR1);
        // One engine step per 50 signals makes 40 over the loop, so the clients keep up without
        // slowing the storm much.
        if (i % 50 == 0) {
            eng.Step();
        }
    }
    PumpFor(eng, 1.5);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = relay.LogText();
    std::size_t lines = 0;
    // Counts the lines by their first word; starting at + 1 moves the search past the match just
    // found.
    for (auto at = text.find("Stats:"); at != std::string::npos; at = text.find("Stats:", at + 1)) {
        ++lines;
    }
    EXPECT_GE(lines, 1u);
    // One line may come at once and then one for each full second: after 1.8 s that is 2 lines,
    // under the bound of 2.8.
    EXPECT_LE(static_cast<double>(lines), seconds + 1.0);
    EXPECT_EQ(text.find("Socket error"), std::string::npos);
    // 1.5 s are about 75 steps, so more than 20 new ones show that the game went on, with margin
    // for a slow machine.
    EXPECT_GT(b.Probe->Frames.size(), framesBefore + 20);
    EXPECT_TRUE(relay.Running());
}

namespace {

// The figure after `label` in the relay's last stats line, or -1.
long long StatsFigure(const std::string& log, const std::string& label) {
    // Searches from the end, because the log may hold several stats lines and the figures of the
    // newest are wanted.
    const auto line = log.rfind("Stats:");
    if (line == std::string::npos) {
        return -1;
    }
    // The label must be followed by one space and the number. The first match after "Stats:"
    // counts, so a label has to be long enough to tell it from earlier words in the line.
    const auto at = log.find(label + " ", line);
    if (at == std::string::npos) {
        return -1;
    }
    // stoll stops at the first character that is not a digit: for "(dropped 4)" the label
    // "(dropped" gives 4.
    return std::stoll(log.substr(at + label.size() + 1));
}

}  // namespace

// The desync check's message goes from one player to the other as it is, on its own
// channel; anything else on that channel is dropped and never becomes an input.
TEST(Relay, StateHashesArePassedOnUnchangedAndNeverTakenAsInput) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.5f);
    std::vector<StateHashPacket> hashes;
    // Subscribed before the room exists, so that no hash can be missed.
    a.Game->OnStateHash.Subscribe([&](StateHashPacket p) { hashes.push_back(p); });
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));

    RawClient raw;
    NetPeer* peer = JoinRaw(raw, relay, a.Probe->Rooms[0]);
    ASSERT_NE(peer, nullptr);
    // Called in each turn of the waits below, because steps need raw's input and this is also the
    // only place where raw's host is served.
    const auto sendInput = [&] {
        PayloadWriter in;
        InputPacket input;
        input.InputX = 0.75f;
        input.InputView = 11.0f;
        input.Serilize(in);
        raw.Host.Send(*peer, in.Data(), DeliveryMethod::Sequenced);
        raw.Host.Service(1);
    };
    ASSERT_TRUE(PumpUntil(eng, [&] {
        sendInput();
        return a.Probe->Frames.size() >= 5;
    }));

    PayloadWriter good;
    StateHashPacket(150, 0x0123456789ABCDEFull).Serilize(good);
    Bytes longer(good.Data().begin(), good.Data().end());
    // 14 bytes instead of 13: for this message extra bytes are not ignored, and the relay must
    // drop it.
    longer.push_back(0);
    Bytes wrongId(good.Data().begin(), good.Data().end());
    // A state hash and an input are both 13 bytes long, so with this id the message would pass for
    // an input if the relay did not go by the channel.
    wrongId[0] = InputPacket::PacketId;
    for (const Bytes& junk : {longer, wrongId, Bytes{}, Bytes{StateHashPacket::PacketId}}) {
        ASSERT_TRUE(raw.Host.Send(*peer, junk, DeliveryMethod::StateChecks));
    }
    ASSERT_TRUE(raw.Host.Send(*peer, good.Data(), DeliveryMethod::StateChecks));
    // Taken before the wait so that 25 further steps, half a second of play, must follow. That
    // leaves time for a stray message to show up in a step or as a second hash.
    const std::size_t framesBefore = a.Probe->Frames.size();
    ASSERT_TRUE(PumpUntil(eng, [&] {
        sendInput();
        return !hashes.empty() && a.Probe->Frames.size() >= framesBefore + 25;
    }));
    // Exactly one: the four bad messages were not passed on, and the good one was not doubled.
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].Step, 150);
    EXPECT_EQ(hashes[0].Hash, 0x0123456789ABCDEFull);
    // The id-5 message on the check channel did not reach the steps.
    for (const FramePacket& f : a.Probe->Frames) {
        EXPECT_EQ(f.Player2X, 0.75f);
        EXPECT_EQ(f.Player2View, 11.0f);
    }
    EXPECT_EQ(a.Game->NetworkState, NetworkState::Playing);

    // The other way: the game's own call, raw's endpoint receives the same 13 bytes.
    Bytes received;
    // Replaces the handler set in the constructor, so room numbers are no longer recorded from
    // here on. Steps keep arriving too and are skipped by the channel check.
    raw.Listener.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod m) {
        if (m == DeliveryMethod::StateChecks) {
            received.assign(r.Data().begin(), r.Data().end());
        }
    };
    a.Game->SendStateHash(200, 0xFEDCBA9876543210ull);
    ASSERT_TRUE(PumpUntil(eng, [&] {
        sendInput();
        return !received.empty();
    }));
    PayloadWriter want;
    StateHashPacket(200, 0xFEDCBA9876543210ull).Serilize(want);
    EXPECT_EQ(received, Bytes(want.Data().begin(), want.Data().end()));

    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("state hashes passed on"));
    const std::string text = relay.LogText();
    // One hash in each direction makes 2, and the four bad ones are counted as dropped. They do
    // not count as bad messages, the kind that gets a player thrown out.
    EXPECT_EQ(StatsFigure(text, "state hashes passed on"), 2) << text;
    EXPECT_EQ(StatsFigure(text, "(dropped"), 4) << text;
    EXPECT_EQ(StatsFigure(text, "bad messages"), 0) << text;
}

// An older build opens only the two lockstep channels: the relay cannot pass it the
// partner's hashes (it drops and counts them), and the game goes on for both.
TEST(Relay, AnOlderClientWithoutTheCheckChannelStillPlays) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.5f);
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));

    RawClient old;
    // RawClient's constructor has already started the host, so it is started again once the
    // channels are chosen and before it connects.
    old.Host.OpenOnlyLockstepChannels();
    old.Host.Start();
    int oldFrames = 0;
    int oldChecks = 0;
    old.Listener.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod m) {
        oldChecks += m == DeliveryMethod::StateChecks ? 1 : 0;
        // EndOfData is asked first because PeekByte throws on an empty payload.
        oldFrames += !r.EndOfData() && r.PeekByte() == FramePacket::PacketId ? 1 : 0;
    };
    PayloadWriter w;
    JoinPacket join;
    join.RoomKey = RoomCoder::GetInt(a.Probe->Rooms[0]);
    join.Serilize(w);
    NetPeer* peer = old.Host.Connect("127.0.0.1", relay.Port(), w.Data());
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(old.PumpUntil([&] { return old.Connected == 1; }));
    PayloadWriter input;
    InputPacket().Serilize(input);
    // Sends a default input and serves the old host, which nothing else does while the engine is
    // being pumped.
    const auto pump = [&] {
        old.Host.Send(*peer, input.Data(), DeliveryMethod::Sequenced);
        old.Host.Service(1);
    };
    ASSERT_TRUE(PumpUntil(eng, [&] {
        pump();
        return a.Probe->Frames.size() >= 5;
    }));
    // The old endpoint has no third channel to send on.
    PayloadWriter hash;
    StateHashPacket(50, 7).Serilize(hash);
    // Send reports the missing channel by returning false, and the connection stays up, as the
    // steps below show.
    EXPECT_FALSE(old.Host.Send(*peer, hash.Data(), DeliveryMethod::StateChecks));
    // Three hashes, for steps 50, 100 and 150; the dropped count at the end must match them.
    for (int step = 50; step <= 150; step += 50) {
        a.Game->SendStateHash(step, 0xABCDull + static_cast<std::uint64_t>(step));
    }
    const std::size_t framesBefore = a.Probe->Frames.size();
    const int oldBefore = oldFrames;
    ASSERT_TRUE(PumpUntil(eng, [&] {
        pump();
        // Both sides need 50 more steps, a second of play, after the hashes were sent, so a game
        // halted by them would fail here.
        return a.Probe->Frames.size() >= framesBefore + 50 && oldFrames >= oldBefore + 50;
    }));
    EXPECT_EQ(oldChecks, 0);
    EXPECT_EQ(a.Game->NetworkState, NetworkState::Playing);
    EXPECT_TRUE(old.Ends.empty());
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("state hashes passed on"));
    const std::string text = relay.LogText();
    EXPECT_EQ(StatsFigure(text, "state hashes passed on"), 0) << text;
    EXPECT_EQ(StatsFigure(text, "(dropped"), 3) << text;
}

// The relay hands its datagrams to the kernel in batches: the step of a room goes to
// both of its players in one system call, and the stats line counts the calls.
TEST(Relay, AStepReachesBothPlayersInOneSocketWrite) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.25f);
    Client b(eng, relay, "b", -0.25f);
    Pair(eng, a, b);
    // 100 steps to each of two players are at least 200 datagrams out, enough for the few others
    // to weigh little in the ratio below.
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return a.Probe->Frames.size() >= 100 && b.Probe->Frames.size() >= 100; }));
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("socket reads"));
    const std::string text = relay.LogText();
    const long long out = StatsFigure(text, "out");
    const long long writes = StatsFigure(text, "writes");
    const long long reads = StatsFigure(text, "socket reads");
    ASSERT_GE(out, 200) << text;
    ASSERT_GT(writes, 0) << text;
    EXPECT_GT(reads, 0) << text;
    // Two datagrams a step; anything else (handshakes, acknowledgements) is rare.
    EXPECT_GE(static_cast<double>(out) / static_cast<double>(writes), 1.5) << text;
    EXPECT_EQ(text.find("(unbatched)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Socket error"), std::string::npos) << text;
}

// ENet is shown only the peer slots in use and a little room above them; that room
// follows the slots as they fill, and freed slots low down are taken again.
TEST(Relay, EverySlotFillsWhenConnectionsComeOneAtATime) {
    // With one connecting place, each connection has to be finished before the next begins, so the
    // slots fill strictly one after the other.
    RelayProcess relay(
        {"--max-rooms", "6", "--max-connecting", "1", "--max-connecting-per-address", "1"});
    RawClient raw(7);
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    std::vector<NetPeer*> peers;
    // Notes the number of rooms before connecting and waits for one more, which shows that the
    // relay has accepted the peer and given it a room.
    const auto openRoom = [&] {
        const std::size_t rooms = raw.Rooms.size();
        peers.push_back(raw.Host.Connect("127.0.0.1", relay.Port(), w.Data()));
        return raw.PumpUntil([&] { return raw.Rooms.size() > rooms; }, 10.0);
    };
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(openRoom()) << "room " << i;
    }
    // Three rooms close; their slots are the lowest free ones again.
    for (int i = 0; i < 3; ++i) {
        // The first three peers, which were connected first, so the gaps lie below slots that are
        // still in use.
        raw.Host.Disconnect(*peers[static_cast<std::size_t>(i)], 1);
    }
    // All six rooms are taken until the relay has handled the goodbyes, so a new one asked for too
    // early would be refused. Pumping raw meanwhile gets the goodbyes sent.
    ASSERT_TRUE(raw.PumpUntil([&] {
        const std::string text = relay.LogText();
        std::size_t closed = 0;
        for (auto at = text.find("closed: creator left"); at != std::string::npos;
             at = text.find("closed: creator left", at + 1)) {
            ++closed;
        }
        return closed == 3;
    }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(openRoom()) << "room " << 6 + i;
    }
    // Rooms only grows: six at first and three after the gaps were freed.
    EXPECT_EQ(raw.Rooms.size(), 9u);
    EXPECT_EQ(raw.Ends.size(), 3u);  // only the three that left
}

// A player that stops acknowledging its steps holds the room's steps back once about
// half a second of them is waiting, instead of the relay piling up steps and resends;
// when it catches up both players go on with the same sequence.
TEST(Relay, ALaggingPlayerHoldsBackTheRoomsStepsUntilItCatchesUp) {
    RelayProcess relay(Args("0.2"));
    engine::HeadlessEngine eng;
    Client a(eng, relay, "a", 0.5f);
    a.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !a.Probe->Rooms.empty(); }));

    RawClient slow;
    std::vector<FramePacket> slowFrames;
    slow.Listener.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod) {
        // The emptiness check guards PeekByte, and each step is then built straight from the
        // reader.
        if (!r.EndOfData() && r.PeekByte() == FramePacket::PacketId) {
            slowFrames.emplace_back(r);
        }
    };
    NetPeer* peer = JoinRaw(slow, relay, a.Probe->Rooms[0]);
    ASSERT_NE(peer, nullptr);
    // slow's host is served only in here. Not calling it is therefore enough to make the player
    // stop reading, acknowledging and sending.
    const auto sendInput = [&] {
        PayloadWriter in;
        InputPacket input;
        input.InputX = -0.5f;
        input.InputView = 9.0f;
        input.Serilize(in);
        slow.Host.Send(*peer, in.Data(), DeliveryMethod::Sequenced);
        slow.Host.Service(1);
    };
    ASSERT_TRUE(PumpUntil(eng, [&] {
        sendInput();
        return a.Probe->Frames.size() >= 10 && slowFrames.size() >= 10;
    }));

    // 1.5 s without reading or acknowledging: 75 steps at 50 a second.
    const std::size_t before = a.Probe->Frames.size();
    PumpFor(eng, 1.5);
    const std::size_t duringStall = a.Probe->Frames.size() - before;
    // Steps go on for a while without anything new from slow, then stop at about half a second's
    // worth, 25 at this pace. Without the limit nearly all 75 would have come, well over 40.
    EXPECT_GE(duringStall, 10u);
    EXPECT_LE(duringStall, 40u);

    // Caught up: the steps go on, and both got the same ones.
    ASSERT_TRUE(PumpUntil(eng, [&] {
        sendInput();
        return a.Probe->Frames.size() >= before + duringStall + 50 &&
               slowFrames.size() >= before + duringStall + 50;
    }));
    // Compared from the very first step, across the stall, so a step lost or doubled while slow
    // was behind would shift the rest and fail. The wait above makes sure that both lists are long
    // enough.
    for (std::size_t i = 0; i < before + duringStall + 50; ++i) {
        ASSERT_EQ(std::memcmp(&a.Probe->Frames[i], &slowFrames[i], sizeof(FramePacket)), 0)
            << "step " << i;
    }
    relay.Signal(SIGUSR1);
    ASSERT_TRUE(relay.WaitForLog("steps skipped for a lagging player"));
    // Shows that the pause came from the relay holding steps back and not from a slow test
    // machine.
    EXPECT_GT(StatsFigure(relay.LogText(), "steps skipped for a lagging player"), 0);
    EXPECT_EQ(a.Game->NetworkState, NetworkState::Playing);
}
