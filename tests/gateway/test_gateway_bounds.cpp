// The gateway's bounds, one case each against the real gateway and relay: what the
// browser does, how the gateway closes the connection, and the metric that counts it.
// Then its own per-address limits, direct and behind a trusted proxy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "GatewayTestSupport.h"
#include "RelayProcess.h"
#include "net/GatewayFraming.h"
#include "net/Packets.h"
#include "net/Payload.h"
#include "support/PrometheusText.h"

using namespace net;
using gwtest::GatewayProcess;
using gwtest::Sample;
using gwtest::WsClient;
using nettest::RelayProcess;
using nettest::SilentPort;

namespace {

std::vector<std::uint8_t> Bytes(const auto& packet) {
    PayloadWriter w;
    packet.Serilize(w);
    return {w.Data().begin(), w.Data().end()};
}

std::vector<std::uint8_t> CreateJoin() {
    JoinPacket join;
    join.Create = true;
    return Bytes(join);
}

std::vector<std::uint8_t> Input() {
    InputPacket input;
    input.InputView = 12.0f;
    return Bytes(input);
}

struct BoundCase {
    const char* Name;
    // Gateway arguments; "RELAY" stands for the relay's 127.0.0.1:PORT, "SILENT" for a
    // UDP port that never answers.
    std::vector<std::string> Args;
    std::function<void(WsClient&)> Act;
    std::optional<std::uint16_t> CloseCode;  // the gateway's close frame; none: no frame
    std::optional<std::string> CloseReasonText;
    const char* Metric;  // the throng_gateway_closed_total reason
    double Seconds = 10.0;
};

class GatewayBound : public ::testing::TestWithParam<BoundCase> {};

}  // namespace

TEST_P(GatewayBound, ClosesTheConnectionAndCountsIt) {
    const BoundCase& c = GetParam();
    RelayProcess relay(gwtest::RelayArgsBehindGateway({}));
    SilentPort silent;
    std::vector<std::string> args = {"--relay", "127.0.0.1:" + std::to_string(relay.Port())};
    for (const std::string& a : c.Args) {
        if (a == "SILENT") {
            args = {"--relay", "127.0.0.1:" + std::to_string(silent.Port())};
        } else {
            args.push_back(a);
        }
    }
    GatewayProcess gateway(args);
    WsClient client;
    ASSERT_TRUE(client.Connect(gateway.Port()));
    c.Act(client);
    ASSERT_TRUE(client.PollUntil([&] { return client.Closed(); }, c.Seconds)) << gateway.LogText();
    if (c.CloseCode) {
        ASSERT_TRUE(client.CloseFrame().has_value());
        EXPECT_EQ(client.CloseFrame()->first, *c.CloseCode);
        if (c.CloseReasonText) {
            EXPECT_EQ(client.CloseFrame()->second, *c.CloseReasonText);
        }
    } else {
        EXPECT_FALSE(client.CloseFrame().has_value());
    }
    const std::string series =
        std::string("throng_gateway_closed_total{reason=\"") + c.Metric + "\"}";
    EXPECT_EQ(gwtest::SampleUntil(gateway.MetricsPort(), series, 1.0), 1.0);
    EXPECT_EQ(gwtest::SampleUntil(gateway.MetricsPort(), "throng_gateway_connections", 0.0), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, GatewayBound,
    ::testing::Values(
        BoundCase{"NoJoinInTime",
                  {"--handshake-timeout", "0.5"},
                  [](WsClient&) {},
                  1008,
                  std::nullopt,
                  "handshake_timeout"},
        BoundCase{"MessageTooBig",
                  {"--max-message", "64"},
                  [](WsClient& c) { c.Send(0, std::vector<std::uint8_t>(100, 1)); },
                  1009,
                  std::nullopt,
                  "message_too_big"},
        BoundCase{"TextMessage",
                  {},
                  [](WsClient& c) {
                      c.SendRaw({0, 1, 1}, false);
                  },
                  1007,
                  std::nullopt,
                  "bad_message"},
        BoundCase{"UnknownChannel",
                  {},
                  [](WsClient& c) { c.Send(7, CreateJoin()); },
                  1007,
                  std::nullopt,
                  "bad_message"},
        BoundCase{"FirstMessageNotOnTheReliableChannel",
                  {},
                  [](WsClient& c) { c.Send(1, CreateJoin()); },
                  1007,
                  std::nullopt,
                  "bad_message"},
        BoundCase{"ChannelByteAlone",
                  {},
                  [](WsClient& c) { c.SendRaw({0}); },
                  1007,
                  std::nullopt,
                  "bad_message"},
        BoundCase{"TooManyMessages",
                  {"--message-rate", "5", "--message-burst", "5"},
                  [](WsClient& c) {
                      c.Send(0, CreateJoin());
                      for (int i = 0; i < 20; ++i) {
                          c.Send(1, Input());
                      }
                  },
                  1008,
                  std::nullopt,
                  "message_rate"},
        BoundCase{"SilentBrowser",
                  {"--idle-timeout", "1"},
                  [](WsClient& c) {
                      c.Send(0, CreateJoin());
                      c.PollUntil([] { return false; }, 0.2);
                      // Reads nothing, so answers no ping, for longer than the deadline.
                      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                  },
                  std::nullopt,
                  std::nullopt,
                  "idle_timeout"},
        BoundCase{"TooManyMessagesBeforeTheRelayAnswers",
                  {"SILENT", "--pending-queue", "2"},
                  [](WsClient& c) {
                      c.Send(0, CreateJoin());
                      for (int i = 0; i < 3; ++i) {
                          c.Send(2, Input());
                      }
                  },
                  1008,
                  std::nullopt,
                  "pending_queue_full"},
        BoundCase{"RelayNeverAnswers",
                  {"SILENT"},
                  [](WsClient& c) { c.Send(0, CreateJoin()); },
                  kCloseRelayLost,
                  std::nullopt,
                  "relay_lost",
                  20.0},
        BoundCase{"RelayRefusesTheRoom",
                  {},
                  [](WsClient& c) {
                      JoinPacket join;
                      join.Create = false;
                      join.RoomKey = 12345;
                      c.Send(0, Bytes(join));
                  },
                  kCloseRelayDisconnect,
                  DisconnectValueText(EndPacketToDisconnectData(EndPacket(EndReason::NoRoom))),
                  "relay_disconnect"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(GatewayBounds, ABrowserThatStopsReadingIsDropped) {
    // 1000 steps a second fill the small socket buffers at once; then the queue.
    RelayProcess relay(gwtest::RelayArgsBehindGateway({"--countdown", "0.2", "--step-hz", "1000"}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port()),
                            "--socket-buffer", "4096", "--send-queue", "8"});
    WsClient stalled;
    stalled.ReceiveBuffer = 4096;
    ASSERT_TRUE(stalled.Connect(gateway.Port()));
    stalled.Send(0, CreateJoin());
    ASSERT_TRUE(stalled.PollUntil([&] { return !stalled.Received().empty(); }));
    PayloadReader r(stalled.Received().front().Packet);
    const JoinPacket room(r);
    WsClient partner;
    ASSERT_TRUE(partner.Connect(gateway.Port()));
    JoinPacket join;
    join.Create = false;
    join.RoomKey = room.RoomKey;
    partner.Send(0, Bytes(join));
    // Steps start once both have sent an input. The partner reads and sends on; the
    // stalled browser reads nothing from here on.
    stalled.Send(1, Input());
    stalled.Poll();
    int polls = 0;
    ASSERT_TRUE(partner.PollUntil(
        [&] {
            if (++polls % 10 == 0) {
                partner.Send(1, Input());  // about 100 a second, well within its rate
            }
            return Sample(gateway.MetricsPort(),
                          "throng_gateway_closed_total{reason=\"send_queue_full\"}") == 1.0;
        },
        20.0))
        << gateway.LogText();
    // Its room ended with it: the relay sends the partner away as the other one left.
    ASSERT_TRUE(partner.PollUntil([&] { return partner.Closed(); }, 10.0));
    ASSERT_TRUE(partner.CloseFrame().has_value());
    EXPECT_EQ(partner.CloseFrame()->first, kCloseRelayDisconnect);
    EXPECT_EQ(
        partner.CloseFrame()->second,
        DisconnectValueText(EndPacketToDisconnectData(EndPacket(EndReason::PlayerLeftOrDead))));
}

TEST(GatewayRefusals, UnknownRelayAndPlainHttpAreTurnedAway) {
    RelayProcess relay(gwtest::RelayArgsBehindGateway({}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port())});
    WsClient other;
    EXPECT_FALSE(other.Connect(gateway.Port(), "/?relay=10.9.9.9:9050"));
    EXPECT_EQ(other.RefusalStatus(), 404);
    WsClient named;
    EXPECT_TRUE(
        named.Connect(gateway.Port(), "/?relay=127.0.0.1%3A" + std::to_string(relay.Port())));

    httplib::Client http("127.0.0.1", gateway.Port());
    const auto res = http.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(
        Sample(gateway.MetricsPort(), "throng_gateway_refused_total{reason=\"unknown_relay\"}"),
        1.0);
    EXPECT_EQ(Sample(gateway.MetricsPort(), "throng_gateway_refused_total{reason=\"bad_request\"}"),
              1.0);
}

TEST(GatewayAddressLimits, ConnectionsPerAddressAreCapped) {
    RelayProcess relay(gwtest::RelayArgsBehindGateway({}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port()),
                            "--max-per-address", "2", "--connect-rate", "0"});
    WsClient a, b, c;
    ASSERT_TRUE(a.Connect(gateway.Port()));
    ASSERT_TRUE(b.Connect(gateway.Port()));
    EXPECT_FALSE(c.Connect(gateway.Port()));
    EXPECT_EQ(c.RefusalStatus(), 0);  // closed at once, no answer
    EXPECT_EQ(Sample(gateway.MetricsPort(), "throng_gateway_refused_total{reason=\"address_cap\"}"),
              1.0);

    // A connection that ends gives its place back.
    a.Close(kCloseNormal, "");
    ASSERT_TRUE(a.PollUntil([&] { return a.Closed(); }));
    ASSERT_TRUE(a.PollUntil(
        [&] { return Sample(gateway.MetricsPort(), "throng_gateway_connections") == 1.0; }));
    WsClient d;
    EXPECT_TRUE(d.Connect(gateway.Port()));
}

TEST(GatewayAddressLimits, ConnectsPerSecondAreLimited) {
    RelayProcess relay(gwtest::RelayArgsBehindGateway({}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port()),
                            "--max-per-address", "0", "--connect-rate", "0.2", "--connect-burst",
                            "2"});
    WsClient a, b, c;
    ASSERT_TRUE(a.Connect(gateway.Port()));
    ASSERT_TRUE(b.Connect(gateway.Port()));
    EXPECT_FALSE(c.Connect(gateway.Port()));
    EXPECT_EQ(
        Sample(gateway.MetricsPort(), "throng_gateway_refused_total{reason=\"connect_rate\"}"),
        1.0);
}

TEST(GatewayAddressLimits, BehindATrustedProxyTheForwardedAddressCounts) {
    RelayProcess relay(gwtest::RelayArgsBehindGateway({}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port()),
                            "--trusted-proxy", "127.0.0.1", "--max-per-address", "1"});
    WsClient a, b, again, spoofed, bare;
    EXPECT_TRUE(a.Connect(gateway.Port(), "/", {{"X-Forwarded-For", "203.0.113.5"}}));
    EXPECT_TRUE(b.Connect(gateway.Port(), "/", {{"X-Forwarded-For", "203.0.113.6"}}));
    // The proxy appends the address it saw: only the last entry is believed.
    EXPECT_FALSE(again.Connect(gateway.Port(), "/", {{"X-Forwarded-For", "203.0.113.5"}}));
    EXPECT_EQ(again.RefusalStatus(), 429);
    EXPECT_FALSE(
        spoofed.Connect(gateway.Port(), "/", {{"X-Forwarded-For", "198.51.100.1, 203.0.113.6"}}));
    EXPECT_EQ(spoofed.RefusalStatus(), 429);
    // A line of the player's own before the proxy's is not believed either.
    WsClient twoLines;
    EXPECT_FALSE(twoLines.Connect(
        gateway.Port(), "/",
        {{"X-Forwarded-For", "198.51.100.7"}, {"X-Forwarded-For", "203.0.113.5"}}));
    EXPECT_EQ(twoLines.RefusalStatus(), 429);
    EXPECT_FALSE(bare.Connect(gateway.Port()));
    EXPECT_EQ(bare.RefusalStatus(), 400);
    EXPECT_EQ(Sample(gateway.MetricsPort(), "throng_gateway_refused_total{reason=\"address_cap\"}"),
              3.0);
}

// Every browser reaches the relay from the gateway's one address: a relay told so with
// --gateway lets them all past its per-address limits (here: more browsers opening rooms
// at once than it lets one address connect in a second).
TEST(GatewayAddressLimits, ARelayToldOfTheGatewayLetsItsBrowsersPast) {
    const std::vector<std::string> relayArgs =
        gwtest::RelayArgsBehindGateway({"--connect-rate", "1", "--connect-burst", "4"});
    if (std::find(relayArgs.begin(), relayArgs.end(), "--gateway") == relayArgs.end()) {
        GTEST_SKIP() << "this throng-relay has no --gateway option";
    }
    RelayProcess relay(relayArgs);
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port()),
                            "--max-per-address", "0", "--connect-rate", "0"});
    constexpr int kBrowsers = 12;
    std::vector<std::unique_ptr<WsClient>> browsers;
    for (int i = 0; i < kBrowsers; ++i) {
        browsers.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(browsers.back()->Connect(gateway.Port()));
    }
    for (auto& b : browsers) {
        b->Send(0, CreateJoin());
    }
    const auto allHaveRooms = [&] {
        for (auto& b : browsers) {
            b->Poll();
            if (b->Received().empty()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(browsers.front()->PollUntil(allHaveRooms, 10.0)) << relay.LogText();
    for (auto& b : browsers) {
        PayloadReader r(b->Received().front().Packet);
        EXPECT_EQ(r.PeekByte(), JoinPacket::PacketId);
        EXPECT_FALSE(b->Closed());
    }
}
