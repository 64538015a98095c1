// throng-scores against clients that misbehave: slow heads, idle keep-alive
// connections, too many connections, oversized bodies in every framing, pipelining.
// The deadlines are set short by flags so that each case takes about a second.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scores/Processes.h"
#include "scores/RawHttp.h"
#include "scores/ScoreHttp.h"

using namespace testproc;
using namespace testhttp;
using rawhttp::Connection;
using namespace std::chrono_literals;

namespace {

class ScoreServerLimits : public ::testing::Test {
protected:
    int Start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--db", (_dir.Path() / "scores.db").string(),
                                         "--rate-limit", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        _server = std::make_unique<ScoresServer>(_dir.Path(), args);
        return _server->Port();
    }

    TempDir _dir;
    std::unique_ptr<ScoresServer> _server;
};

TEST_F(ScoreServerLimits, SlowHeadsAreCutAtTheirDeadlineWhileOthersAreServed) {
    const int port = Start({"--head-timeout", "1", "--idle-timeout", "1"});
    // 40 clients that send a head one byte at a time, from a few addresses.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<Connection>(port, "127.0.3." + std::to_string(i % 4 + 1)));
    }
    const std::string head = "POST /score HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n";
    std::vector<bool> closed(slow.size(), false);
    int honest = 0;
    const auto start = Clock::now();
    // Every client keeps sending; the deadline runs from the first byte, so more bytes
    // do not keep a connection open past it.
    for (std::size_t step = 0; step < head.size() && Clock::now() - start < 4s; ++step) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (!closed[i] && !slow[i]->Send(head.substr(step, 1))) {
                closed[i] = true;
            }
        }
        // An honest client meanwhile is answered every time.
        ASSERT_EQ(Submit(port, static_cast<int>(step), "honest", 1.0 * step).Status, 200) << step;
        ++honest;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(honest, 20);
    for (std::size_t i = 0; i < slow.size(); ++i) {
        if (!closed[i]) {
            closed[i] = slow[i]->ReadUntilClosed(2s);
        }
        EXPECT_TRUE(closed[i]) << i;
        EXPECT_TRUE(slow[i]->Received().empty()) << slow[i]->Received();  // no answer owed
    }
    EXPECT_EQ(Submit(port, 1000, "after", 1).Status, 200);
}

TEST_F(ScoreServerLimits, AnIdleConnectionIsClosedAfterItsLimit) {
    const int port = Start({"--idle-timeout", "1"});
    // Opened and never used; and used once, then left open.
    Connection silent(port);
    Connection used(port);
    ASSERT_TRUE(used.Send(rawhttp::Post(Body(Guid(1), "a", 1, 0))));
    ASSERT_EQ(used.ReadResponses(1).size(), 1u);
    EXPECT_FALSE(silent.ReadUntilClosed(300ms));
    EXPECT_TRUE(silent.ReadUntilClosed(3s));
    EXPECT_TRUE(used.ReadUntilClosed(3s));
}

TEST_F(ScoreServerLimits, ConnectionsOverACapAreClosedAtOnceAndTheOthersServed) {
    const int port = Start({"--max-connections", "6", "--max-connections-per-address", "4"});
    // Every held connection is in the middle of a request, so none is idle (an idle one
    // would be closed to make room: see the next test).
    const std::string started = "POST /score HTTP/1.1\r\nHost: t\r\n";
    std::vector<std::unique_ptr<Connection>> held;
    const auto hold = [&](const std::string& source) {
        held.push_back(std::make_unique<Connection>(port, source));
        ASSERT_TRUE(held.back()->Send(started));
    };
    for (int i = 0; i < 4; ++i) {
        hold("127.0.4.1");
    }
    // The per-address cap holds for this address ...
    Connection fifth(port, "127.0.4.1");
    EXPECT_TRUE(fifth.ReadUntilClosed(2s));
    EXPECT_TRUE(fifth.Received().empty());
    // ... another address gets the rest of the total.
    hold("127.0.4.2");
    hold("127.0.4.2");
    std::this_thread::sleep_for(100ms);  // their first bytes are in
    Connection overTotal(port, "127.0.4.3");
    EXPECT_TRUE(overTotal.ReadUntilClosed(2s));
    // Every accepted connection is served.
    for (std::size_t i = 0; i < held.size(); ++i) {
        const std::string request = rawhttp::Post(Body(Guid(static_cast<int>(i)), "h", 1, 0));
        ASSERT_EQ(request.rfind(started, 0), 0u);
        ASSERT_TRUE(held[i]->Send(request.substr(started.size())));
        const auto answers = held[i]->ReadResponses(1);
        ASSERT_EQ(answers.size(), 1u) << i;
        EXPECT_EQ(answers[0].Status, 200);
    }
    // A place given back is free again.
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    Connection again(port, "127.0.4.3");
    ASSERT_TRUE(again.Send(rawhttp::Post(Body(Guid(9), "again", 1, 0))));
    const auto answers = again.ReadResponses(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Status, 200);
    EXPECT_NE(_server->Process().Output().find("Refused a connection from 127.0.4.1"),
              std::string::npos);
}

TEST_F(ScoreServerLimits, AtTheCapTheOldestIdleConnectionMakesRoomForANewOne) {
    const int port = Start({"--max-connections", "10", "--idle-timeout", "30"});
    // Nine idle connections from nine addresses, oldest first (some never sent a byte,
    // some were answered once and kept alive), and one in the middle of a request.
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 9; ++i) {
        idle.push_back(std::make_unique<Connection>(port, "127.0.5." + std::to_string(i + 1)));
        if (i % 2 == 1) {
            ASSERT_TRUE(idle.back()->Send(rawhttp::Post(Body(Guid(100 + i), "kept", 1, 0))));
            ASSERT_EQ(idle.back()->ReadResponses(1).size(), 1u);
        }
        std::this_thread::sleep_for(20ms);
    }
    Connection busy(port, "127.0.5.100");
    const std::string request = rawhttp::Post(Body(Guid(1), "busy", 7, 0));
    ASSERT_TRUE(busy.Send(request.substr(0, 20)));
    std::this_thread::sleep_for(100ms);

    // Ten open: a new request still finds room, at the cost of the oldest idle one.
    EXPECT_EQ(Submit(port, 2, "honest", 5).Status, 200);
    EXPECT_TRUE(idle[0]->ReadUntilClosed(2s));
    for (std::size_t i = 1; i < idle.size(); ++i) {
        EXPECT_FALSE(idle[i]->ReadUntilClosed(10ms)) << i;
    }
    // The next oldest goes next, once the cap is reached again; the busy one is never
    // taken and finishes its request.
    auto newest = std::make_unique<Connection>(port, "127.0.5.50");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Submit(port, 3, "honest", 6).Status, 200);
    EXPECT_TRUE(idle[1]->ReadUntilClosed(2s));
    for (std::size_t i = 2; i < idle.size(); ++i) {
        EXPECT_FALSE(idle[i]->ReadUntilClosed(10ms)) << i;
    }
    EXPECT_FALSE(newest->ReadUntilClosed(10ms));
    ASSERT_TRUE(busy.Send(request.substr(20)));
    const auto answers = busy.ReadResponses(1);
    ASSERT_EQ(answers.size(), 1u) << busy.Received();
    EXPECT_EQ(answers[0].Status, 200);
    EXPECT_NE(_server->Process().Output().find("closed the oldest idle one, from 127.0.5.1,"),
              std::string::npos)
        << _server->Process().Output();
}

TEST_F(ScoreServerLimits, BodiesOverTheLimitAreRefusedInEveryFraming) {
    const int port = Start({});
    const std::string ok = Body(Guid(1), "chunked", 5, 0);
    const auto chunk = [](const std::string& data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n";
    };
    const std::string chunkedHead =
        "POST /score HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* What;
        std::string Request;
        int Status;
    };
    const Case cases[] = {
        {"declared length over the limit",
         "POST /score HTTP/1.1\r\nHost: t\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'x'),
         413},
        {"declared huge length, nothing sent",
         "POST /score HTTP/1.1\r\nHost: t\r\nContent-Length: 300000000\r\n\r\n", 413},
        {"chunked over the limit",
         chunkedHead + chunk(std::string(3000, ' ')) + chunk(std::string(3000, ' ')) + chunk(ok) +
             "0\r\n\r\n",
         413},
        {"one chunk declared huge", chunkedHead + "10000000\r\n" + std::string(8192, 'x'), 413},
        {"chunked within the limit",
         chunkedHead + chunk(ok.substr(0, 10)) + chunk(ok.substr(10)) + "0\r\n\r\n", 200},
        // No length and not chunked: no body; what follows is not a request.
        {"no length", "POST /score HTTP/1.1\r\nHost: t\r\n\r\n" + ok, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Connection conn(port);
        conn.Send(c.Request);
        const auto answers = conn.ReadResponses(1);
        ASSERT_GE(answers.size(), 1u) << conn.Received();
        EXPECT_EQ(answers[0].Status, c.Status);
        EXPECT_NE(answers[0].Body.find(c.Status == 200 ? "PlayerPlace" : "error"),
                  std::string::npos);
        if (c.Status == 413) {
            EXPECT_NE(answers[0].Head.find("Connection: close"), std::string::npos);
            EXPECT_TRUE(conn.ReadUntilClosed(3s));
        }
    }
    // An endless chunked body is cut: the connection ends long before 8 MB are taken.
    Connection endless(port);
    endless.Send(chunkedHead);
    std::size_t sent = 0;
    const std::string piece = chunk(std::string(65536, ' '));
    while (sent < (8u << 20) && endless.Send(piece)) {
        sent += piece.size();
    }
    EXPECT_LT(sent, 8u << 20);
    // Only the one good body reached the board.
    EXPECT_EQ(Submit(port, 2, "last", 1).Json().at("PlayerPlace"), 1);
}

TEST_F(ScoreServerLimits, ATransferCodingOtherThanChunkedOrBesideALengthIsRefused) {
    const int port = Start({});
    const std::string body = Body(Guid(1), "smuggled", 50, 0);
    const std::string chunked = [&] {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    }();
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const auto request = [](const std::string& fields, const std::string& rest) {
        return "POST /score HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" + fields +
               "\r\n" + rest;
    };
    struct Case {
        const char* What;
        std::string Request;
        int Status;
    };
    const Case cases[] = {
        {"unknown coding with a length", request("Transfer-Encoding: gzip\r\n" + length, body),
         400},
        {"unknown coding alone", request("Transfer-Encoding: gzip\r\n", body), 400},
        {"unknown coding before chunked", request("Transfer-Encoding: gzip, chunked\r\n", chunked),
         400},
        {"chunked with a length", request("Transfer-Encoding: chunked\r\n" + length, chunked), 400},
        {"chunked twice",
         request("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked), 400},
        {"length before an unknown coding",
         request(length + "Transfer-Encoding: identity\r\n", body), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Connection conn(port);
        conn.Send(c.Request);
        const auto answers = conn.ReadResponses(1);
        ASSERT_GE(answers.size(), 1u) << conn.Received();
        EXPECT_EQ(answers[0].Status, c.Status);
        EXPECT_NE(answers[0].Head.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(conn.ReadUntilClosed(3s));
    }
    // None of them reached the board; plain chunked still does.
    Connection plain(port);
    plain.Send(request("Transfer-Encoding: chunked\r\n", chunked));
    const auto answers = plain.ReadResponses(1);
    ASSERT_EQ(answers.size(), 1u) << plain.Received();
    EXPECT_EQ(answers[0].Status, 200);
    EXPECT_EQ(nlohmann::json::parse(answers[0].Body).at("Scores").size(), 1u);
}

TEST_F(ScoreServerLimits, AnswersAreFramedAsTheRequestsVersionAndConnectionAsk) {
    const int port = Start({});
    const std::string body = Body(Guid(1), "framed", 5, 0);
    const auto post = [&](const std::string& version, const std::string& fields) {
        return "POST /score " + version + "\r\nHost: t\r\nContent-Type: application/json\r\n" +
               fields + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* What;
        std::string Request;
        const char* StatusLine;
        const char* Connection;  // the field's value, or "" for none
        bool StaysOpen;
    };
    const Case cases[] = {
        {"1.1", post("HTTP/1.1", ""), "HTTP/1.1 200 OK", "", true},
        {"1.1, close", post("HTTP/1.1", "Connection: close\r\n"), "HTTP/1.1 200 OK", "close",
         false},
        {"1.0", post("HTTP/1.0", ""), "HTTP/1.0 200 OK", "", false},
        {"1.0, keep-alive", post("HTTP/1.0", "Connection: keep-alive\r\n"), "HTTP/1.0 200 OK",
         "keep-alive", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Connection conn(port);
        ASSERT_TRUE(conn.Send(c.Request));
        auto answers = conn.ReadResponses(1);
        ASSERT_EQ(answers.size(), 1u) << conn.Received();
        EXPECT_EQ(answers[0].Head.substr(0, answers[0].Head.find("\r\n")), c.StatusLine);
        EXPECT_EQ(answers[0].Head.find("Content-Length: " +
                                       std::to_string(answers[0].Body.size())) != std::string::npos,
                  true)
            << answers[0].Head;
        EXPECT_NE(answers[0].Body.find("PlayerPlace"), std::string::npos);
        const auto connection = answers[0].Head.find("\r\nConnection: ");
        EXPECT_EQ(connection == std::string::npos
                      ? std::string()
                      : answers[0].Head.substr(
                            connection + 14,
                            answers[0].Head.find("\r\n", connection + 2) - connection - 14),
                  c.Connection);
        if (c.StaysOpen) {
            ASSERT_TRUE(conn.Send(c.Request));
            EXPECT_EQ(conn.ReadResponses(2).size(), 2u);
        } else {
            EXPECT_TRUE(conn.ReadUntilClosed(3s));
        }
    }
    // HEAD: the head of the GET answer, its length included, and no body.
    Connection get(port);
    ASSERT_TRUE(get.Send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto full = get.ReadResponses(1);
    ASSERT_EQ(full.size(), 1u);
    Connection head(port);
    ASSERT_TRUE(
        head.Send("HEAD /health HTTP/1.1\r\nHost: t\r\n\r\n"
                  "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(head.ReadUntilClosed(3s));
    const std::string& raw = head.Received();
    const std::string length = "Content-Length: " + std::to_string(full[0].Body.size()) + "\r\n";
    const auto firstEnd = raw.find("\r\n\r\n");
    ASSERT_NE(firstEnd, std::string::npos) << raw;
    EXPECT_NE(raw.substr(0, firstEnd + 2).find(length), std::string::npos) << raw;
    // The next answer starts right after the first head: no body between.
    EXPECT_EQ(raw.substr(firstEnd + 4, 15), "HTTP/1.1 200 OK") << raw;
}

TEST_F(ScoreServerLimits, PipelinedRequestsAreAnsweredInOrder) {
    const int port = Start({});
    Connection conn(port);
    // Three in one send, each naming its player; then a fourth after the answers.
    ASSERT_TRUE(conn.Send(rawhttp::Post(Body(Guid(1), "first", 30, 0)) +
                          rawhttp::Post(Body(Guid(2), "second", 20, 0)) +
                          rawhttp::Post(Body(Guid(3), "third", 10, 0))));
    const auto answers = conn.ReadResponses(3);
    ASSERT_EQ(answers.size(), 3u) << conn.Received();
    const char* names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].Status, 200);
        const auto j = nlohmann::json::parse(answers[i].Body);
        EXPECT_EQ(j.at("PlayerPlace"), i);
        const auto& rows = j.at("Scores");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(rows.back().at("UserName"), names[i]);
        EXPECT_TRUE(rows.back().at("IsPlayer").get<bool>());
    }
    ASSERT_TRUE(conn.Send(rawhttp::Post(Body(Guid(4), "fourth", 40, 0))));
    const auto more = conn.ReadResponses(4);
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(more[3].Body).at("PlayerPlace"), 0);
}

TEST_F(ScoreServerLimits, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
    const int port = Start({});
    const std::string body = Body(Guid(1), "patient", 5, 0);
    Connection conn(port);
    ASSERT_TRUE(
        conn.Send("POST /score HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
    auto answers = conn.ReadResponses(1);
    ASSERT_EQ(answers.size(), 1u) << conn.Received();
    EXPECT_EQ(answers[0].Status, 100);
    ASSERT_TRUE(conn.Send(body));
    answers = conn.ReadResponses(2);
    ASSERT_EQ(answers.size(), 2u) << conn.Received();
    EXPECT_EQ(answers[1].Status, 200);
    // Asking for a body over the limit is refused at once.
    Connection big(port);
    ASSERT_TRUE(
        big.Send("POST /score HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                 "Content-Length: 100000\r\n\r\n"));
    answers = big.ReadResponses(1);
    ASSERT_EQ(answers.size(), 1u) << big.Received();
    EXPECT_EQ(answers[0].Status, 413);
}

TEST(ScoreServerOptions, BadLimitsAreRefusedWithTheirFlag) {
    TempDir dir;
    struct Case {
        std::vector<std::string> Args;
        const char* Flag;
    };
    const Case cases[] = {
        {{"--head-timeout", "0"}, "--head-timeout"},
        {{"--body-timeout", "-1"}, "--body-timeout"},
        {{"--idle-timeout", "nan"}, "--idle-timeout"},
        {{"--write-timeout", "0"}, "--write-timeout"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--max-connections-per-address", "-2"}, "--max-connections-per-address"},
        {{"--allowed-origins", "https://a.example/path"}, "--allowed-origins"},
        {{"--allowed-origins", "a.example"}, "--allowed-origins"},
        {{"--allowed-origins", "https://a.example,,https://b.example"}, "--allowed-origins"},
        {{"--allowed-origins", "https://a.example\r\nX: y"}, "--allowed-origins"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> argv = {THRONG_SCORES_BIN, "--port", "0", "--db",
                                         (dir.Path() / "x.db").string()};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Child child(argv, dir.Path() / ("bad" + std::to_string(++n) + ".log"));
        const int status = child.Wait();
        // The exit code as a shell gives it: 128 and above is a signal.
        ASSERT_GT(status, 0) << c.Flag;
        EXPECT_LT(status, 128) << c.Flag;
        EXPECT_NE(child.Output().find(c.Flag), std::string::npos) << child.Output();
    }
    // The same flags with sound values start a server that answers.
    ScoresServer good(dir.Path(),
                      {"--db",
                       (dir.Path() / "good.db").string(),
                       "--head-timeout",
                       "0.5",
                       "--body-timeout",
                       "2",
                       "--idle-timeout",
                       "3",
                       "--write-timeout",
                       "4",
                       "--max-connections",
                       "5",
                       "--max-connections-per-address",
                       "0",
                       "--threads",
                       "1",
                       "--storage-threads",
                       "1",
                       "--allowed-origins",
                       "https://a.example,http://127.0.0.1:8080"},
                      "good.log");
    EXPECT_EQ(Submit(good.Port(), 1, "ok", 1).Status, 200);
}

}  // namespace
