// Two devices, each with its own co-op world, play through the real relay and end in
// the same state.

#include <gtest/gtest.h>

#include <cmath>

#include "RelayProcess.h"
#include "engine/platform/AssetsDir.h"
#include "net/NetworkGame.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

using namespace net;
using nettest::PumpUntil;
using nettest::RelayProcess;

namespace {

// 20 seconds of game time at the relay's 50 steps a second.
constexpr int kSteps = 1000;

// One device: the co-op client, its world, and the player's stick, which turns on a
// circle of its own so that the two players steer differently.
class Device : public engine::Component {
public:
    Device(const sim::GameData& data, int port, float turnRate)
        : _data(data), _port(port), _turnRate(turnRate) {}

    void Awake() override {
        Game = Object()->AddComponent<NetworkGame>();
        Game->ServerIp = "127.0.0.1";
        Game->ServerPort = _port;
        GameWorld = sim::World::MakeWorld(_data, engine::Vec2(50.0f, 50.0f), false, 2);
        GameWorld->StartCoop();
        Game->OnFrame.Subscribe([this](FramePacket f) { NetworkGame_OnFrame(f); });
    }

    // After the client's poll, as the game controller sends once per rendered frame.
    void LateUpdate() override {
        if (Game->NetworkState == NetworkState::Waiting ||
            Game->NetworkState == NetworkState::Playing) {
            _angle += _turnRate;
            const float push = std::fmod(_angle, 6.0f) < 3.0f ? 1.0f : 0.0f;
            Game->SendInput({push * std::cos(_angle), push * std::sin(_angle)}, 12.0f);
        }
    }

    void NetworkGame_OnFrame(const FramePacket& f) {
        if (Steps >= kSteps) {
            return;
        }
        ++Steps;
        GameWorld->ObservePlayer = Game->PlayerNum;
        sim::CoopInput c;
        c.DeltaTime = f.DeltaTime;
        c.Inputs = {sim::PlayerInput({f.Player1X, f.Player1Y}, f.Player1View),
                    sim::PlayerInput({f.Player2X, f.Player2Y}, f.Player2View)};
        GameWorld->AddCoopInput(c);
    }

    NetworkGame* Game = nullptr;
    sim::World* GameWorld = nullptr;
    int Steps = 0;

private:
    const sim::GameData& _data;
    int _port;
    float _turnRate;
    float _angle = 0.0f;
};

}  // namespace

TEST(LockstepThroughRelay, TwoWorldsEndInTheSameState) {
    sim::UnitPosition::ParallelInit();
    sim::UnitPosition::WaitReady();
    const sim::GameData data = sim::LoadGameData(engine::GameDataPath());
    RelayProcess relay({"--countdown", "0.5"});
    engine::HeadlessEngine eng;
    auto* a =
        eng.GetScene().CreateObject("deviceA")->AddComponent<Device>(data, relay.Port(), 0.05f);
    auto* b =
        eng.GetScene().CreateObject("deviceB")->AddComponent<Device>(data, relay.Port(), -0.08f);
    std::string code;
    a->Game->OnRoom.Subscribe([&](std::string c) { code = c; });
    a->Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !code.empty(); }));
    b->Game->Join(code);

    ASSERT_TRUE(PumpUntil(
        eng, [&] { return a->Steps == kSteps && b->Steps == kSteps; }, 120.0));
    eng.Step(2);  // the last steps tick at the end of the frame that queued them
    EXPECT_EQ(a->Game->PlayerNum, 0);
    EXPECT_EQ(b->Game->PlayerNum, 1);
    EXPECT_EQ(a->GameWorld->StateHash(), b->GameWorld->StateHash());

    // The hash tells worlds apart: a fresh world differs from the played ones.
    sim::World* c = sim::World::MakeWorld(data, engine::Vec2(0.0f), false, 2);
    c->StartCoop();
    EXPECT_NE(c->StateHash(), a->GameWorld->StateHash());
    a->Game->Leave();
    b->Game->Leave();
}
