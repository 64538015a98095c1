// A browser player (the gateway's WebSocket framing, spoken by a Beast client) and a
// desktop player (the game's co-op client over ENet) play one room through the real
// gateway and relay, each with its own world, and end every step in the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "GatewayTestSupport.h"
#include "RelayProcess.h"
#include "net/GatewayFraming.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"
#include "support/PrometheusText.h"

using namespace net;
using gwtest::GatewayProcess;
using gwtest::WsClient;
using nettest::PumpUntil;
using nettest::RelayProcess;
using Clock = std::chrono::steady_clock;

namespace {

// 10 seconds of game time at the relay's 50 steps a second.
constexpr int kSteps = 500;

// What both kinds of device share: a co-op world fed one step per frame packet, the
// state hash of the world before each step, and when each step arrived.
class Player {
public:
    explicit Player(const sim::GameData& data) {
        GameWorld = sim::World::MakeWorld(data, engine::Vec2(50.0f, 50.0f), false, 2);
        GameWorld->StartCoop();
    }

    // Steps queued in one frame tick at its end: when the next frame's packets arrive,
    // the world holds the state after every earlier step.
    void OnFramePacket(const FramePacket& f, int playerNum) {
        if (Steps >= kSteps) {
            return;
        }
        HashesBefore.push_back(GameWorld->StateHash());
        Arrivals.push_back(Clock::now());
        ++Steps;
        GameWorld->ObservePlayer = playerNum;
        sim::CoopInput c;
        c.DeltaTime = f.DeltaTime;
        c.Inputs = {sim::PlayerInput({f.Player1X, f.Player1Y}, f.Player1View),
                    sim::PlayerInput({f.Player2X, f.Player2Y}, f.Player2View)};
        GameWorld->AddCoopInput(c);
    }

    // The stick turns on a circle of its own, so that the two players steer differently.
    engine::Vec2 NextStick(float turnRate) {
        _angle += turnRate;
        const float push = std::fmod(_angle, 6.0f) < 3.0f ? 1.0f : 0.0f;
        return {push * std::cos(_angle), push * std::sin(_angle)};
    }

    sim::World* GameWorld = nullptr;
    int Steps = 0;
    std::vector<std::uint64_t> HashesBefore;
    std::vector<Clock::time_point> Arrivals;

private:
    float _angle = 0.0f;
};

// The desktop: the game's own co-op client, straight to the relay.
class Desktop : public engine::Component, public Player {
public:
    Desktop(const sim::GameData& data, int relayPort) : Player(data), _port(relayPort) {}

    void Awake() override {
        Game = Object()->AddComponent<NetworkGame>();
        Game->ServerIp = "127.0.0.1";
        Game->ServerPort = _port;
        Game->OnFrame.Subscribe([this](FramePacket f) { OnFramePacket(f, Game->PlayerNum); });
    }
    void LateUpdate() override {
        if (Game->NetworkState == NetworkState::Waiting ||
            Game->NetworkState == NetworkState::Playing) {
            Game->SendInput(NextStick(0.05f), 12.0f);
        }
    }

    NetworkGame* Game = nullptr;

private:
    int _port;
};

// The browser: the gateway's framing over a WebSocket, read as the game's client reads
// the relay (join, ready, frame).
class Browser : public engine::Component, public Player {
public:
    Browser(const sim::GameData& data, int gatewayPort, int relayPort)
        : Player(data), _gatewayPort(gatewayPort), _relayPort(relayPort) {}

    void Open(const JoinPacket& join) {
        ASSERT_TRUE(
            Client.Connect(_gatewayPort, "/?relay=127.0.0.1:" + std::to_string(_relayPort)));
        PayloadWriter w;
        join.Serilize(w);
        Client.Send(0, {w.Data().begin(), w.Data().end()});
    }

    void Update() override {
        Client.Poll();
        while (!Client.Received().empty()) {
            const gwtest::WsMessage m = std::move(Client.Received().front());
            Client.Received().pop_front();
            PayloadReader r(m.Packet);
            switch (r.PeekByte()) {
                case JoinPacket::PacketId:
                    RoomCode = RoomCoder::GetString(JoinPacket(r).RoomKey);
                    break;
                case ReadyPacket::PacketId:
                    PlayerNum = ReadyPacket(r).PlayerNum;
                    Playing = true;
                    break;
                case FramePacket::PacketId:
                    OnFramePacket(FramePacket(r), PlayerNum);
                    break;
                default:
                    break;
            }
        }
    }
    // At most 60 inputs a second of real time, as a page's animation frames send them
    // (the test's frames come far faster).
    void LateUpdate() override {
        const auto now = Clock::now();
        if (Playing && now - _lastSend >= std::chrono::milliseconds(16)) {
            _lastSend = now;
            const engine::Vec2 stick = NextStick(-0.08f);
            InputPacket p;
            p.InputX = stick.x;
            p.InputY = stick.y;
            p.InputView = 12.0f;
            PayloadWriter w;
            p.Serilize(w);
            Client.Send(1, {w.Data().begin(), w.Data().end()});
        }
    }

    WsClient Client;
    std::string RoomCode;
    int PlayerNum = -1;
    bool Playing = false;

private:
    int _gatewayPort;
    int _relayPort;
    Clock::time_point _lastSend{};
};

double GapP99Ms(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
}

struct Case {
    const char* Name;
    bool BrowserCreates;
};

class GatewayCoop : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(GatewayCoop, BrowserAndDesktopEndEveryStepInTheSameState) {
    sim::UnitPosition::ParallelInit();
    sim::UnitPosition::WaitReady();
    const sim::GameData data = sim::LoadGameData(sim::GameDataPath());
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
        browser->Open(create);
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
        browser->Open(join);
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

    // What the metrics page says of it, checked by promtool.
    const promtest::Page page = promtest::Scrape(gateway.MetricsPort());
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
