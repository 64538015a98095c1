// A game that ends above the best it started with is kept as best.replay and marked for
// upload to the score server; one that does not leaves the mark as it was.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "controller/GameReplays.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "scores/ScoreClient.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace {

// A solo game recorded by `replays` until it scores; answers its score.
float PlayUntilItScores(GameReplays& replays, const sim::GameData& data, float bestAtStart) {
    engine::HeadlessEngine eng;
    sim::World* world = sim::World::MakeWorld(data, sim::Vec2(0.0f, 0.0f), false, 1);
    replays.Begin(*world, data, sim::Vec2(0.0f, 0.0f), false, 1, bestAtStart);
    world->ExternalTicks = true;
    world->StartSolo();
    for (int tick = 0; tick < 3000 && world->IsWorking() && world->Score <= 0.0f; ++tick) {
        const sim::Player& human = *world->RealPlayers()[0];
        const sim::PlayerInput input = sim::BotInput(*world, human);
        world->ExternalTick(std::span<const sim::PlayerInput>(&input, 1),
                            sim::BotCameraRect(human.AveragePosition, input.ViewRange()),
                            1.0f / 60.0f);
    }
    const float score = world->Score;
    replays.End(*world);
    world->Stop();
    world->DelWorld();
    eng.Step();
    return score;
}

}  // namespace

TEST(BestUpload, ANewBestIsMarkedForUploadAndAnotherGameLeavesTheMark) {
    sim::UnitPosition::WaitReady();
    const sim::GameData data = sim::LoadGameData(engine::GameDataPath());
    TempDir dir;
    GameReplays replays;
    replays.Folder = dir.Path();
    const float score = PlayUntilItScores(replays, data, 0.0f);
    ASSERT_GT(score, 0.0f);
    EXPECT_EQ(ScoreClient::PendingReplay(dir.Path()), dir.Path() / GameReplays::BestName);

    ScoreClient::ClearReplayPending(dir.Path());
    EXPECT_TRUE(ScoreClient::PendingReplay(dir.Path()).empty());
    // Not above the best it started with: neither kept nor marked.
    PlayUntilItScores(replays, data, 1e9f);
    EXPECT_TRUE(ScoreClient::PendingReplay(dir.Path()).empty());
}
