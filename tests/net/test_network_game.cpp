// The co-op client's reaction to each message and end, fed straight to its handlers.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ClientProbe.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"

using namespace net;
using nettest::ClientProbe;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Calls the client's handlers directly with hand-made messages, so no relay is needed and each
// reaction is visible as soon as the call returns.
class NetworkGameHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        game = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
        probe = std::make_unique<ClientProbe>(*game);
    }

    void Receive(const Bytes& bytes) {
        PayloadReader r(bytes);
        game->NetworkReceive(r);
    }

    // Uses the packet's own Serilize, so these bytes follow the real format: a type byte first,
    // then the fields. Tests of short or unknown messages spell out their bytes instead.
    template <class P>
    static Bytes Write(const P& p) {
        PayloadWriter w;
        p.Serilize(w);
        return Bytes(w.Data().begin(), w.Data().end());
    }

    static Bytes Frame(float dt) {
        FramePacket f;
        f.DeltaTime = dt;
        return Write(f);
    }

    static Bytes Ready(float left, int num) {
        ReadyPacket r;
        r.TimeLeft = left;
        r.PlayerNum = num;
        return Write(r);
    }

    // The reason for an end travels as the data attached to the disconnect, not as an ordinary
    // message.
    void Disconnect(const Bytes& payload) {
        DisconnectInfo info;
        info.AdditionalData = PayloadReader(payload);
        game->PeerDisconnected(info);
    }

    engine::HeadlessEngine eng;
    NetworkGame* game = nullptr;
    std::unique_ptr<ClientProbe> probe;
};

}  // namespace

TEST_F(NetworkGameHandlers, StartsDisconnectedWithDefaults) {
    EXPECT_EQ(game->NetworkState, NetworkState::Disconnected);
    EXPECT_EQ(game->PlayerNum, 0);
    EXPECT_FALSE(game->EndpointRunning());
    // The environment can override the defaults, so they are checked only when the variable is not
    // set.
    if (std::getenv("THRONG_RELAY_HOST") == nullptr) {
        EXPECT_EQ(game->ServerIp, "127.0.0.1");
    }
    if (std::getenv("THRONG_RELAY_PORT") == nullptr) {
        EXPECT_EQ(game->ServerPort, 9050);
    }
}

TEST(NetworkGameSettings, EnvironmentSetsTheDefaults) {
    // Has to be set before the component is added, because the component takes its defaults from
    // the environment at that point.
    setenv("THRONG_RELAY_HOST", "relay.example", 1);
    setenv("THRONG_RELAY_PORT", "9100", 1);
    engine::HeadlessEngine eng;
    auto* g = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
    EXPECT_EQ(g->ServerIp, "relay.example");
    EXPECT_EQ(g->ServerPort, 9100);
    setenv("THRONG_RELAY_PORT", "not-a-port", 1);
    auto* h = eng.GetScene().CreateObject("net2")->AddComponent<NetworkGame>();
    // A port that is not a number falls back to the built-in one; the 9100 read earlier is not
    // kept.
    EXPECT_EQ(h->ServerPort, 9050);
    // The environment is shared by the whole process, so variables left set would change the
    // defaults in other tests.
    unsetenv("THRONG_RELAY_HOST");
    unsetenv("THRONG_RELAY_PORT");
}

TEST_F(NetworkGameHandlers, JoinPacketRaisesRoomWithItsCode) {
    engine::LogCapture log;
    JoinPacket join;
    join.RoomKey = 987654321;
    Receive(Write(join));
    EXPECT_EQ(game->NetworkState, NetworkState::Connected);
    ASSERT_EQ(probe->Rooms.size(), 1u);
    // Compared through RoomCoder, so the test holds whatever form the code takes.
    EXPECT_EQ(probe->Rooms[0], RoomCoder::GetString(987654321));
    EXPECT_TRUE(log.Contains("Created room: 987654321"));

    Receive({0x01, 0x01});  // Create true: no key, room 0
    ASSERT_EQ(probe->Rooms.size(), 2u);
    EXPECT_EQ(probe->Rooms[1], RoomCoder::GetString(0));
}

TEST_F(NetworkGameHandlers, ReadyPacketSetsPlayerNumAndCountsDown) {
    Receive(Ready(3.0f, 1));
    Receive(Ready(2.5f, 1));
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    EXPECT_EQ(game->PlayerNum, 1);
    // Each ready message raises its own countdown with the time it carries.
    EXPECT_EQ(probe->Countdowns, (std::vector<float>{3.0f, 2.5f}));
}

// The world knows players 0 and 1 only: any other number ends the game as an error
// and leaves the number that was, so the co-op world never observes a missing squad.
TEST_F(NetworkGameHandlers, APlayerNumberOtherThanZeroOrOneEndsWithError) {
    // One just above the range, one just below it and one very large.
    const int bad[] = {2, -1, 1 << 30};
    for (const int num : bad) {
        SCOPED_TRACE(num);
        engine::LogCapture log;
        // The probe lives across the rounds, so the ends of the previous number must be dropped
        // first.
        probe->Ends.clear();
        probe->StatesAtEnd.clear();
        // Starts the endpoint, so that finding it stopped at the end means something.
        game->Create();
        // A valid 1 comes first, because the default 0 could not show whether the old number was
        // kept.
        Receive(Ready(3.0f, 1));
        Receive(Ready(2.0f, num));
        EXPECT_EQ(game->PlayerNum, 1);
        EXPECT_EQ(game->NetworkState, NetworkState::Disconnected);
        EXPECT_EQ(probe->Ends, (std::vector<EndReason>{EndReason::Error}));
        EXPECT_FALSE(game->EndpointRunning());
        EXPECT_TRUE(log.ContainsSubstring("player number " + std::to_string(num)));
    }
}

TEST_F(NetworkGameHandlers, FirstFrameRaisesStartThenFrame) {
    Receive(Frame(0.02f));
    Receive(Frame(0.03f));
    EXPECT_EQ(game->NetworkState, NetworkState::Playing);
    // The first frame moves the state to Playing and raises start, then is itself delivered as a
    // frame. The second finds the state already Playing and raises only a frame.
    EXPECT_EQ(probe->Events, (std::vector<std::string>{"start", "frame", "frame"}));
    ASSERT_EQ(probe->Frames.size(), 2u);
    EXPECT_EQ(probe->Frames[1].DeltaTime, 0.03f);

    // A countdown between two steps goes back to Waiting; the next step starts again.
    Receive(Ready(1.0f, 0));
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    Receive(Frame(0.02f));
    EXPECT_EQ(probe->Starts, 2);
    EXPECT_EQ(probe->Events.back(), "frame");
}

TEST_F(NetworkGameHandlers, ShortMessagesRaiseNothingButKeepTheStateChange) {
    engine::LogCapture log;
    // The type byte alone moves the state and raises start. Two bytes are too few for the frame's
    // fields, so no frame follows.
    Receive({0x02, 0x00, 0x00});
    EXPECT_EQ(game->NetworkState, NetworkState::Playing);
    EXPECT_EQ(probe->Events, (std::vector<std::string>{"start"}));  // no frame
    Receive({0x03, 0x00});
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    // Create is false, so a room key should follow, but only one byte is left.
    Receive({0x01, 0x00, 0x01});
    EXPECT_EQ(game->NetworkState, NetworkState::Connected);
    EXPECT_TRUE(probe->Rooms.empty());
    EXPECT_TRUE(probe->Countdowns.empty());
    // One line for each of the three short messages.
    EXPECT_EQ(log.Lines().size(), 3u);
}

TEST_F(NetworkGameHandlers, OtherMessagesAreIgnored) {
    Receive(Ready(1.0f, 0));
    // An end packet received as an ordinary message ends nothing.
    Receive(Write(EndPacket(EndReason::NoRoom)));
    Receive(Write(InputPacket()));
    // An unknown type and then an empty message: neither may move the state away from Waiting.
    Receive({0x09, 0x01});
    Receive({});
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    EXPECT_EQ(probe->Events, (std::vector<std::string>{"countdown"}));
}

// A partner's state hash moves no state and is handed on only while a game is on; a
// short one is logged and dropped.
TEST_F(NetworkGameHandlers, StateHashesAreRaisedOnlyWhilePlaying) {
    std::vector<StateHashPacket> hashes;
    game->OnStateHash.Subscribe([&](StateHashPacket p) { hashes.push_back(p); });
    // The hash needs more than 32 bits, so a field cut to that size would show in the comparison
    // below.
    const Bytes hash = Write(StateHashPacket(50, 0x1234567890ull));
    // The same bytes are sent while Disconnected, Waiting and Playing, and only the last are
    // handed on.
    Receive(hash);
    Receive(Ready(1.0f, 1));
    Receive(hash);
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    EXPECT_TRUE(hashes.empty());
    Receive(Frame(0.02f));
    Receive(hash);
    engine::LogCapture log;
    // One byte short of a full packet.
    Receive(Bytes(hash.begin(), hash.end() - 1));
    EXPECT_EQ(game->NetworkState, NetworkState::Playing);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].Step, 50);
    EXPECT_EQ(hashes[0].Hash, 0x1234567890ull);
    EXPECT_EQ(probe->Events, (std::vector<std::string>{"countdown", "start", "frame"}));
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(NetworkGameHandlers, DisconnectCarriesTheReason) {
    engine::LogCapture log;
    Receive(Frame(0.02f));
    // 0x04 is the end packet's type and the next byte the reason: 1 gives NoRoom, 0 gives
    // PlayerLeftOrDead.
    Disconnect({0x04, 0x01});
    Disconnect({0x04, 0x00});
    EXPECT_FALSE(log.ContainsSubstring("end packet"));
    // Without an end packet the reason is unknown, so the end is reported as Error and logged.
    Disconnect({});
    EXPECT_EQ(probe->Ends, (std::vector<EndReason>{EndReason::NoRoom, EndReason::PlayerLeftOrDead,
                                                   EndReason::Error}));
    // Listeners already read Disconnected.
    for (auto s : probe->StatesAtEnd) {
        EXPECT_EQ(s, NetworkState::Disconnected);
    }
    // The capture covers all three disconnects, so a single line means the two with a readable
    // reason logged nothing.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].Level, engine::LogLevel::Error);
}

TEST_F(NetworkGameHandlers, NetworkErrorEndsWithError) {
    engine::LogCapture log;
    Receive(Ready(1.0f, 0));
    game->NetworkError("10.0.0.1:9050", ECONNREFUSED);
    EXPECT_EQ(probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_EQ(probe->StatesAtEnd[0], NetworkState::Disconnected);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].Level, engine::LogLevel::Error);
    EXPECT_NE(log.Lines()[0].Text.find("10.0.0.1:9050"), std::string::npos);
}

TEST_F(NetworkGameHandlers, LeaveEndsAsLeftAndStopsTheEndpoint) {
    game->Create();
    EXPECT_TRUE(game->EndpointRunning());
    bool runningInListener = false;
    // Reads the endpoint from inside the raise, which is the only moment that shows the order of
    // the two steps in Leave.
    game->OnEnd.Subscribe([&](EndPacket) { runningInListener = game->EndpointRunning(); });
    game->Leave();
    EXPECT_EQ(probe->Ends, (std::vector<EndReason>{EndReason::PlayerLeftOrDead}));
    EXPECT_EQ(probe->StatesAtEnd[0], NetworkState::Disconnected);
    EXPECT_TRUE(runningInListener);  // raised first, then the endpoint stops
    EXPECT_FALSE(game->EndpointRunning());
}

// With nobody subscribed, the events raised on the way must not keep the client from disconnecting
// and stopping.
TEST(NetworkGameNoListeners, EndsStillDisconnectAndStop) {
    engine::HeadlessEngine eng;
    auto* game = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
    game->Create();
    // Type 3, then the float 1.0 in little-endian order (00 00 80 3F), then player number 0 in
    // four bytes.
    Bytes ready{0x03, 0, 0, 0x80, 0x3F, 0, 0, 0, 0};
    PayloadReader rr(ready);
    game->NetworkReceive(rr);
    EXPECT_EQ(game->NetworkState, NetworkState::Waiting);
    game->PeerDisconnected(DisconnectInfo{});
    EXPECT_EQ(game->NetworkState, NetworkState::Disconnected);
    EXPECT_FALSE(game->EndpointRunning());

    // The same client can be started again after an end.
    game->Create();
    game->Leave();
    EXPECT_EQ(game->NetworkState, NetworkState::Disconnected);
    EXPECT_FALSE(game->EndpointRunning());
}

TEST(NetworkGameSend, NothingToSendWithoutAPeer) {
    engine::HeadlessEngine eng;
    auto* game = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
    game->SendInput({0.5f, 0.5f}, 10.0f);  // not started
    game->Create();
    game->SendInput({0.5f, 0.5f}, 10.0f);  // connecting, no peer yet
    // Create starts the endpoint but leaves the state alone; it takes a message such as the join
    // packet to reach Connected.
    EXPECT_EQ(game->NetworkState, NetworkState::Disconnected);
    game->Leave();
}
