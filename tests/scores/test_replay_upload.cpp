// Uploads of best games to a real throng-scores on loopback: a real game is verified and
// its row marked, each refusal leaves the stored best and game as they were, floods are
// turned away, and what was answered survives kill -9.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <fstream>
#include <future>
#include <iterator>

#include <httplib.h>

#include "Processes.h"
#include "ReplayFixtures.h"
#include "ScoreHttp.h"
#include "TempDir.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"

namespace rf = replay_fixtures;
using testhttp::Answer;

namespace {

std::string Text(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Answer Upload(int port, const std::string& key, const std::string& replay) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (!key.empty()) {
        headers.emplace("X-Throng-Key", key);
    }
    auto res = client.Post("/replay", headers, replay, "application/octet-stream");
    if (!res) {
        return {};
    }
    return {res->status, res->body};
}

// The status of an upload that only announces `length` bytes: the server answers such
// a head without reading a body it will refuse, so nothing more is sent (a client
// still writing the body would find the connection closed under it).
int AnnouncedUploadStatus(int port, const std::string& key, std::size_t length) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    const std::string head =
        "POST /replay HTTP/1.1\r\nHost: t\r\nX-Throng-Key: " + key +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
        "\r\n\r\n";
    std::string answer;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[512];
        ssize_t n = 0;
        while (answer.find("\r\n") == std::string::npos &&
               (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// The row of `name` on page 0 as `player` sees it.
nlohmann::json RowOf(int port, int player, const std::string& name) {
    const nlohmann::json page = testhttp::Submit(port, player, name, 0.0).Json();
    for (const auto& row : page["Scores"]) {
        if (row["UserName"] == name) {
            return row;
        }
    }
    return nullptr;
}

class ReplayUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim::UnitPosition::WaitReady();
        data = std::make_unique<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
        games = std::make_unique<TempDir>();
        score = rf::RecordSoloGame(*data, games->Path() / "best.replay", 6000);
        replay = Text(games->Path() / "best.replay");
        rf::RecordSoloGame(*data, games->Path() / "other.replay", 6000, false);
        other = Text(games->Path() / "other.replay");
        const sim::ReplayFile parsed = sim::ReplayFile::Parse(
            std::span(reinterpret_cast<const unsigned char*>(replay.data()), replay.size()), "r");
        std::vector<sim::ReplayRecord> records = parsed.Records;
        auto& in = records[rf::TickRecord(records, parsed.Ticks / 2)].Inputs[0];
        in = sim::PlayerInput(sim::Vec2(1.0f, 0.0f), in.ViewRange());
        const auto bytes = rf::Encode(parsed.Header, records);
        edited.assign(bytes.begin(), bytes.end());
        records = parsed.Records;
        records.back().Score += 1000.0f;
        const auto inflated = rf::Encode(parsed.Header, records);
        claimed.assign(inflated.begin(), inflated.end());
    }
    static void TearDownTestSuite() { games.reset(); }

    static std::unique_ptr<sim::GameData> data;
    static std::unique_ptr<TempDir> games;
    static float score;
    static std::string replay;   // a real game
    static std::string other;    // another real game (the same, ended at its first loss)
    static std::string edited;   // one stick value changed in the middle
    static std::string claimed;  // the end record claims 1000 more
    TempDir dir;
};
std::unique_ptr<sim::GameData> ReplayUpload::data;
std::unique_ptr<TempDir> ReplayUpload::games;
float ReplayUpload::score = 0.0f;
std::string ReplayUpload::replay;
std::string ReplayUpload::other;
std::string ReplayUpload::edited;
std::string ReplayUpload::claimed;

}  // namespace

TEST_F(ReplayUpload, ARealGameIsVerifiedMarkedWatchableAndKeptAcrossKill9) {
    ASSERT_GT(score, 0.0f);
    const std::string db = (dir.Path() / "scores.db").string();
    std::string id;
    {
        testproc::ScoresServer server(dir.Path(), {"--db", db});
        // The game posts its best first, then uploads the game.
        ASSERT_EQ(testhttp::Submit(server.Port(), 1, "Ann", score).Status, 200);
        EXPECT_FALSE(RowOf(server.Port(), 1, "Ann").contains("Verified"));
        const Answer up = Upload(server.Port(), testhttp::Guid(1), replay);
        ASSERT_EQ(up.Status, 200) << up.Body;
        EXPECT_EQ(up.Json()["Verified"], true);
        EXPECT_EQ(up.Json()["Score"].get<double>(), score);
        id = up.Json()["ReplayId"];
        const nlohmann::json row = RowOf(server.Port(), 1, "Ann");
        EXPECT_EQ(row["Verified"], true) << row;
        EXPECT_EQ(row["ReplayId"], id);
        const Answer got = testhttp::Send(server.Port(), "GET", "/replay?id=" + id);
        EXPECT_EQ(got.Status, 200);
        EXPECT_TRUE(got.Body == replay) << "the game fetched differs from the one uploaded";
        // The identity is nowhere in the log.
        EXPECT_EQ(server.Process().Output().find(testhttp::Guid(1)), std::string::npos);
        server.Process().Signal(SIGKILL);
        server.Process().Wait();
    }
    testproc::ScoresServer again(dir.Path(), {"--db", db}, "again.log");
    const nlohmann::json row = RowOf(again.Port(), 1, "Ann");
    EXPECT_EQ(row["Verified"], true) << row;
    EXPECT_EQ(row["BestScore"].get<double>(), std::floor(score));
    const Answer got = testhttp::Send(again.Port(), "GET", "/replay?id=" + id);
    EXPECT_EQ(got.Status, 200);
    EXPECT_TRUE(got.Body == replay);
    EXPECT_EQ(testhttp::Send(again.Port(), "GET", "/replay?id=" + std::string(32, '0')).Status,
              404);
}

TEST_F(ReplayUpload, RefusalsLeaveTheStoredBestAndGameAsTheyWere) {
    testproc::ScoresServer server(
        dir.Path(), {"--db", (dir.Path() / "scores.db").string(), "--replay-burst", "100",
                     "--replay-user-rate", "100", "--rate-limit", "0"});
    const int port = server.Port();
    ASSERT_EQ(testhttp::Submit(port, 1, "Ann", score).Status, 200);
    const Answer first = Upload(port, testhttp::Guid(1), replay);
    ASSERT_EQ(first.Status, 200) << first.Body;
    const nlohmann::json before = RowOf(port, 1, "Ann");
    std::string flipped = replay;
    flipped[flipped.size() / 2] ^= 0x10;
    const struct {
        const char* Name;
        std::string Key;
        std::string Body;
        int Status;
        const char* Reason;
    } cases[] = {
        {"one stick value changed", testhttp::Guid(1), edited, 422, "not_reproduced"},
        {"a claimed score above the simulated one", testhttp::Guid(1), claimed, 422,
         "score_above_simulated"},
        {"a flipped byte", testhttp::Guid(1), flipped, 422, "damaged"},
        {"no identity", "", replay, 400, nullptr},
        {"a name for an identity", "Ann", replay, 400, nullptr},
    };
    for (const auto& c : cases) {
        const Answer a = Upload(port, c.Key, c.Body);
        EXPECT_EQ(a.Status, c.Status) << c.Name << ": " << a.Body;
        if (c.Reason != nullptr) {
            EXPECT_EQ(a.Json()["Reason"], c.Reason) << c.Name << ": " << a.Body;
        }
        EXPECT_EQ(RowOf(port, 1, "Ann"), before) << c.Name;
        EXPECT_TRUE(
            testhttp::Send(port, "GET", "/replay?id=" + before["ReplayId"].get<std::string>())
                .Body == replay)
            << c.Name;
    }
    // A file over the cap is refused from its announced length.
    EXPECT_EQ(AnnouncedUploadStatus(port, testhttp::Guid(1), sim::ReplayFile::MaxFileBytes + 1),
              413);
    EXPECT_EQ(RowOf(port, 1, "Ann"), before);
    // Ann's game, fetched from the board and uploaded by Cy as his own: refused, and both
    // rows stay as they were.
    ASSERT_EQ(testhttp::Submit(port, 3, "Cy", 0.0).Status, 200);
    const Answer copy = Upload(port, testhttp::Guid(3), replay);
    EXPECT_EQ(copy.Status, 422);
    EXPECT_EQ(copy.Json()["Reason"], "copied");
    EXPECT_FALSE(RowOf(port, 3, "Cy").contains("Verified"));
    EXPECT_EQ(RowOf(port, 1, "Ann"), before);
    EXPECT_TRUE(
        testhttp::Send(port, "GET", "/replay?id=" + before["ReplayId"].get<std::string>()).Body ==
        replay);
    // A real game below the stored best verifies, and marks nothing.
    ASSERT_EQ(testhttp::Submit(port, 2, "Bob", score + 100.0).Status, 200);
    const Answer below = Upload(port, testhttp::Guid(2), other);
    EXPECT_EQ(below.Status, 422);
    EXPECT_EQ(below.Json()["Reason"], "below_best");
    EXPECT_FALSE(RowOf(port, 2, "Bob").contains("Verified"));
    // A /score best above the verified one: the row is no longer marked, its game stays.
    ASSERT_EQ(testhttp::Submit(port, 1, "Ann", score + 1.0).Status, 200);
    const nlohmann::json raised = RowOf(port, 1, "Ann");
    EXPECT_FALSE(raised.contains("Verified")) << raised;
    EXPECT_EQ(raised["ReplayId"], before["ReplayId"]);
    // The metrics count uploads, verdicts by reason and the verification time.
    const std::string metrics = testhttp::Send(port, "GET", "/metrics").Body;
    for (const char* line : {"throng_scores_replay_uploads_total 6",
                             "throng_scores_replay_verdicts_total{reason=\"verified\"} 1",
                             "throng_scores_replay_verdicts_total{reason=\"not_reproduced\"} 1",
                             "throng_scores_replay_verdicts_total{reason=\"damaged\"} 1",
                             "throng_scores_replay_verdicts_total{reason=\"below_best\"} 1",
                             "throng_scores_replay_verdicts_total{reason=\"copied\"} 1",
                             "throng_scores_replay_verification_seconds_count 5",
                             "throng_scores_replay_queue_depth 0"}) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
    }
}

TEST_F(ReplayUpload, FloodsFromOneAddressOrOneIdentityAreTurnedAway) {
    {
        // Four at once per address, then one every five seconds.
        testproc::ScoresServer server(dir.Path(), {"--db", (dir.Path() / "a.db").string()});
        std::vector<int> statuses;
        for (int i = 0; i < 6; ++i) {
            statuses.push_back(Upload(server.Port(), testhttp::Guid(10 + i), edited).Status);
        }
        EXPECT_EQ(statuses, (std::vector<int>{422, 422, 422, 422, 429, 429}));
    }
    {
        // Three at once per identity, then one a minute; other identities go on.
        testproc::ScoresServer server(
            dir.Path(), {"--db", (dir.Path() / "b.db").string(), "--replay-burst", "100"}, "b.log");
        std::vector<int> statuses;
        for (int i = 0; i < 5; ++i) {
            statuses.push_back(Upload(server.Port(), testhttp::Guid(1), edited).Status);
        }
        statuses.push_back(Upload(server.Port(), testhttp::Guid(2), edited).Status);
        EXPECT_EQ(statuses, (std::vector<int>{422, 422, 422, 429, 429, 422}));
    }
}

TEST_F(ReplayUpload, AFullQueueAnswers503WithRetryAfter) {
    testproc::ScoresServer server(
        dir.Path(),
        {"--db", (dir.Path() / "q.db").string(), "--rate-limit", "0", "--verify-threads", "1",
         "--verify-queue", "1", "--replay-burst", "1000", "--replay-user-rate", "1000"});
    // Many uploads at once against one thread and one waiting place: some are turned
    // away at once, with the time to come back.
    std::vector<std::future<httplib::Result>> answers;
    for (int i = 0; i < 32; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] {
            httplib::Client client("127.0.0.1", server.Port());
            client.set_read_timeout(60, 0);
            return client.Post("/replay", {{"X-Throng-Key", testhttp::Guid(100 + i)}}, replay,
                               "application/octet-stream");
        }));
    }
    // The same game from 32 players: the first one run is verified, the later ones run
    // are copies; the rest were turned away.
    int full = 0;
    int verified = 0;
    int copies = 0;
    for (auto& f : answers) {
        httplib::Result r = f.get();
        ASSERT_TRUE(r);
        if (r->status == 503) {
            ++full;
            EXPECT_EQ(r->get_header_value("Retry-After"), "5");
        } else if (r->status == 200) {
            ++verified;
        } else if (r->status == 422 && r->body.find("copied") != std::string::npos) {
            ++copies;
        }
    }
    EXPECT_GT(full, 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(full + verified + copies, 32);
}

TEST_F(ReplayUpload, VerifiedOnlyRanksOnlyVerifiedBests) {
    const std::string db = (dir.Path() / "v.db").string();
    for (const char* log : {"v.log", "v2.log"}) {
        testproc::ScoresServer server(dir.Path(), {"--db", db, "--verified-only"}, log);
        const int port = server.Port();
        if (std::string(log) == "v.log") {
            ASSERT_EQ(testhttp::Submit(port, 1, "Ann", score).Status, 200);
            ASSERT_EQ(Upload(port, testhttp::Guid(1), replay).Status, 200);
        }
        // Bob's best is higher and unverified: his name is kept, he is not ranked.
        const nlohmann::json bob = testhttp::Submit(port, 2, "Bob", score + 100.0).Json();
        ASSERT_EQ(bob["Scores"].size(), 1u) << bob;
        EXPECT_EQ(bob["Scores"][0]["UserName"], "Ann");
        EXPECT_EQ(bob["Scores"][0]["Verified"], true);
        EXPECT_EQ(bob["PlayerPlace"], 1);
        const nlohmann::json ann = testhttp::Submit(port, 1, "Ann B", 0.0).Json();
        EXPECT_EQ(ann["PlayerPlace"], 0);
        EXPECT_EQ(ann["Scores"][0]["UserName"], "Ann B") << "a name change reaches the page";
        testhttp::Submit(port, 1, "Ann", 0.0);
    }
}

TEST_F(ReplayUpload, RedisKeepsVerifiedGamesAlike) {
    testproc::RedisServer redis(dir.Path());
    const std::string address = "127.0.0.1:" + std::to_string(redis.Port());
    std::string id;
    {
        testproc::ScoresServer server(dir.Path(), {"--redis", address, "--rate-limit", "0"});
        const int port = server.Port();
        ASSERT_EQ(testhttp::Submit(port, 1, "Ann", score).Status, 200);
        const Answer up = Upload(port, testhttp::Guid(1), replay);
        ASSERT_EQ(up.Status, 200) << up.Body;
        id = up.Json()["ReplayId"];
        const nlohmann::json row = RowOf(port, 1, "Ann");
        EXPECT_EQ(row["Verified"], true) << row;
        EXPECT_EQ(row["ReplayId"], id);
        // Refused: nothing changes.
        EXPECT_EQ(Upload(port, testhttp::Guid(1), claimed).Json()["Reason"],
                  "score_above_simulated");
        EXPECT_EQ(RowOf(port, 1, "Ann"), row);
        ASSERT_EQ(testhttp::Submit(port, 2, "Bob", score + 100.0).Status, 200);
        EXPECT_EQ(Upload(port, testhttp::Guid(2), replay).Json()["Reason"], "copied");
        // Ann's own game again: still hers.
        EXPECT_EQ(Upload(port, testhttp::Guid(1), replay).Status, 200);
        EXPECT_FALSE(RowOf(port, 2, "Bob").contains("Verified"));
        server.Process().Signal(SIGKILL);
        server.Process().Wait();
    }
    // Another server on the same Redis, ranking only verified bests.
    testproc::ScoresServer only(dir.Path(), {"--redis", address, "--verified-only"}, "only.log");
    const nlohmann::json bob = testhttp::Submit(only.Port(), 2, "Bob", 0.0).Json();
    ASSERT_EQ(bob["Scores"].size(), 1u) << bob;
    EXPECT_EQ(bob["Scores"][0]["UserName"], "Ann");
    EXPECT_EQ(bob["Scores"][0]["Verified"], true);
    EXPECT_EQ(bob["PlayerPlace"], 1);
    const Answer got = testhttp::Send(only.Port(), "GET", "/replay?id=" + id);
    EXPECT_EQ(got.Status, 200);
    EXPECT_TRUE(got.Body == replay);
}
