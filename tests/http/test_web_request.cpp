/*
 * Checks web requests and the client beneath them over real loopback connections, and also through
 * a client service that answers at once. A test sends a request, polls it until it is done and
 * only then reads status, error and text. Handlers run on the server's threads, so what they share
 * with a test is atomic or is read after the answer has come. To hold an answer back, a handler
 * waits at a Gate, which has to open before the server is joined.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/http/HttplibClient.h"
#include "engine/http/WebRequest.h"
#include "http/LocalHttpServer.h"
#include "http/TestCertificate.h"

using namespace engine;

namespace {

// Polls a request the way the game does, but from the test thread.
bool WaitDone(const WebRequest& request, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!request.IsDone()) {
        // Running out of time returns false, so the caller can fail its assertion instead of
        // hanging the whole run. A request that is already done returns true without looking at
        // the clock.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate that a server handler waits at until the test opens it.
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot miss the notification between checking
    // the flag and going to sleep. Nothing closes the gate again, so later waiters pass straight
    // through.
    void Open() {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(_mutex);
        // The predicate covers spurious wakeups and a gate that was opened before the wait began.
        _cv.wait(lock, [&] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
};

// Opens a gate when the test leaves, early or not, before the server it is declared
// after goes away (its handlers must not stay blocked).
struct OpenOnExit {
    Gate& G;
    // Locals are destroyed in reverse order, so this runs before the server's destructor, whose
    // join would otherwise wait for a handler blocked at the gate. The gate itself has to be
    // declared before both.
    ~OpenOnExit() { G.Open(); }
};

TEST(WebRequest, PostsHeadersAndBodyAndReadsTheAnswer) {
    // Declared before the server because its handler writes to them by reference. The test reads
    // them after the answer has arrived, when those writes are over.
    std::string seenType, seenBody, seenMethod;
    LocalHttpServer server;
    server.Server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenMethod = req.method;
        seenType = req.get_header_value("Content-Type");
        seenBody = req.body;
        res.set_content("answer:" + req.body, "application/json");
    });
    server.Start();

    WebRequest request("POST", server.Url("http", "/echo"));
    request.SetHeader("Content-Type", "application/json");
    // The letter outside ASCII checks that the body's bytes pass unchanged in both directions.
    request.SetBody(R"({"a":"ü"})");
    EXPECT_FALSE(request.IsDone());  // not sent yet
    request.Send();
    ASSERT_TRUE(WaitDone(request));
    EXPECT_FALSE(request.IsNetworkError());
    EXPECT_FALSE(request.IsHttpError());
    EXPECT_EQ(request.ResponseCode(), 200);
    EXPECT_EQ(request.Error(), "");
    EXPECT_EQ(request.Text(), R"(answer:{"a":"ü"})");
    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"a":"ü"})");
}

TEST(WebRequest, StatusOf400OrMoreIsAnHttpErrorWithItsStatusLine) {
    LocalHttpServer server;
    // One handler serves every row: the number in the path becomes the status and is repeated in
    // the body, which shows that the text can be read for error statuses too.
    server.Server().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                            res.status = std::stoi(req.matches[1]);
                            res.set_content("body " + std::string(req.matches[1]), "text/plain");
                        });
    server.Start();

    struct Case {
        int Status;
        bool HttpError;
        const char* Error;
    };
    // 399 and 400 sit on either side of the error limit. The 302 is sent without a Location header
    // and has to come back as an ordinary answer with an empty error.
    const Case cases[] = {
        {200, false, ""},
        {302, false, ""},
        {399, false, ""},
        {400, true, "HTTP/1.1 400 Bad Request"},
        {404, true, "HTTP/1.1 404 Not Found"},
        {429, true, "HTTP/1.1 429 Too Many Requests"},
        {500, true, "HTTP/1.1 500 Internal Server Error"},
        {503, true, "HTTP/1.1 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        WebRequest request("GET", server.Url("http", "/status/" + std::to_string(c.Status)));
        request.Send();
        ASSERT_TRUE(WaitDone(request));
        EXPECT_FALSE(request.IsNetworkError());
        EXPECT_EQ(request.IsHttpError(), c.HttpError);
        EXPECT_EQ(request.ResponseCode(), c.Status);
        EXPECT_EQ(request.Error(), c.Error);
        EXPECT_EQ(request.Text(), "body " + std::to_string(c.Status));
    }
}

TEST(WebRequest, RefusedConnectionIsATransportFailure) {
    // A port that is bound but not listening refuses connections, and stays ours for
    // the whole test.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the system picks a free one, and getsockname reads it back
    // for the address below.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    WebRequest request("POST", "http://127.0.0.1:" + std::to_string(port) + "/score");
    request.SetBody("{}");
    request.Send();
    ASSERT_TRUE(WaitDone(request));
    ::close(fd);
    // No HTTP answer was received, so the status stays 0 and the text empty. The two kinds of
    // error exclude each other here: a transport failure is not an HTTP error.
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_FALSE(request.IsHttpError());
    EXPECT_EQ(request.ResponseCode(), 0);
    EXPECT_EQ(request.Error(), "Cannot connect to destination host");
    EXPECT_EQ(request.Text(), "");
}

TEST(WebRequest, AnAddressThatIsNotHttpFailsWithoutAConnection) {
    // The first has another scheme, the second has none, and the third is http with an empty host.
    // A refused address still has to make the request done, or a caller that polls it would wait
    // forever.
    for (const char* url : {"ftp://127.0.0.1/x", "not an address", "http://:80/"}) {
        SCOPED_TRACE(url);
        WebRequest request("GET", url);
        request.Send();
        ASSERT_TRUE(WaitDone(request));
        EXPECT_TRUE(request.IsNetworkError());
        EXPECT_EQ(request.Error(), "Unsupported or malformed address");
    }
}

// Runs an https server on a certificate made for the test. The tests choose whether the client
// trusts it by pointing SSL_CERT_FILE at a file of their own, and TearDown clears the variable so
// that it does not carry over into later tests.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the directories of runs that overlap apart.
        _dir = std::filesystem::temp_directory_path() /
               ("throng_https_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(_dir);
        _server = std::make_unique<LocalHttpServer>(
            std::make_unique<httplib::SSLServer>(_cert.Cert, _cert.Key));
        _server->Server().Post("/score", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("tls:" + req.body, "application/json");
        });
        _server->Start();
    }
    void TearDown() override {
        _server.reset();
        ::unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(_dir);
    }

    TestCertificate _cert;
    std::filesystem::path _dir;
    std::unique_ptr<LocalHttpServer> _server;
};

TEST_F(HttpsTest, TrustedCertificateCarriesTheRequest) {
    const auto pem = (_dir / "ca.pem").string();
    // The certificate is self-signed and so acts as its own authority: writing it out as the
    // trusted file is enough. Both the file and the variable are in place before the request is
    // sent.
    _cert.WritePem(pem);
    ::setenv("SSL_CERT_FILE", pem.c_str(), 1);  // OpenSSL's default trust store
    WebRequest request("POST", _server->Url("https", "/score"));
    request.SetBody("x");
    request.Send();
    ASSERT_TRUE(WaitDone(request));
    EXPECT_FALSE(request.IsNetworkError()) << request.Error();
    EXPECT_EQ(request.ResponseCode(), 200);
    EXPECT_EQ(request.Text(), "tls:x");
}

TEST_F(HttpsTest, UntrustedCertificateIsATransportFailure) {
    // This file is never created, so the variable leads to no certificate that vouches for the
    // server. The handshake fails before any HTTP is exchanged, hence the status of 0.
    const auto empty = (_dir / "none.pem").string();
    ::setenv("SSL_CERT_FILE", empty.c_str(), 1);
    WebRequest request("POST", _server->Url("https", "/score"));
    request.SetBody("x");
    request.Send();
    ASSERT_TRUE(WaitDone(request));
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_EQ(request.ResponseCode(), 0);
    EXPECT_EQ(request.Text(), "");
    EXPECT_EQ(request.Error(), "The server's certificate was not accepted");
}

// A routine that waits frame by frame for its request, as the game's do.
class Poller : public Component {
public:
    std::string Url;
    bool Finished = false;
    std::uint64_t FramesWaited = 0;
    std::string Text;

    Routine Fetch() {
        // Held by the coroutine, so the request lives across the waits and is released when the
        // routine ends. The text is therefore copied into the component first.
        auto request = std::make_unique<WebRequest>("GET", Url);
        request->Send();
        while (!request->IsDone()) {
            ++FramesWaited;
            co_await NextFrame{};
        }
        Text = request->Text();
        Finished = true;
    }
};

TEST(WebRequest, ARoutineWaitsFramesWhileTheTransferRunsInTheBackground) {
    Gate gate;
    std::atomic<bool> arrived{false};
    LocalHttpServer server;
    OpenOnExit opener{gate};
    server.Server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        arrived = true;
        gate.Wait();
        res.set_content("late", "text/plain");
    });
    server.Start();

    HeadlessEngine eng;
    auto* poller = eng.GetScene().CreateObject("poller")->AddComponent<Poller>();
    // Has to be set first, because StartRoutine runs Fetch up to its first wait and the request is
    // sent in that stretch.
    poller->Url = server.Url("http", "/slow");
    poller->StartRoutine(poller->Fetch());

    // Frames go on while the server holds the answer back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keeps stepping until the handler reports the request. The deadline ends the loop if it never
    // arrives, and the assertion then fails the test.
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        eng.Step();
    }
    ASSERT_TRUE(arrived);
    // The gate is still shut, so each of these five frames finds the request unfinished and adds
    // one to FramesWaited. That is where the lower bound of 5 comes from.
    eng.Step(5);
    EXPECT_FALSE(poller->Finished);
    const auto waitedBefore = poller->FramesWaited;
    EXPECT_GE(waitedBefore, 5u);

    // From here the transfer can finish at a moment the test does not control, so it steps until
    // the routine notices.
    gate.Open();
    while (!poller->Finished && std::chrono::steady_clock::now() < deadline) {
        eng.Step();
    }
    ASSERT_TRUE(poller->Finished);
    EXPECT_EQ(poller->Text, "late");
}

TEST(WebRequest, RequestsRunSideBySideAndFinishInTheServersOrder) {
    Gate gate;
    std::atomic<bool> slowArrived{false};
    LocalHttpServer server;
    OpenOnExit opener{gate};
    server.Server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        slowArrived = true;
        gate.Wait();
        res.set_content("slow", "text/plain");
    });
    server.Server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fast", "text/plain");
    });
    server.Start();

    WebRequest slow("GET", server.Url("http", "/slow"));
    slow.Send();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!slowArrived && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The slow request is now known to be at the gate, so the fast one can finish only if it does
    // not have to wait for the slow one.
    ASSERT_TRUE(slowArrived);
    WebRequest fast("GET", server.Url("http", "/fast"));
    fast.Send();
    ASSERT_TRUE(WaitDone(fast));
    EXPECT_EQ(fast.Text(), "fast");
    // Does not depend on timing: the slow answer cannot be sent while the gate is shut.
    EXPECT_FALSE(slow.IsDone());
    gate.Open();
    ASSERT_TRUE(WaitDone(slow));
    EXPECT_EQ(slow.Text(), "slow");
}

TEST(WebRequest, ReleasingARequestInFlightDropsItsAnswer) {
    // What the handlers touch is declared before the server, so it outlives them.
    Gate gate;
    std::atomic<int> arrived{0};
    LocalHttpServer server;
    OpenOnExit opener{gate};
    server.Server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        gate.Wait();
        res.set_content("held", "text/plain");
    });
    server.Start();
    {
        // The inner scope ends the request's life while its handler is blocked. The gate opens
        // only after the scope, so releasing the request must not wait for the answer.
        WebRequest request("GET", server.Url("http", "/held"));
        request.Send();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (arrived == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Makes sure that the request has reached the server; otherwise the scope would not show
        // what happens to one in flight.
        ASSERT_EQ(arrived, 1);
    }  // released while the server still holds it
    gate.Open();
    // The client goes on working afterwards.
    WebRequest next("GET", server.Url("http", "/held"));
    // The gate stays open, so this handler passes it at once.
    next.Send();
    ASSERT_TRUE(WaitDone(next));
    EXPECT_EQ(next.Text(), "held");
}

TEST(HttplibClient, BackToBackRequestsDoNotQueueBehindAnIdleWorker) {
    Gate gate;
    std::atomic<int> arrived{0};
    LocalHttpServer server;
    OpenOnExit opener{gate};
    server.Server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        gate.Wait();
        res.set_content("held", "text/plain");
    });
    server.Server().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("quick", "text/plain");
    });
    server.Start();

    std::atomic<int> done{0};
    std::atomic<int> answered{0};
    // Passed as the completion of all three requests. It raises answered before done, so once done
    // has reached 3, the value of answered is final.
    auto count = [&](HttpResponseData r) {
        answered += r.Status == 200 ? 1 : 0;
        ++done;
    };
    HttplibClient client(4);  // after what its completions touch
    HttpRequestData quick{"GET", server.Url("http", "/quick"), {}, ""};
    client.Start(quick, count);  // leaves one idle worker behind
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(done, 1);

    HttpRequestData held{"GET", server.Url("http", "/held"), {}, ""};
    // Two requests follow each other while one worker is idle. If both were left to that worker,
    // the second could not reach the server while the first is held, and arrived would stay at 1.
    client.Start(held, count);
    client.Start(held, count);
    while (arrived < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(arrived, 2);
    // Opened only after the check above, so an arrived count of 2 means that both requests were
    // with the server at the same time.
    gate.Open();
    while (done < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(done, 3);
    // Had the second waited behind the first, the first would have run out of time
    // while the server held it for the second.
    EXPECT_EQ(answered, 3);
}

// A client service set on the engine takes the engine's requests.
class ImmediateClient : public IHttpClient {
public:
    std::vector<HttpRequestData> Seen;
    // Calls done before returning, so a request sent through it is finished by the time Send
    // returns. It keeps a copy of the request first, for the test to compare.
    void Start(HttpRequestData request, Completion done) override {
        Seen.push_back(request);
        HttpResponseData r;
        r.Status = 201;
        r.Body = "from service";
        done(std::move(r));
    }
};

TEST(WebRequest, TheEnginesClientServiceTakesPrecedence) {
    HeadlessEngine eng;
    auto client = std::make_shared<ImmediateClient>();
    eng.GetEngine().SetService<IHttpClient>(client);
    // Names under .invalid are reserved and do not resolve, so the 201 can come only from the
    // service, which was set before Send.
    WebRequest request("PUT", "http://example.invalid/x");
    request.SetHeader("A", "b");
    request.SetBody("payload");
    request.Send();
    // Needs no polling, since the completion has already run inside Send.
    ASSERT_TRUE(request.IsDone());
    EXPECT_EQ(request.ResponseCode(), 201);
    EXPECT_EQ(request.Text(), "from service");
    ASSERT_EQ(client->Seen.size(), 1u);
    EXPECT_EQ(client->Seen[0].Method, "PUT");
    EXPECT_EQ(client->Seen[0].Url, "http://example.invalid/x");
    EXPECT_EQ(client->Seen[0].Body, "payload");
    ASSERT_EQ(client->Seen[0].Headers.size(), 1u);
    EXPECT_EQ(client->Seen[0].Headers[0].first, "A");
}

TEST(HttplibClient, AHostThatNeverAnswersTheConnectionTimesOut) {
    // A listening socket whose accept queue is full drops further connection attempts:
    // the client's connect waits like one to a host that silently drops them.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 asks for the shortest queue. The test never accepts a connection, so what
    // fills the queue stays in it.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    // Several connections, to fill that short queue. They are non-blocking so that connect returns
    // at once even when it cannot complete, and its result is ignored because an unfinished
    // connection is expected.
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(c, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the handshakes settle

    HeadlessEngine eng;
    // Set before Send, so the request goes through the client built here, with its own limits.
    eng.GetEngine().SetService<IHttpClient>(std::make_shared<HttplibClient>(1, 1));
    WebRequest request("POST", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x");
    request.Send();
    // Far below the library's own limit of five minutes.
    ASSERT_TRUE(WaitDone(request, std::chrono::seconds(30)));
    // A connection that times out is reported like a refused one: a network error with no status.
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_EQ(request.ResponseCode(), 0);
    // Closed only now, because the queue has to stay full for as long as the request is trying to
    // connect.
    for (int c : fillers) {
        ::close(c);
    }
    ::close(fd);
}

}  // namespace
