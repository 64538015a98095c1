// The small pieces of the browser's framing: disconnect values in close reasons, and
// which gateway addresses the game accepts (THRONG_GATEWAY_URL, --gateway-url).

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "net/GatewayFraming.h"
#include "net/NetworkGame.h"
#include "net/Packets.h"

using namespace net;

TEST(GatewayFraming, DisconnectValuesRoundTripThroughCloseReasons) {
    for (const EndReason r : {EndReason::PlayerLeftOrDead, EndReason::NoRoom, EndReason::Error}) {
        const std::uint32_t value = EndPacketToDisconnectData(EndPacket(r));
        EXPECT_EQ(ParseDisconnectValue(DisconnectValueText(value)), value);
    }
    EXPECT_EQ(DisconnectValueText(0x0104), "260");
    for (const char* bad : {"", "-1", "4294967296", "12a", " 4", "0x4"}) {
        EXPECT_FALSE(ParseDisconnectValue(bad).has_value()) << bad;
    }
}

TEST(GatewayFraming, GatewayUrlsAreWebSocketAddressesWithAHost) {
    struct Case {
        const char* Url;
        bool Good;
    };
    for (const Case& c :
         {Case{"ws://127.0.0.1:9080", true}, Case{"wss://play.example/coop", true},
          Case{"wss://play.example/coop?x=1", true}, Case{"http://host", false},
          Case{"ws://", false}, Case{"wss:///coop", false}, Case{"ws://host/a b", false},
          Case{"ws://host/\n", false}, Case{"", false}}) {
        EXPECT_EQ(GatewayUrlProblem(c.Url).empty(), c.Good) << c.Url;
    }
}

TEST(GatewayFraming, TheClientTakesItsGatewayFromTheEnvironment) {
    engine::HeadlessEngine eng;
    ::setenv("THRONG_GATEWAY_URL", "wss://play.example/coop", 1);
    auto* good = eng.GetScene().CreateObject("a")->AddComponent<NetworkGame>();
    EXPECT_EQ(good->GatewayUrl, "wss://play.example/coop");
    ::setenv("THRONG_GATEWAY_URL", "http://play.example/coop", 1);
    auto* bad = eng.GetScene().CreateObject("b")->AddComponent<NetworkGame>();
    EXPECT_EQ(bad->GatewayUrl, "");
    ::unsetenv("THRONG_GATEWAY_URL");
}
