// Verified games on the real game scene against a real throng-scores on loopback: the
// best game waiting in the replay folder is uploaded after the score post, the row is
// marked, and the leaderboard's watch button opens that game in the replay viewer; when
// the server is down or the game is gone, the board says so.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "LobbyTestScene.h"
#include "TempDir.h"
#include "controller/MainGame.h"
#include "engine/platform/AssetsDir.h"
#include "engine/ui/Label.h"
#include "scores/Processes.h"
#include "scores/ReplayFixtures.h"
#include "scores/ScoreHttp.h"
#include "scores/ScoreSystem.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "ui/GameUI.h"
#include "ui/ReplayViewer.h"
#include "ui/ResultsPanel.h"

namespace {

class VerifiedBoard : public lobbytest::SceneTest {
protected:
    void StartServer(const std::string& db = "scores.db") {
        server = std::make_unique<testproc::ScoresServer>(
            dir.Path(),
            std::vector<std::string>{"--db", (dir.Path() / db).string(), "--rate-limit", "0"});
        ScoreClient::Host = "127.0.0.1:" + std::to_string(server->Port());
    }
    // A best game in the replay folder as the game leaves it at its end.
    float LeaveBestGame() {
        sim::UnitPosition::WaitReady();
        const sim::GameData data = sim::LoadGameData(engine::GameDataPath());
        const float score =
            replay_fixtures::RecordSoloGame(data, replays.Path() / "best.replay", 6000);
        ScoreClient::MarkReplayPending(replays.Path());
        return score;
    }
    ScoreSystem& Board() { return *g.Ui->ScoreSystem; }
    void Loaded() {
        ASSERT_TRUE(PumpUntil([&] { return !Board().Loading(); })) << "no answer";
        eng.Step(2);
    }

    TempDir dir;
    TempDir replays;
    std::unique_ptr<testproc::ScoresServer> server;
};

}  // namespace

TEST_F(VerifiedBoard, TheBestGameIsUploadedMarkedAndWatchedFromTheBoard) {
    StartServer();
    const float score = LeaveBestGame();
    ASSERT_GT(score, 0.0f);
    Build();
    Board().ReplayFolder = replays.Path();
    SaveData::SetUserName("Ann");
    SaveData::SetBestScore(score);
    Board().SendScore();  // as at every start and game end
    ASSERT_TRUE(PumpUntil([&] {
        return Board().LastUpload().Status != ScoreSystem::UploadAnswer::State::Waiting &&
               Board().LastUpload().Status != ScoreSystem::UploadAnswer::State::None;
    }));
    EXPECT_EQ(Board().LastUpload().Status, ScoreSystem::UploadAnswer::State::Verified)
        << Board().LastUpload().Reason;
    EXPECT_TRUE(ScoreClient::PendingReplay(replays.Path()).empty())
        << "an answered upload waits no more";

    Click("LeaderBtn");
    Loaded();
    const std::string scores = Board().ScoreText->Text();
    EXPECT_NE(scores.find(std::string(ScoreSystem::VerifiedMark) +
                          std::to_string(static_cast<int>(score))),
              std::string::npos)
        << scores;

    Click("ScoresWatchBtn");
    ASSERT_TRUE(PumpUntil([&] { return g.Replay->Playing(); })) << Board().NameText->Text();
    EXPECT_FALSE(Shown("Leaderboard"));
}

TEST_F(VerifiedBoard, AnUploadThatFindsNoServerWaitsForTheNextStart) {
    LeaveBestGame();
    Build();  // the score server is down (port 1 refuses)
    Board().ReplayFolder = replays.Path();
    SaveData::SetUserName("Ann");
    SaveData::SetBestScore(10.0f);
    Board().SendScore();
    ASSERT_TRUE(PumpUntil(
        [&] { return Board().LastSendAnswer().Status == ScoreSystem::SendAnswer::State::Failed; }));
    eng.Step(5);
    EXPECT_FALSE(ScoreClient::PendingReplay(replays.Path()).empty());
}

TEST_F(VerifiedBoard, WatchSaysWhenTheGameIsGoneOrTheServerIsDown) {
    StartServer();
    LeaveBestGame();
    Build();
    Board().ReplayFolder = replays.Path();
    SaveData::SetUserName("Ann");
    SaveData::SetBestScore(1.0f);
    Board().SendScore();
    ASSERT_TRUE(PumpUntil(
        [&] { return Board().LastUpload().Status == ScoreSystem::UploadAnswer::State::Verified; }));
    Click("LeaderBtn");
    Loaded();
    // The server goes away: the watch button says the board cannot be reached.
    server->Process().Signal(SIGKILL);
    server->Process().Wait();
    Click("ScoresWatchBtn");
    ASSERT_TRUE(PumpUntil([&] { return !Board().Fetching(); }));
    EXPECT_EQ(Board().NameText->Text().rfind(L("error"), 0), 0u) << Board().NameText->Text();
    EXPECT_FALSE(g.Replay->Playing());
    // Back on a new server without that game: it is gone.
    StartServer("other.db");
    Click("ScoresWatchBtn");
    ASSERT_TRUE(PumpUntil([&] { return !Board().Fetching(); }));
    EXPECT_EQ(Board().NameText->Text(), L("game_gone"));
    EXPECT_FALSE(g.Replay->Playing());
}

TEST_F(VerifiedBoard, AGamePlayedOnTheSceneThatBeatsItsBestIsUploadedAndVerified) {
    StartServer();
    Build();
    g.Game->Replays.Folder = replays.Path();
    Board().ReplayFolder = replays.Path();
    SaveData::SetUserName("Ann");
    SaveData::SetReview(true);  // no rating question: the game ends straight to the menu
    ASSERT_TRUE(PumpUntil([&] {
        return Board().LastSendAnswer().Status == ScoreSystem::SendAnswer::State::Answered;
    }));
    Click("PlayBtn");
    ASSERT_TRUE(g.Game->GameStarted());
    // The squad stands and fights whatever comes, until it is lost (no video to continue).
    for (int frame = 0; frame < 60 * 600 && g.Game->GameStarted(); ++frame) {
        eng.Step();
    }
    ASSERT_FALSE(g.Game->GameStarted()) << "the game did not end in ten minutes";
    ASSERT_GT(SaveData::BestScore(), 0.0f);
    ASSERT_TRUE(PumpUntil([&] {
        return Board().LastUpload().Status == ScoreSystem::UploadAnswer::State::Verified ||
               Board().LastUpload().Status == ScoreSystem::UploadAnswer::State::Refused;
    }));
    EXPECT_EQ(Board().LastUpload().Status, ScoreSystem::UploadAnswer::State::Verified)
        << Board().LastUpload().Reason;
    EXPECT_EQ(Board().LastUpload().Score, SaveData::BestScore());
    // The results panel of the menu says so on its place line.
    ASSERT_TRUE(g.Ui->Results);
    EXPECT_TRUE(PumpUntil([&] { return g.Ui->Results->ShowsVerified(); }));
    EXPECT_NE(g.Ui->Results->PlaceText->Text().find(L("verified")), std::string::npos)
        << g.Ui->Results->PlaceText->Text();
    Click("LeaderBtn");
    Loaded();
    EXPECT_NE(Board().ScoreText->Text().find(ScoreSystem::VerifiedMark), std::string::npos)
        << Board().ScoreText->Text();
}
