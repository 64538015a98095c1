// The leaderboard client on the headless engine, against the real score server and
// against small local servers that answer what a test needs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "http/LocalHttpServer.h"
#include "http/TestCertificate.h"
#include "scores/Processes.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "scores/ScoreHttp.h"

using namespace engine;
using MorvaneScores::RespScores;

namespace {

// What a routine's listeners received.
struct Outcome {
    int Successes = 0;
    int Errors = 0;
    // Empty until the success listener has run, so check Successes before dereferencing it.
    std::optional<RespScores> Answer;
    std::string ErrorText;
};

// Routines are started on a component and end with it, so the tests need one that does nothing
// else.
class Requester : public Component {};

class ScoreClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host and port are static and shared by all tests in the process; PointAt overwrites
        // the host, and TearDown puts both back.
        _savedHost = ScoreClient::Host;
        _savedPort = ScoreClient::Port;
        engine::Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
        // The cache must be emptied after the store is swapped, or requests would carry the name,
        // score and key of an earlier test.
        SaveData::ResetCache();
        _requester = _engine.GetScene().CreateObject("scores")->AddComponent<Requester>();
    }
    void TearDown() override {
        ScoreClient::Host = _savedHost;
        ScoreClient::Port = _savedPort;
        engine::Preferences::SetStore(nullptr);
        SaveData::ResetCache();
    }

    // The port is part of the host string, so ScoreClient::Port plays no part in these tests.
    void PointAt(int port) { ScoreClient::Host = "127.0.0.1:" + std::to_string(port); }

    // Starts SendScore with listeners that record into `out` (or without listeners) and
    // steps frames until the routine has ended.
    void Run(std::int32_t page, Outcome* out, bool listeners = true) {
        // Left empty when no listeners are wanted, so that SendScore is also tried without
        // anything to call.
        ScoreClient::SuccessAction success;
        ScoreClient::ErrorAction error;
        if (listeners) {
            // The listeners keep the pointer, so the Outcome must stay alive until the routine has
            // ended; that is why Run steps to the end before it returns.
            success = [out](const RespScores& r) {
                ++out->Successes;
                out->Answer = r;
            };
            error = [out](const std::string& e) {
                ++out->Errors;
                out->ErrorText = e;
            };
        }
        _requester->StartRoutine(ScoreClient::SendScore(page, success, error));
        StepUntilIdle();
    }

    // Waits for every routine in the scene, not just the latest one. The request progresses in
    // real time while frames are stepped, so the limit is in wall-clock seconds and not in frames.
    void StepUntilIdle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (_engine.GetScene().Routines().Count() > 0) {
            // A failed assertion leaves only this function; the calling test carries on and then
            // fails on its own checks.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the request never finished";
            _engine.Step();
        }
    }

    HeadlessEngine _engine;
    Requester* _requester = nullptr;
    LogCapture _log;
    std::string _savedHost;
    int _savedPort = 0;
};

// Keeps only the error level, so tests can compare the whole list exactly without being upset by
// other log lines.
std::vector<std::string> ErrorLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& l : log.Lines()) {
        if (l.Level == LogLevel::Error) {
            lines.push_back(l.Text);
        }
    }
    return lines;
}

// ---- against the real server ----

class ScoreClientServerTest : public ScoreClientTest {
protected:
    void SetUp() override {
        // Must come first: it saves the original host, which PointAt below overwrites.
        ScoreClientTest::SetUp();
        // The limit of 0 matters because one test posts 25 scores in a row from a single address.
        _server = std::make_unique<testproc::ScoresServer>(
            _dir.Path(), std::vector<std::string>{"--db", (_dir.Path() / "scores.db").string(),
                                                  "--rate-limit", "0"});
        PointAt(_server->Port());
    }
    TempDir _dir;
    // Declared after the directory, so it is destroyed first, while the directory with its
    // database still exists.
    std::unique_ptr<testproc::ScoresServer> _server;
};

TEST_F(ScoreClientServerTest, ASubmitWithoutListenersPostsTheBestScore) {
    SaveData::SetBestScore(42.75f);
    SaveData::SetUserName("me");
    Outcome unused;
    Run(0, &unused, /*listeners=*/false);
    EXPECT_TRUE(ErrorLines(_log).empty());

    // The first request left no outcome to inspect, so a second player submits a lower score and
    // the returned page shows what was stored. Places count from 0, so the score of 1 behind the
    // other gives place 1.
    const auto a = testhttp::Submit(_server->Port(), 1, "other", 1);
    const auto page = a.Json().at("Scores");
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].at("UserName"), "me");
    // The fraction of 42.75 is dropped in the answer, not rounded up to 43.
    EXPECT_EQ(page[0].at("BestScore"), 42);
    EXPECT_EQ(a.Json().at("PlayerPlace"), 1);
}

TEST_F(ScoreClientServerTest, PagesAndThePlayersOwnRow) {
    // Players p0 to p24 score 0.5 to 24.5, all different, so the ranking is fixed.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(testhttp::Submit(_server->Port(), i, "p" + std::to_string(i), i + 0.5).Status,
                  200);
    }
    // The eleven scores from 14.5 to 24.5 are better, and they hold places 0 to 10.
    SaveData::SetBestScore(13.75f);  // above 13.5, below 14.5: place 11
    SaveData::SetUserName("me");

    Outcome first;
    // Every Run submits the same score again before reading its page, so the player's row and the
    // total of 26 rows stay the same for the pages that follow.
    Run(0, &first);
    ASSERT_EQ(first.Successes, 1) << first.ErrorText;
    EXPECT_EQ(first.Answer->PlayerPlace, 11);
    ASSERT_EQ(first.Answer->Scores.size(), 10u);
    EXPECT_EQ(first.Answer->Scores[0].Place, 0);
    EXPECT_EQ(first.Answer->Scores[0].UserName, "p24");
    EXPECT_EQ(first.Answer->Scores[0].BestScore, 24u);
    // Place 11 lies on the next page, so no row here may be marked as the player's own.
    for (const auto& s : first.Answer->Scores) {
        EXPECT_FALSE(s.IsPlayer);
    }

    Outcome second;
    Run(1, &second);
    ASSERT_EQ(second.Successes, 1);
    ASSERT_EQ(second.Answer->Scores.size(), 10u);
    // With ten rows to a page, page 1 starts at place 10, which puts place 11 at index 1.
    const auto& own = second.Answer->Scores[1];
    EXPECT_EQ(own.Place, 11);
    EXPECT_EQ(own.UserName, "me");
    EXPECT_EQ(own.BestScore, 13u);
    EXPECT_TRUE(own.IsPlayer);
    EXPECT_EQ(second.Answer->Scores[9].Place, 19);

    Outcome last;
    Run(2, &last);
    ASSERT_EQ(last.Successes, 1);
    // 26 rows less two full pages leave places 20 to 25.
    EXPECT_EQ(last.Answer->Scores.size(), 6u);

    Outcome beyond;
    // A page past the end is a success with no rows, and it still reports the player's place.
    Run(3, &beyond);
    ASSERT_EQ(beyond.Successes, 1);
    EXPECT_EQ(beyond.Errors, 0);
    EXPECT_EQ(beyond.Answer->PlayerPlace, 11);
    EXPECT_TRUE(beyond.Answer->Scores.empty());
    EXPECT_TRUE(ErrorLines(_log).empty());
}

TEST_F(ScoreClientServerTest, TheServersRefusalIsReportedAsAnError) {
    // The server refuses a negative page: 400, reported with the client's error text.
    Outcome out;
    Run(-1, &out);
    EXPECT_EQ(out.Successes, 0);
    ASSERT_EQ(out.Errors, 1);
    EXPECT_EQ(out.ErrorText, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(_log.Contains("Req error: HTTP/1.1 400 Bad Request"));
}

TEST_F(ScoreClientTest, TransportFailureIsReportedWithItsText) {
    // Kept alive for both requests below, so that each is aimed at the same port.
    const testproc::RefusingPort refusing;
    PointAt(refusing.Port());
    Outcome out;
    Run(0, &out);
    EXPECT_EQ(out.Successes, 0);
    ASSERT_EQ(out.Errors, 1);
    EXPECT_EQ(out.ErrorText, "Cannot connect to destination host");
    EXPECT_EQ(ErrorLines(_log),
              std::vector<std::string>{"Req error: Cannot connect to destination host"});

    // Without listeners only the log line remains.
    _log.Clear();
    Outcome unused;
    Run(0, &unused, /*listeners=*/false);
    EXPECT_EQ(ErrorLines(_log),
              std::vector<std::string>{"Req error: Cannot connect to destination host"});
}

// ---- against a local server that answers what the test sets ----

class CannedServer {
public:
    CannedServer() {
        _server.Server().Post("/score",
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  // The handler runs on a server thread while the test changes or
                                  // reads these fields on its own, so both sides take the mutex.
                                  std::lock_guard lock(_mutex);
                                  ++Requests;
                                  LastBody = req.body;
                                  LastType = req.get_header_value("Content-Type");
                                  res.status = Status;
                                  res.set_content(Body, "application/json");
                              });
        _server.Start();
    }
    int Port() const { return _server.Port(); }

    // Sets the answer for all requests from now on, until the next call; status and body change
    // together under the lock.
    void Answer(int status, std::string body) {
        std::lock_guard lock(_mutex);
        Status = status;
        Body = std::move(body);
    }

    // Guards the fields below. It is reachable from outside so that a test can hold it while
    // reading what was received.
    std::mutex _mutex;
    int Status = 200;
    std::string Body;
    int Requests = 0;
    std::string LastBody;
    std::string LastType;

private:
    // Declared last and therefore destroyed first, before the mutex and the fields that its
    // handler uses.
    LocalHttpServer _server;
};

TEST_F(ScoreClientTest, TheRequestCarriesTheSavedValuesInJson) {
    CannedServer server;
    server.Answer(200, R"({"PlayerPlace":0,"Scores":[]})");
    PointAt(server.Port());
    SaveData::SetBestScore(12.0f);
    // The quotes have to arrive escaped in the JSON, while the ë goes through as plain UTF-8.
    SaveData::SetUserName("Zoë \"Z\"");
    Outcome out;
    Run(3, &out);
    ASSERT_EQ(out.Successes, 1);
    std::lock_guard lock(server._mutex);
    EXPECT_EQ(server.LastType, "application/json");
    // The identity was made by the first request and kept.
    const std::string key = SaveData::UserKey();
    EXPECT_EQ(engine::Preferences::Store().GetString("_userKey", ""), key);
    // The whole body is compared as text, so the field order and the form of the numbers count
    // too: the score 12 is sent as 12.0, the page as 3.
    EXPECT_EQ(server.LastBody,
              R"({"UserId":")" + key + R"(","UserName":"Zoë \"Z\"","BestScore":12.0,"Page":3})");
}

TEST_F(ScoreClientTest, AnswersAndTheirOutcomes) {
    CannedServer server;
    PointAt(server.Port());
    // The listener's text and the log line are separate fields because they can differ: an
    // unreadable body gives "json error" to the listener and "parse error" in the log.
    struct Case {
        int Status;
        std::string Body;
        bool Success;
        std::string Error;    // what `error` receives
        std::string LogLine;  // the one error line, if any
    };
    // The status is judged before the body: the 500 case carries a perfectly readable answer and
    // still fails. An empty body with status 200 counts as a null answer, whereas a broken or
    // wrongly typed one is a parse error.
    const Case cases[] = {
        {200, R"({"PlayerPlace":12,"Scores":[]})", true, "", ""},
        {200,
         R"({"playerplace":12,"scores":[{"place":3,"username":"low","bestscore":7,"isplayer":true}]})",
         true, "", ""},
        {200, "null", false, "server error", "Req error: server null"},
        {200, "", false, "server error", "Req error: server null"},
        {200, "{", false, "json error", "Req error: parse error"},
        {200, R"({"PlayerPlace":"twelve"})", false, "json error", "Req error: parse error"},
        {500, R"({"PlayerPlace":12,"Scores":[]})", false, "HTTP/1.1 500 Internal Server Error",
         "Req error: HTTP/1.1 500 Internal Server Error"},
        {404, "", false, "HTTP/1.1 404 Not Found", "Req error: HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Status) + " " + c.Body);
        server.Answer(c.Status, c.Body);
        // One server and one log serve all cases, so lines from the previous case must not be
        // counted again.
        _log.Clear();
        Outcome out;
        Run(0, &out);
        EXPECT_EQ(out.Successes, c.Success ? 1 : 0);
        EXPECT_EQ(out.Errors, c.Success ? 0 : 1);
        EXPECT_EQ(out.ErrorText, c.Error);
        const auto lines = ErrorLines(_log);
        if (c.LogLine.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.LogLine});
        }
        if (c.Success) {
            // Answer holds a value only after a success, hence the check first.
            EXPECT_EQ(out.Answer->PlayerPlace, 12);
        }
    }
    // The lower-case answer was read like the capitalised one.
    server.Answer(
        200,
        R"({"playerplace":12,"scores":[{"place":3,"username":"low","bestscore":7,"isplayer":true}]})");
    Outcome out;
    Run(0, &out);
    // An assertion rather than an expectation, as the lines below index the first row.
    ASSERT_EQ(out.Answer->Scores.size(), 1u);
    EXPECT_EQ(out.Answer->Scores[0].Place, 3);
    EXPECT_EQ(out.Answer->Scores[0].UserName, "low");
    EXPECT_EQ(out.Answer->Scores[0].BestScore, 7u);
    EXPECT_TRUE(out.Answer->Scores[0].IsPlayer);
}

// The success listener runs inside the same guarded step as the parsing, so its exception is
// caught and reported like a bad body. Both listeners are therefore called for this one request,
// and the routine still ends normally.
TEST_F(ScoreClientTest, AListenerThatThrowsEndsAsAJsonError) {
    CannedServer server;
    server.Answer(200, R"({"PlayerPlace":1,"Scores":[]})");
    PointAt(server.Port());
    std::string error;
    int successes = 0;
    _requester->StartRoutine(ScoreClient::SendScore(
        0,
        [&](const RespScores&) {
            ++successes;
            throw std::runtime_error("listener failed");
        },
        [&](const std::string& e) { error = e; }));
    StepUntilIdle();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(error, "json error");
    EXPECT_EQ(ErrorLines(_log), std::vector<std::string>{"Req error: parse error"});
}

// Holds two requests at the server, destroys the owner of one, then lets both be answered. Only
// the surviving owner's listener may run.
TEST_F(ScoreClientTest, RequestsRunSideBySideAndTheRoutineEndsWithItsOwner) {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> arrived{0};
    LocalHttpServer server;
    server.Server().Post("/score", [&](const httplib::Request&, httplib::Response& res) {
        // Counted before the wait, so the test can see that a request has arrived while its answer
        // is still held back.
        ++arrived;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
        res.set_content(R"({"PlayerPlace":4,"Scores":[]})", "application/json");
    });
    server.Start();
    // Releases the waiting handlers on every way out of the test, including a failed assertion. It
    // is declared after the server and so destroyed before it; otherwise the server would be taken
    // down with handlers still blocked.
    struct Opener {
        std::mutex& M;
        std::condition_variable& C;
        bool& Open;
        ~Opener() {
            {
                std::lock_guard lock(M);
                Open = true;
            }
            C.notify_all();
        }
    } opener{mutex, cv, open};
    PointAt(server.Port());

    // Counts success and error alike, since neither may reach a destroyed owner.
    int calls = 0;
    auto* doomed = _engine.GetScene().CreateObject("doomed")->AddComponent<Requester>();
    doomed->StartRoutine(ScoreClient::SendScore(
        0, [&](const RespScores&) { ++calls; }, [&](const std::string&) { ++calls; }));
    int kept = 0;
    _requester->StartRoutine(ScoreClient::SendScore(
        0, [&](const RespScores& r) { kept = static_cast<int>(r.PlayerPlace); }, nullptr));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Frames must keep running for the routines to make progress. The loop also ends at the
    // deadline, and the assertion after it then reports the failure.
    while (arrived < 2 && std::chrono::steady_clock::now() < deadline) {
        _engine.Step();
    }
    ASSERT_EQ(arrived, 2);  // both requests are at the server at once
    engine::Destroy(doomed->Object());
    // One frame passes while the server still holds both answers, so the owner is gone before its
    // answer could arrive.
    _engine.Step();
    {
        // The flag is changed under the mutex so that a handler cannot test it, miss the
        // notification and then sleep for good.
        std::lock_guard lock(mutex);
        open = true;
    }
    cv.notify_all();
    StepUntilIdle();
    EXPECT_EQ(kept, 4);
    EXPECT_EQ(calls, 0);  // the destroyed owner's routine never resumed
}

TEST(ScoreClientUrl, HostForms) {
    const std::string savedHost = ScoreClient::Host;
    const int savedPort = ScoreClient::Port;
    // The expected addresses below contain this port, so it is fixed here instead of relying on
    // the current setting.
    ScoreClient::Port = 8855;
    struct Case {
        const char* Host;
        const char* Url;
    };
    // The set port is added only when the host names none: "localhost:9000" keeps 9000. A given
    // scheme is kept and http is the default, a trailing slash is dropped, and a bare IPv6 address
    // gets brackets so that its colons are not taken for a port.
    const Case cases[] = {
        {"127.0.0.1", "http://127.0.0.1:8855/score"},
        {"scores.example.com", "http://scores.example.com:8855/score"},
        {"https://scores.example.com", "https://scores.example.com:8855/score"},
        {"https://scores.example.com/", "https://scores.example.com:8855/score"},
        {"http://10.0.0.2:9000", "http://10.0.0.2:9000/score"},
        {"localhost:9000", "http://localhost:9000/score"},
        {"::1", "http://[::1]:8855/score"},
        {"[::1]:9000", "http://[::1]:9000/score"},
    };
    for (const auto& c : cases) {
        ScoreClient::Host = c.Host;
        // An expectation does not leave the test on failure, so the saved host and port are still
        // restored below.
        EXPECT_EQ(ScoreClient::ScoreUrl(), c.Url) << c.Host;
    }
    ScoreClient::Host = savedHost;
    ScoreClient::Port = savedPort;
}

TEST_F(ScoreClientTest, AnHttpsHostIsUsedOverTls) {
    TestCertificate cert;
    TempDir dir;
    const auto pem = (dir.Path() / "ca.pem").string();
    // The file must exist before the request, as SSL_CERT_FILE names it as the source of the
    // certificates OpenSSL accepts by default.
    cert.WritePem(pem);
    ::setenv("SSL_CERT_FILE", pem.c_str(), 1);
    LocalHttpServer server(std::make_unique<httplib::SSLServer>(cert.Cert, cert.Key));
    server.Server().Post("/score", [](const httplib::Request& req, httplib::Response& res) {
        // The ssl pointer is set only for a TLS connection, so the place in the answer proves how
        // the request came in.
        res.set_content(req.ssl != nullptr ? R"({"PlayerPlace":443})" : "{}", "application/json");
    });
    server.Start();
    ScoreClient::Host = "https://127.0.0.1:" + std::to_string(server.Port());
    Outcome out;
    Run(0, &out);
    ::unsetenv("SSL_CERT_FILE");
    // Checked only after the variable is unset, because a failed assertion leaves the test at once
    // and would let the setting leak into later ones.
    ASSERT_EQ(out.Successes, 1) << out.ErrorText;
    EXPECT_EQ(out.Answer->PlayerPlace, 443);
}

}  // namespace
