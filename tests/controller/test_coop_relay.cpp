// A co-op game through the real relay server: the controller opens a room, a second
// client joins it, and the relayed steps drive the world on the local device.

#include <gtest/gtest.h>

#include "GameTestScene.h"
#include "net/PartnerStick.h"

using namespace engine;
using testkit::GameScene;

namespace {}  // namespace

TEST(MainGameCoop, RelayedStepsDriveTheWorldUntilThePartnerLeaves) {
    nettest::RelayProcess relay({"--countdown", "0.3"});
    GameScene s;
    s.Network->ServerPort = relay.Port();
    std::vector<net::EndReason> ends;
    s.Network->OnEnd.Subscribe([&](net::EndPacket p) { ends.push_back(p.EndReason); });

    auto* partner = s.Eng.GetScene().CreateObject("Partner")->AddComponent<net::NetworkGame>();
    partner->ServerIp = "127.0.0.1";
    partner->ServerPort = relay.Port();
    partner->Object()->AddComponent<nettest::PartnerStick>()->Net = partner;
    s.Network->OnRoom.Subscribe([&](std::string code) { partner->Join(code); });

    s.Eng.Step(1);
    s.Game->StartCoop("");
    ASSERT_TRUE(nettest::PumpUntil(s.Eng, [&] { return s.Game->CurrentFrame >= 20; }))
        << relay.LogText();
    EXPECT_EQ(s.Network->NetworkState, net::NetworkState::Playing);
    EXPECT_EQ(s.World()->ObservePlayer, s.Network->PlayerNum);
    EXPECT_NE(s.Network->PlayerNum, partner->PlayerNum);
    EXPECT_GT(s.World()->GameTime(), 0.0f);
    EXPECT_FALSE(s.Game->UnitsVisual().empty());
    // The camera follows the local squad.
    const Vec2 own = s.World()->RealPlayers()[s.Network->PlayerNum]->AveragePosition;
    EXPECT_LT(glm::distance(s.Camera->TargetPostion, own), 1.0f);

    // The partner leaves: the server ends the game here, and the reset that the lobby
    // would make does not leave a second time.
    partner->Leave();
    ASSERT_TRUE(nettest::PumpUntil(s.Eng, [&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0], net::EndReason::PlayerLeftOrDead);
    s.Game->ResetGame();
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_FALSE(s.Game->GameStarted());
    EXPECT_TRUE(s.Game->UnitsVisual().empty());
}
