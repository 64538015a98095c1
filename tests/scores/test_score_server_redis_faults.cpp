// throng-scores on a Redis that stalls, and on one that is not up yet at start.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "scores/Processes.h"
#include "scores/ScoreHttp.h"

using namespace testproc;
using namespace testhttp;
using namespace std::chrono_literals;

namespace {

int ListeningPort(const Child& child) {
    const std::string marker = "Listening on 127.0.0.1:";
    const std::string out = child.Output();
    const auto at = out.find(marker);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

TEST(ScoreServerRedisFaults, AStalledRedisIsRefusedAtOnceAndServedAgainWhenItResumes) {
    TempDir dir;
    RedisServer redis(dir.Path());
    ScoresServer server(dir.Path(),
                        {"--redis", redis.Address(), "--rate-limit", "0", "--redis-budget", "0.2"});
    ASSERT_EQ(Submit(server.Port(), 1, "before", 50).Status, 200);

    redis.Process().Signal(SIGSTOP);
    // The first request waits out its budget and fails; from then on the circuit is
    // open and every request is refused without waiting for Redis.
    Answer first = Submit(server.Port(), 2, "stalled", 60);
    EXPECT_TRUE(first.Status == 500 || first.Status == 503) << first.Status;
    for (int i = 0; i < 20; ++i) {
        const Answer a = Submit(server.Port(), 3 + i, "stalled", 70);
        EXPECT_EQ(a.Status, 503);
        EXPECT_EQ(a.Json().at("error"), "storage unavailable");
    }
    EXPECT_EQ(Send(server.Port(), "GET", "/health").Status, 503);

    redis.Process().Signal(SIGCONT);
    // The background probe closes the circuit again.
    int status = 0;
    for (auto until = Clock::now() + 10s; Clock::now() < until && status != 200;) {
        std::this_thread::sleep_for(50ms);
        status = Submit(server.Port(), 1, "after", 40).Status;
    }
    ASSERT_EQ(status, 200);
    // The best answered before the stall is there. (The request that timed out may
    // have been applied once Redis resumed: it was not answered, so either is right.)
    const auto rows = Submit(server.Port(), 1, "after", 0).Json().at("Scores");
    const auto own = std::find_if(rows.begin(), rows.end(), [](const nlohmann::json& r) {
        return r.at("IsPlayer").get<bool>();
    });
    ASSERT_NE(own, rows.end());
    EXPECT_EQ(own->at("BestScore"), 50);
    const std::string log = server.Process().Output();
    EXPECT_NE(log.find("Storage unavailable, answering 503"), std::string::npos) << log;
    EXPECT_NE(log.find("Storage available again"), std::string::npos) << log;
}

TEST(ScoreServerRedisFaults, AStallFillsTheLogWithAFewLinesNotOnePerRequest) {
    TempDir dir;
    RedisServer redis(dir.Path());
    ScoresServer server(dir.Path(),
                        {"--redis", redis.Address(), "--rate-limit", "0", "--redis-budget", "0.1"});
    ASSERT_EQ(Submit(server.Port(), 1, "before", 50).Status, 200);
    redis.Process().Signal(SIGSTOP);
    int failed = 0;
    for (int i = 0; i < 300; ++i) {
        failed += Submit(server.Port(), 2 + i, "stalled", 60).Status >= 500 ? 1 : 0;
    }
    redis.Process().Signal(SIGCONT);
    EXPECT_EQ(failed, 300);
    const std::string log = server.Process().Output();
    std::size_t lines = 0;
    for (auto at = log.find("POST /score 50"); at != std::string::npos;
         at = log.find("POST /score 50", at + 1)) {
        ++lines;
    }
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 12u) << log;
}

TEST(ScoreServerRedisFaults, AServerStartedBeforeRedisWaitsForIt) {
    TempDir dir;
    const int redisPort = ProbeFreePort();
    Child scores({THRONG_SCORES_BIN, "--bind", "127.0.0.1", "--port", "0", "--rate-limit", "0",
                  "--redis", "127.0.0.1:" + std::to_string(redisPort), "--redis-wait", "30"},
                 dir.Path() / "scores.log");
    ASSERT_TRUE(scores.WaitForOutput("Waiting for Redis 127.0.0.1:" + std::to_string(redisPort)))
        << scores.Output();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(scores.Exited());
    RedisServer redis(dir.Path(), redisPort);
    ASSERT_TRUE(scores.WaitForOutput("Listening on 127.0.0.1:")) << scores.Output();
    const int port = ListeningPort(scores);
    EXPECT_EQ(Submit(port, 1, "late", 5).Status, 200);
    EXPECT_NE(scores.Output().find("is ready"), std::string::npos);
}

TEST(ScoreServerRedisFaults, TheStartWaitHasALimit) {
    TempDir dir;
    RefusingPort nobody;
    Child scores({THRONG_SCORES_BIN, "--bind", "127.0.0.1", "--port", "0", "--redis",
                  "127.0.0.1:" + std::to_string(nobody.Port()), "--redis-wait", "1"},
                 dir.Path() / "scores.log");
    const int status = scores.Wait();
    EXPECT_EQ(status, 1);  // an exit code, not a signal
    EXPECT_NE(scores.Output().find("not ready after 1 s"), std::string::npos) << scores.Output();
    EXPECT_EQ(scores.Output().find("Listening on"), std::string::npos);
}

}  // namespace
