// The score server's Prometheus metrics at GET /metrics, on a real server with SQLite
// and with a real redis-server that is killed and started again.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scores/Processes.h"
#include "scores/ScoreHttp.h"
#include "support/PrometheusText.h"

using namespace testproc;
using namespace testhttp;

namespace {

// A missing series is recorded as a failure and read as -1, a value no counter can have, so the
// test carries on and prints the page for diagnosis.
double Get(const std::string& page, const std::string& series) {
    const auto v = promtest::Value(page, series);
    EXPECT_TRUE(v.has_value()) << series << "\n" << page;
    return v.value_or(-1.0);
}

// Every call is a real scrape that later pages count under /metrics, so adding one changes the
// numbers expected there.
promtest::Page CheckedPage(int port) {
    promtest::Page page = promtest::Scrape(port);
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.ContentType.find("text/plain"), std::string::npos) << page.ContentType;
    // Has promtool judge the page, so the format is checked as a whole and not only in the series
    // the tests read.
    const promtest::Check check = promtest::PromtoolCheck(page.Text);
    EXPECT_EQ(check.Code, 0) << check.Output << "\n" << page.Text;
    return page;
}

}  // namespace

TEST(ScoreMetrics, RequestsByRouteAndStatusLatencyAndPlayers) {
    TempDir dir;
    ScoresServer server(dir.Path(), {"--db", (dir.Path() / "s.db").string(), "--rate-limit", "0"});
    const int port = server.Port();
    // The only scrape before the page examined below, which is why that page shows a /metrics
    // count of 1.
    EXPECT_EQ(Get(CheckedPage(port).Text, "throng_scores_players"), 0.0);

    ASSERT_EQ(Submit(port, 1, "alice-metrics", 10).Status, 200);
    ASSERT_EQ(Submit(port, 2, "bob-metrics", 20).Status, 200);
    ASSERT_EQ(Submit(port, 1, "alice-metrics", 30).Status, 200);
    ASSERT_EQ(PostScore(port, "{").Status, 400);
    // An unknown path is counted under the route "other"; a label made from the path itself would
    // let clients create series without end.
    ASSERT_EQ(Send(port, "GET", "/no/such/path/" + Guid(9)).Status, 404);
    ASSERT_EQ(Send(port, "GET", "/health").Status, 200);

    const promtest::Page page = CheckedPage(port);
    const std::string& t = page.Text;
    EXPECT_EQ(Get(t, R"(throng_scores_requests_total{route="/score",status="200"})"), 3.0);
    EXPECT_EQ(Get(t, R"(throng_scores_requests_total{route="/score",status="400"})"), 1.0);
    EXPECT_EQ(Get(t, R"(throng_scores_requests_total{route="other",status="404"})"), 1.0);
    EXPECT_EQ(Get(t, R"(throng_scores_requests_total{route="/health",status="200"})"), 1.0);
    // Earlier scrapes count too; this one is answered after the page is made.
    EXPECT_EQ(Get(t, R"(throng_scores_requests_total{route="/metrics",status="200"})"), 1.0);
    // Three accepted posts and one refused make 4: the duration is recorded whatever the status.
    // The +Inf bucket is cumulative and so must equal this count.
    EXPECT_EQ(Get(t, R"(throng_scores_request_duration_seconds_count{route="/score"})"), 4.0);
    EXPECT_GT(Get(t, R"(throng_scores_request_duration_seconds_sum{route="/score"})"), 0.0);
    EXPECT_EQ(Get(t, R"(throng_scores_request_duration_seconds_bucket{route="/score",le="+Inf"})"),
              4.0);
    // Three submits but two players, since the first identity posted twice.
    EXPECT_EQ(Get(t, "throng_scores_players"), 2.0);
    EXPECT_EQ(Get(t, "throng_scores_storage_up"), 1.0);
    EXPECT_EQ(Get(t, R"(throng_scores_storage_errors_total{kind="failed"})"), 0.0);
    // Neither names, identities, nor the paths that clients made up.
    EXPECT_EQ(t.find("alice-metrics"), std::string::npos);
    EXPECT_EQ(t.find(Guid(1)), std::string::npos);
    EXPECT_EQ(t.find("/no/such/path"), std::string::npos);
    EXPECT_EQ(t.find("127.0.0.1"), std::string::npos);
}

TEST(ScoreMetrics, StorageErrorsWhileRedisIsAwayAndPlayersWhenItIsBack) {
    TempDir dir;
    auto redis = std::make_unique<RedisServer>(dir.Path());
    ScoresServer server(dir.Path(), {"--redis", redis->Address(), "--rate-limit", "0"});
    const int port = server.Port();
    ASSERT_EQ(Submit(port, 1, "a", 5).Status, 200);
    ASSERT_EQ(Submit(port, 2, "b", 6).Status, 200);
    EXPECT_EQ(Get(CheckedPage(port).Text, "throng_scores_players"), 2.0);

    // Read before the reset, because the pointer is null afterwards and the new server has to come
    // up on the same port.
    const int redisPort = redis->Port();
    redis.reset();  // killed
    const Answer lost = Submit(port, 1, "a", 7);
    EXPECT_GE(lost.Status, 500);
    // Their answers are not checked one by one; with the lost submit they make the four failures
    // that the sums below look for.
    for (int i = 0; i < 3; ++i) {
        Submit(port, 3 + i, "c", 1);
    }
    const promtest::Page away = CheckedPage(port);
    EXPECT_EQ(Get(away.Text, "throng_scores_storage_up"), 0.0);
    // Whether a failure is met while trying the storage or refused because it is known to be down
    // depends on timing, so only the sum is fixed.
    EXPECT_GE(
        Get(away.Text, R"(throng_scores_storage_errors_total{kind="unavailable"})") +
            Get(away.Text, R"(throng_scores_storage_errors_total{kind="refused_while_down"})"),
        4.0);
    // At least one 503 is required, since Get fails on a missing series. A 500 may not have
    // occurred at all, so its absence counts as 0.
    EXPECT_GE(Get(away.Text, R"(throng_scores_requests_total{route="/score",status="503"})") +
                  promtest::Value(away.Text,
                                  R"(throng_scores_requests_total{route="/score",status="500"})")
                      .value_or(0.0),
              4.0);
    // The last count stays until the storage answers again.
    EXPECT_EQ(Get(away.Text, "throng_scores_players"), 2.0);

    // Back, empty, on the same address: the count follows once the server sees it.
    redis = std::make_unique<RedisServer>(dir.Path(), redisPort);
    int status = 0;
    for (auto until = Clock::now() + std::chrono::seconds(10);
         Clock::now() < until && status != 200;) {
        // The server notices the return in its own time, so the submit is repeated every 50 ms for
        // up to 10 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = Submit(port, 7, "back", 3).Status;
    }
    ASSERT_EQ(status, 200);
    const promtest::Page back = CheckedPage(port);
    EXPECT_EQ(Get(back.Text, "throng_scores_storage_up"), 1.0);
    // The new storage holds only the player who came back; the repeated attempts used one identity
    // and so add no more.
    EXPECT_EQ(Get(back.Text, "throng_scores_players"), 1.0);
}
