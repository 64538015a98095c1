#pragma once

// The two kinds of device of the co-op tests through the gateway, each with its own
// co-op world: the desktop (the game's co-op client over ENet, straight to the relay)
// and the browser (the gateway's WebSocket framing, read as the game's client reads
// the relay). Both record the world's state hash before each step and when each step
// arrived.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "GatewayTestSupport.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "net/GatewayFraming.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "simulation/Replay.h"
#include "simulation/World.h"

namespace gwtest {

using namespace net;
using Clock = std::chrono::steady_clock;

// What both kinds of device share: a co-op world fed one step per frame packet, the
// state hash of the world before each step, and when each step arrived.
class Player : public sim::TickRecorder {
public:
    explicit Player(const sim::GameData& data) {
        GameWorld = sim::World::MakeWorld(data, engine::Vec2(50.0f, 50.0f), false, 2);
        GameWorld->Monitor = this;
        GameWorld->StartCoop();
    }

    // The hash is taken as the world begins each step: steps queued in one frame tick
    // together at its end, so at a packet's arrival an earlier step of the same frame may
    // not have run yet (one device's frame can hold two steps where the other's holds one).
    void OnTick(const sim::World& world, float /*deltaTime*/,
                std::span<const sim::PlayerInput> /*inputs*/,
                const sim::CamRect& /*cameraRect*/) override {
        HashesBefore.push_back(world.StateHash());
    }
    void OnContinue(const sim::World& /*world*/) override {}

    void OnFramePacket(const FramePacket& f, int playerNum) {
        if (Steps >= Wanted) {
            return;
        }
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
    int Wanted = 500;  // steps taken; later ones are ignored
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

    // Connects and sends the join; false when the gateway turned the browser away.
    bool Open(const JoinPacket& join) {
        if (!Client.Connect(_gatewayPort, "/?relay=127.0.0.1:" + std::to_string(_relayPort))) {
            return false;
        }
        PayloadWriter w;
        join.Serilize(w);
        Client.Send(0, {w.Data().begin(), w.Data().end()});
        return true;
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

    gwtest::WsClient Client;
    std::string RoomCode;
    int PlayerNum = -1;
    bool Playing = false;

private:
    int _gatewayPort;
    int _relayPort;
    Clock::time_point _lastSend{};
};

// The gap between consecutive step arrivals at percentile `p` (0..100), in ms.
inline double GapPercentileMs(const std::vector<Clock::time_point>& arrivals, double p) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    if (gaps.empty()) {
        return 0.0;
    }
    std::sort(gaps.begin(), gaps.end());
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(gaps.size()));
    return gaps[std::min(gaps.size() - 1, at)];
}

inline double GapP99Ms(const std::vector<Clock::time_point>& arrivals) {
    return GapPercentileMs(arrivals, 99.0);
}

}  // namespace gwtest
