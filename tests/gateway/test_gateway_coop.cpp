// A browser player (the gateway's WebSocket framing, spoken by a Beast client) and a
// desktop player (the game's co-op client over ENet) play one room through the real
// gateway and relay, each with its own world, and end every step in the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "CoopDevices.h"
#include "GatewayTestSupport.h"
#include "RelayProcess.h"
#include "engine/platform/AssetsDir.h"
#include "net/GatewayFraming.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"
#include "support/PrometheusText.h"

using namespace net;
using gwtest::Browser;
using gwtest::Desktop;
using gwtest::GapP99Ms;
using gwtest::GatewayProcess;
using gwtest::WsClient;
using nettest::PumpUntil;
using nettest::RelayProcess;
using Clock = std::chrono::steady_clock;

namespace {

// 10 seconds of game time at the relay's 50 steps a second.
constexpr int kSteps = 500;

struct Case {
    const char* Name;
    bool BrowserCreates;
};

class GatewayCoop : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(GatewayCoop, BrowserAndDesktopEndEveryStepInTheSameState) {
    sim::UnitPosition::ParallelInit();
    sim::UnitPosition::WaitReady();
    const sim::GameData data = sim::LoadGameData(engine::GameDataPath());
    RelayProcess relay(gwtest::RelayArgsBehindGateway({"--countdown", "0.5"}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port())});
    engine::HeadlessEngine eng;
    auto* desktop =
        eng.GetScene().CreateObject("desktop")->AddComponent<Desktop>(data, relay.Port());
    auto* browser = eng.GetScene().CreateObject("browser")->AddComponent<Browser>(
        data, gateway.Port(), relay.Port());

    JoinPacket create;
    create.Create = true;
    if (GetParam().BrowserCreates) {
        ASSERT_TRUE(browser->Open(create));
        ASSERT_TRUE(PumpUntil(eng, [&] { return !browser->RoomCode.empty(); }));
        desktop->Game->Join(browser->RoomCode);
    } else {
        std::string code;
        desktop->Game->OnRoom.Subscribe([&](std::string c) { code = c; });
        desktop->Game->Create();
        ASSERT_TRUE(PumpUntil(eng, [&] { return !code.empty(); }));
        JoinPacket join;
        join.Create = false;
        join.RoomKey = RoomCoder::GetInt(code);
        ASSERT_TRUE(browser->Open(join));
    }
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return desktop->Steps == kSteps && browser->Steps == kSteps; }, 60.0))
        << "desktop " << desktop->Steps << " steps, state "
        << static_cast<int>(desktop->Game->NetworkState) << "; browser " << browser->Steps
        << " steps, closed " << browser->Client.Closed() << "\n"
        << relay.LogText() << gateway.LogText();
    eng.Step(2);  // the last steps tick at the end of the frame that queued them

    EXPECT_EQ(desktop->Game->PlayerNum, GetParam().BrowserCreates ? 1 : 0);
    EXPECT_EQ(browser->PlayerNum, GetParam().BrowserCreates ? 0 : 1);
    ASSERT_EQ(desktop->HashesBefore.size(), browser->HashesBefore.size());
    for (std::size_t i = 0; i < desktop->HashesBefore.size(); ++i) {
        ASSERT_EQ(desktop->HashesBefore[i], browser->HashesBefore[i]) << "before step " << i;
    }
    EXPECT_EQ(desktop->GameWorld->StateHash(), browser->GameWorld->StateHash());
    // The worlds moved: the last state is not the first.
    EXPECT_NE(desktop->HashesBefore.front(), desktop->GameWorld->StateHash());

    std::cout << "step gap p99: desktop (direct) " << GapP99Ms(desktop->Arrivals)
              << " ms, browser (through the gateway) " << GapP99Ms(browser->Arrivals) << " ms over "
              << kSteps << " steps\n";

    // The browser leaves as the game does (a normal close with its disconnect value):
    // the relay ends the desktop's game with PlayerLeftOrDead.
    std::optional<EndReason> desktopEnd;
    desktop->Game->OnEnd.Subscribe([&](EndPacket e) { desktopEnd = e.EndReason; });
    browser->Client.Close(
        kCloseNormal,
        DisconnectValueText(EndPacketToDisconnectData(EndPacket(EndReason::PlayerLeftOrDead))));
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return desktopEnd.has_value(); }, 10.0));
    EXPECT_EQ(*desktopEnd, EndReason::PlayerLeftOrDead);

    // What the metrics page says of it, checked by promtool. The relay may tell the desktop
    // before the gateway has finished the browser's closing handshake: the page is read
    // again until the connection is counted as closed.
    promtest::Page page;
    EXPECT_TRUE(PumpUntil(
        eng,
        [&] {
            page = promtest::Scrape(gateway.MetricsPort());
            return promtest::Value(page.Text, "throng_gateway_connections") == 0.0 &&
                   promtest::Value(page.Text, "throng_gateway_relay_links") == 0.0;
        },
        10.0))
        << page.Text;
    const promtest::Check check = promtest::PromtoolCheck(page.Text);
    EXPECT_EQ(check.Code, 0) << check.Output;
    EXPECT_EQ(promtest::Value(page.Text, "throng_gateway_connections_accepted_total"), 1.0);
    EXPECT_EQ(promtest::Value(page.Text, "throng_gateway_closed_total{reason=\"client_closed\"}"),
              1.0);
    EXPECT_EQ(promtest::Value(page.Text, "throng_gateway_connections"), 0.0);
    EXPECT_EQ(promtest::Value(page.Text, "throng_gateway_relay_links"), 0.0);
    EXPECT_GE(promtest::Value(page.Text, "throng_gateway_messages_total{direction=\"to_browser\"}")
                  .value_or(0.0),
              kSteps);
    EXPECT_GE(promtest::Value(page.Text, "throng_gateway_messages_total{direction=\"to_relay\"}")
                  .value_or(0.0),
              kSteps / 2);
}

INSTANTIATE_TEST_SUITE_P(Rooms, GatewayCoop,
                         ::testing::Values(Case{"BrowserCreates", true},
                                           Case{"DesktopCreates", false}),
                         [](const auto& info) { return std::string(info.param.Name); });
