// throng-scores as a process, over loopback, on both storages.

#include <gtest/gtest.h>

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scores/Processes.h"
#include "scores/ScoreHttp.h"

using namespace testproc;
using namespace testhttp;
using nlohmann::json;

namespace {

// The parameter of the suite: every TEST_P below runs once for each value, so both storages must
// give the same answers.
enum class Backend { Sqlite, Redis };

// Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Redis";
}

// GoogleTest finds this by argument-dependent lookup and uses it when it prints the parameter.
void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::Sqlite ? "SQLite" : "Redis");
}

// (place, name, best, isPlayer) of every row of an answer.
struct Row {
    int Place;
    std::string Name;
    std::uint32_t Best;
    bool IsPlayer;
    // Compares all four fields, which lets a whole page be checked with one EXPECT_EQ on vectors,
    // order included.
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.Place << ", \"" << r.Name << "\", " << r.Best << ", " << r.IsPlayer << "}";
}

// An answer without Scores, such as an error, makes at() throw, which fails the test that asked
// for the rows.
std::vector<Row> Rows(const Answer& a) {
    std::vector<Row> rows;
    // Kept in a named value because the loop walks an array inside it, which has to live as long
    // as the loop.
    const json body = a.Json();
    for (const auto& r : body.at("Scores")) {
        rows.push_back({r.at("Place").get<int>(), r.at("UserName").get<std::string>(),
                        r.at("BestScore").get<std::uint32_t>(), r.at("IsPlayer").get<bool>()});
    }
    return rows;
}

// Places count from zero, so the leader is at 0. The number concerns the sender of the request and
// is given even when the sender's row is not on the requested page.
std::int64_t Place(const Answer& a) {
    return a.Json().at("PlayerPlace").get<std::int64_t>();
}

// Holds one storage and one server process for each test. A test calls Start, talks to the
// returned port, and may stop the process and call Start again to see what was kept.
class ScoreServerTest : public ::testing::TestWithParam<Backend> {
protected:
    // Redis has to run before Start, which passes its address on. For SQLite the pointer stays
    // null.
    void SetUp() override {
        if (GetParam() == Backend::Redis) {
            _redis = std::make_unique<RedisServer>(_dir.Path());
        }
    }

    // Gives the same place on every call within a test, so a restarted server finds the data of
    // the one before.
    std::vector<std::string> StorageArgs() const {
        if (GetParam() == Backend::Redis) {
            return {"--redis", _redis->Address()};
        }
        return {"--db", (_dir.Path() / "scores.db").string()};
    }

    // Limiting is off by default, since the tests send far more requests than a player would. The
    // new server is built before the old object is released, so a test that restarts must first
    // end the old process; with SQLite a second process on the same file exits. Callers have to
    // take the port again after each start.
    int Start(std::vector<std::string> extra = {"--rate-limit", "0"}) {
        std::vector<std::string> args = StorageArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        // The number gives each start its own log, scores-1.log and then scores-2.log, so the
        // output of two runs is not mixed.
        _server = std::make_unique<ScoresServer>(_dir.Path(), args,
                                                 "scores-" + std::to_string(++_starts) + ".log");
        return _server->Port();
    }

    // Members are destroyed from the last to the first, so the server goes before its Redis and
    // the directory they both use goes last.
    TempDir _dir;
    std::unique_ptr<RedisServer> _redis;
    std::unique_ptr<ScoresServer> _server;
    int _starts = 0;
};

// Equal bests are ordered by the moment each player reached them, not by who joined first. A joins
// first, but reaches 80 after B and D and so lands behind both.
TEST_P(ScoreServerTest, RanksByBestThenByWhoReachedItFirst) {
    const int port = Start();
    EXPECT_EQ(Place(Submit(port, 1, "A", 50)), 0);
    EXPECT_EQ(Place(Submit(port, 2, "B", 80)), 0);
    EXPECT_EQ(Place(Submit(port, 3, "C", 50)), 2);  // after A, who had 50 first
    EXPECT_EQ(Place(Submit(port, 4, "D", 80)), 1);  // after B

    // A score of 0 cannot raise a best, so with an unchanged name this request serves as a read. C
    // keeps its 50.
    Answer a = Submit(port, 3, "C", 0);
    EXPECT_EQ(
        Rows(a),
        (std::vector<Row>{
            {0, "B", 80, false}, {1, "D", 80, false}, {2, "A", 50, false}, {3, "C", 50, true}}));

    // A reaches 80 last of the three.
    EXPECT_EQ(Place(Submit(port, 1, "A", 80)), 2);
    // A lower score changes nothing but the name; the best only rises.
    a = Submit(port, 2, "B2", 10);
    EXPECT_EQ(Place(a), 0);
    EXPECT_EQ(
        Rows(a),
        (std::vector<Row>{
            {0, "B2", 80, true}, {1, "D", 80, false}, {2, "A", 80, false}, {3, "C", 50, false}}));
    // Posting the same best again keeps the player where it was.
    EXPECT_EQ(Place(Submit(port, 4, "D", 80)), 1);
    // The identity's letter case does not make another player.
    std::string upper = Guid(3);
    // Player 3's GUID is only a starting text here. Its first character is replaced below, which
    // makes a fifth player in two spellings.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    upper[0] = 'A';  // a hex letter, so the case is visible
    std::string lower = upper;
    lower[0] = 'a';
    EXPECT_EQ(Place(PostScore(port, Body(lower, "E", 1, 0))), 4);
    a = PostScore(port, Body(upper, "E", 2, 0));
    EXPECT_EQ(Place(a), 4);
    // Two identities would have given six rows.
    EXPECT_EQ(Rows(a).size(), 5u);
}

// Player i gets i + 0.75, so with 25 players the place of player i is 24 - i. Page n holds places
// 10n to 10n + 9.
TEST_P(ScoreServerTest, PagesHoldTenRowsAndAPageBeyondTheEndIsEmpty) {
    const int port = Start();
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(Submit(port, i, "p" + std::to_string(i), i + 0.75).Status, 200);
    }
    // Rows show the best rounded down.
    Answer a = Submit(port, 24, "p24", 0, 0);
    std::vector<Row> rows = Rows(a);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], (Row{0, "p24", 24, true}));
    // Place 9 belongs to player 15, whose 15.75 is shown as 15.
    EXPECT_EQ(rows[9], (Row{9, "p15", 15, false}));

    a = Submit(port, 3, "p3", 0, 2);
    rows = Rows(a);
    EXPECT_EQ(Place(a), 21);
    ASSERT_EQ(rows.size(), 5u);
    // The last page holds places 20 to 24, players 4 down to 0; at k = 1 that is p3 at place 21.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rows[k].Place, 20 + k);
        EXPECT_EQ(rows[k].Best, static_cast<std::uint32_t>(4 - k));
        EXPECT_EQ(rows[k].IsPlayer, rows[k].Name == "p3");
    }
    // The first row of the largest page would be 21474836470, which does not fit 32 bits. An
    // overflow there could turn into an error or the wrong rows, while the answer must be an empty
    // list with the player's place intact.
    for (int page : {3, 1000, 2147483647}) {
        a = Submit(port, 3, "p3", 0, page);
        ASSERT_EQ(a.Status, 200) << page;
        EXPECT_EQ(Place(a), 21);
        EXPECT_TRUE(a.Json().at("Scores").empty());
    }
    // The largest score there is, and its row.
    a = Submit(port, 99, "top", 4294967295.0);
    // The newcomer pushes everyone else down by one, so p0 is at place 25 in the text below.
    EXPECT_EQ(Place(a), 0);
    EXPECT_EQ(Rows(a)[0], (Row{0, "top", 4294967295u, true}));
    // The answer's exact form (26 players now).
    a = Submit(port, 0, "p0", 0, 2);
    EXPECT_EQ(
        a.Body,
        R"({"PlayerPlace":25,"Scores":[{"Place":20,"UserName":"p5","BestScore":5,"IsPlayer":false},)"
        R"({"Place":21,"UserName":"p4","BestScore":4,"IsPlayer":false},)"
        R"({"Place":22,"UserName":"p3","BestScore":3,"IsPlayer":false},)"
        R"({"Place":23,"UserName":"p2","BestScore":2,"IsPlayer":false},)"
        R"({"Place":24,"UserName":"p1","BestScore":1,"IsPlayer":false},)"
        R"({"Place":25,"UserName":"p0","BestScore":0,"IsPlayer":true}]})");
}

// Each bad body must be refused before it reaches storage. Most name player 2 with a score of 5,
// so any that slipped through would show up as a second row.
TEST_P(ScoreServerTest, BadInputIsRefusedAndChangesNothing) {
    const int port = Start();
    ASSERT_EQ(Submit(port, 1, "one", 10).Status, 200);
    // Sends 0 under the same name, which leaves the record alone and returns its page to compare
    // with later.
    const std::string before = Submit(port, 1, "one", 0).Body;

    const std::string g = Guid(2);
    // Some are near misses: -0.001 is barely below the range, 1.0 is a whole number but not an
    // integer in JSON, and the last body lacks only its closing brace.
    const std::string cases[] = {
        "",
        "not json",
        "{",
        "null",
        "[]",
        "42",
        R"("text")",
        R"({"UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5})",
        R"({"UserId":7,"UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":null,"BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":3,"BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":"5","Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":true,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":"0"})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":1.5})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":1.0})",
        R"({"UserId":"short","UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":"00000000-0000-4000-8000-00000000000g","UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":"00000000a0000-4000-8000-000000000002","UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":"00000000-0000-4000-8000-0000000000022","UserName":"x","BestScore":5,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":-1,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":-0.001,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":4294967296,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":1e400,"Page":0})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":-1})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":2147483648})",
        R"({"UserId":")" + g + R"(","UserName":"x","BestScore":5,"Page":0)",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        const Answer a = PostScore(port, body);
        EXPECT_EQ(a.Status, 400);
        const json j = a.Json();
        ASSERT_TRUE(j.is_object());
        EXPECT_TRUE(j.at("error").is_string());
    }
    // Player 2 never got in, player 1 is as it was.
    EXPECT_EQ(Submit(port, 1, "one", 0).Body, before);
    EXPECT_EQ(Place(Submit(port, 1, "one", 0)), 0);
    EXPECT_EQ(Rows(Submit(port, 1, "one", 0)).size(), 1u);
}

TEST_P(ScoreServerTest, SizeLimitPathsAndMethods) {
    const int port = Start();
    // Over 4 KiB, even as valid JSON, by one byte or many.
    const std::string empty = Body(Guid(1), "", 5, 0);
    // The length of a body with an empty name is taken off the target size, and each n adds one
    // byte, so the first body is exactly 4097 bytes long.
    for (std::size_t size : {4097u, 5000u, 100000u}) {
        SCOPED_TRACE(size);
        const Answer a =
            PostScore(port, Body(Guid(1), std::string(size - empty.size(), 'n'), 5, 0));
        EXPECT_EQ(a.Status, 413);
        EXPECT_TRUE(a.Json().at("error").is_string());
    }
    // At the limit it is taken (and the name cut).
    const std::string atLimit = Body(Guid(1), std::string(4096 - empty.size(), 'n'), 5, 0);
    // Guards the arithmetic: if the body were shorter, the request below would no longer test the
    // limit itself.
    ASSERT_EQ(atLimit.size(), 4096u);
    Answer a = PostScore(port, atLimit);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(Rows(a)[0].Name, std::string(32, 'n'));

    struct Case {
        const char* Method;
        const char* Path;
        int Status;
    };
    // A known path with the wrong method gives 405 and an unknown path gives 404, whatever the
    // method.
    const Case cases[] = {
        {"GET", "/health", 200},   {"GET", "/", 404},          {"POST", "/scores", 404},
        {"POST", "/score/x", 404}, {"GET", "/score", 405},     {"PUT", "/score", 405},
        {"DELETE", "/score", 405}, {"PATCH", "/score", 405},   {"OPTIONS", "/score", 405},
        {"POST", "/health", 405},  {"DELETE", "/health", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
        a = Send(port, c.Method, c.Path, c.Status == 405 ? "{}" : "");
        EXPECT_EQ(a.Status, c.Status);
        const json j = a.Json();
        ASSERT_TRUE(j.is_object());
        // Refusals are JSON too, so a client can parse any of these answers in the same way.
        EXPECT_TRUE(j.contains(c.Status == 200 ? "status" : "error"));
    }
    EXPECT_EQ(Place(Submit(port, 1, "n", 0)), 0);
}

// Control characters are removed and the rest is cut to 32 characters, while quotes, markup and
// SQL are kept as they were sent.
TEST_P(ScoreServerTest, NamesAreCleanedCutAndStoredLiterally) {
    const int port = Start();
    struct Case {
        std::string Sent;
        std::string Stored;
    };
    // The cut counts characters, not bytes: each of these letters takes two bytes in UTF-8, so the
    // 40 sent are 80 bytes and the 32 kept are 64.
    const std::string cyrillic40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) {
            s += "Ж";
        }
        return s;
    }();
    std::string cyrillic32;
    for (int i = 0; i < 32; ++i) {
        cyrillic32 += "Ж";
    }
    // Some literals are split because a hex escape runs on as long as hex digits follow: \x7f
    // would swallow the d and e of the next word. The name with a NUL gives its length, as it
    // would otherwise end at the NUL. In the emoji case, 31 letters and one four-byte character
    // make exactly 32, so only zz is dropped.
    const Case cases[] = {
        {"x'); DROP TABLE players;--", "x'); DROP TABLE players;--"},
        {"\"quoted\" \\ back", "\"quoted\" \\ back"},
        {"tab\there\nnew\x7f"
         "del",
         "tabherenewdel"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"c1\xc2\x85"
         "next",
         "c1next"},
        {"<color=#FF0000>red</color>", "<color=#FF0000>red</color>"},
        {cyrillic40, cyrillic32},
        {std::string(31, 'a') + "\xf0\x9f\x98\x80" + "zz",
         std::string(31, 'a') + "\xf0\x9f\x98\x80"},
        {"", ""},
        {"\x01\x02", ""},
    };
    int player = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        ++player;
        // Falling scores put each new player last, at place player - 1. The ten cases just fill
        // the first page; an eleventh would land on the next one, and its row would not be found
        // here.
        const Answer a = Submit(port, player, c.Sent, 1000 - player);
        ASSERT_EQ(a.Status, 200);
        const auto rows = Rows(a);
        const auto own =
            std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.IsPlayer; });
        ASSERT_NE(own, rows.end());
        EXPECT_EQ(own->Name, c.Stored);
    }
    // The leaderboard is still whole after the name that looks like SQL.
    EXPECT_EQ(Place(Submit(port, player, "", 0)), player - 1);
}

// An answer with status 200 is a promise that the score is stored, so it must hold even when the
// process gets no chance to clean up.
TEST_P(ScoreServerTest, AnAnsweredScoreSurvivesAKillAndARestart) {
    int port = Start();
    ASSERT_EQ(Submit(port, 1, "first", 10).Status, 200);
    ASSERT_EQ(Submit(port, 2, "second", 30).Status, 200);
    ASSERT_EQ(Submit(port, 1, "first!", 20).Status, 200);
    _server->Process().Signal(SIGKILL);
    // The old process has to be gone before the next one opens the same storage.
    _server->Process().Wait();

    port = Start();
    const Answer a = Submit(port, 3, "third", 20);  // equal to first's, but later
    // The order of arrival survives as well: the first player reached 20 before the restart and
    // stays ahead of the third.
    EXPECT_EQ(Rows(a),
              (std::vector<Row>{
                  {0, "second", 30, false}, {1, "first!", 20, false}, {2, "third", 20, true}}));
}

TEST_P(ScoreServerTest, SigtermStopsTheServerCleanlyAndKeepsItsScores) {
    int port = Start();
    ASSERT_EQ(Submit(port, 1, "kept", 42).Status, 200);
    // Waits at most ten seconds. Exit code 0 means that the process returned by itself.
    _server->Process().Signal(SIGTERM);
    // Stopped by its own signal thread, not by the signal's default action.
    EXPECT_EQ(_server->Process().Wait(10.0), 0);
    const std::string log = _server->Process().Output();
    EXPECT_NE(log.find("Stopping on signal 15"), std::string::npos) << log;
    EXPECT_NE(log.find("Stopped"), std::string::npos) << log;

    port = Start();
    // The new player's row shows that the restarted server still accepts scores, besides having
    // kept the old one.
    EXPECT_EQ(Rows(Submit(port, 2, "new", 1)),
              (std::vector<Row>{{0, "kept", 42, false}, {1, "new", 1, true}}));
}

// The clients note only what was confirmed to them, and after the restart each noted value is a
// lower bound for the stored best.
TEST_P(ScoreServerTest, EveryAnsweredBestSurvivesAKillUnderConcurrentLoad) {
    int port = Start();
    // Eight clients raise the bests of their own players as fast as they are answered;
    // many requests share each commit. The server is killed in the middle.
    constexpr int kClients = 8;
    constexpr int kPlayersEach = 10;
    // A value of -1 means not answered yet. Each thread writes only its own inner vector, and the
    // main thread reads them after the joins, so no lock is needed.
    std::vector<std::vector<double>> answered(kClients, std::vector<double>(kPlayersEach, -1));
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // The client number is copied because the loop variable changes while the threads run;
        // everything else is shared by reference.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int round = 1; !stop.load(); ++round) {
                for (int p = 0; p < kPlayersEach && !stop.load(); ++p) {
                    const int player = c * kPlayersEach + p;
                    auto res = client.Post("/score", Body(Guid(player), "p", round, 0),
                                           "application/json");
                    // Requests cut off by the kill return no response and are not noted, so a
                    // failure leaves the last confirmed round in place.
                    if (res && res->status == 200) {
                        answered[c][p] = round;
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The kill comes before the stop flag, so that it hits requests still under way.
    _server->Process().Signal(SIGKILL);
    _server->Process().Wait();
    stop = true;
    for (auto& t : clients) {
        t.join();
    }

    port = Start();
    int checked = 0;
    for (int c = 0; c < kClients; ++c) {
        for (int p = 0; p < kPlayersEach; ++p) {
            if (answered[c][p] < 0) {
                continue;
            }
            const int player = c * kPlayersEach + p;
            const std::int64_t place = Place(Submit(port, player, "p", 0));
            // The place gives the page: a player at 37 is on page 3, which holds 30 to 39. The
            // place cannot move between the two requests, since a score of 0 raises nobody.
            const auto rows = Rows(Submit(port, player, "p", 0, static_cast<int>(place / 10)));
            const auto own =
                std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.IsPlayer; });
            ASSERT_NE(own, rows.end());
            // The stored best may be higher than the noted one, because a commit can succeed just
            // before the kill takes its answer away.
            EXPECT_GE(own->Best, answered[c][p]) << "player " << player;
            ++checked;
        }
    }
    // Makes sure that no player was skipped: all 80 must have had at least one answer before the
    // kill.
    EXPECT_EQ(checked, kClients * kPlayersEach);
}

TEST_P(ScoreServerTest, TheIdentityIsKeptOnlyAsItsHash) {
    // With a line per request, to show that none of them holds the identity.
    const int port = Start({"--rate-limit", "0", "--log-level", "debug"});
    // Written in lower case, the form that is hashed, so the digest computed below is the one the
    // server should have stored.
    const std::string id = "5ab0c1de-1234-4abc-9def-00112233aabb";
    ASSERT_EQ(PostScore(port, Body(id, "me", 7, 0)).Status, 200);
    ASSERT_EQ(PostScore(port, Body(id, "me", 9, 0)).Status, 200);
    // SHA-256 of the identity's text, raw and as hex.
    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_Digest(id.data(), id.size(), digest, &digestLen, EVP_sha256(), nullptr);
    const std::string hashRaw(reinterpret_cast<const char*>(digest), sizeof digest);
    std::string hashHex;
    for (unsigned char b : digest) {
        hashHex += "0123456789abcdef"[b >> 4];
        hashHex += "0123456789abcdef"[b & 15];
    }

    std::string stored;
    if (GetParam() == Backend::Sqlite) {
        // The server is still running, so recent writes may be only in the write-ahead log and not
        // yet in the main file. All the files are searched together.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            stored += ReadFile(_dir.Path() / (std::string("scores.db") + suffix));
        }
    } else {
        redisContext* c = redisConnect("127.0.0.1", _redis->Port());
        ASSERT_TRUE(c != nullptr && c->err == 0);
        // Everything in this Redis belongs to the test, so a full listing is small and misses no
        // key.
        auto* keys = static_cast<redisReply*>(redisCommand(c, "KEYS *"));
        ASSERT_TRUE(keys != nullptr && keys->type == REDIS_REPLY_ARRAY);
        bool playerKey = false;
        for (size_t i = 0; i < keys->elements; ++i) {
            // Built with its length, because Redis strings may hold any byte, NUL included.
            const std::string key(keys->element[i]->str, keys->element[i]->len);
            stored += key + "\n";
            // A search from position 0 that returns 0 means that the key starts with this prefix.
            playerKey = playerKey || key.rfind("throng:player:", 0) == 0;
            auto* type = static_cast<redisReply*>(redisCommand(c, "TYPE %s", key.c_str()));
            const std::string t = type->str;
            freeReplyObject(type);
            // Each Redis type has its own read command, and the wrong one returns an error instead
            // of data. Hashes and sorted sets come back as arrays, other keys are read as one
            // string.
            const char* dump = t == "hash"   ? "HGETALL %s"
                               : t == "zset" ? "ZRANGE %s 0 -1 WITHSCORES"
                                             : "GET %s";
            auto* values = static_cast<redisReply*>(redisCommand(c, dump, key.c_str()));
            if (values->type == REDIS_REPLY_ARRAY) {
                for (size_t k = 0; k < values->elements; ++k) {
                    stored += std::string(values->element[k]->str, values->element[k]->len) + "\n";
                }
            } else if (values->str != nullptr) {
                stored += std::string(values->str, values->len) + "\n";
            }
            freeReplyObject(values);
        }
        freeReplyObject(keys);
        redisFree(c);
        EXPECT_TRUE(playerKey) << stored;
    }
    ASSERT_FALSE(stored.empty());
    // SQLite holds the digest as raw bytes and Redis as hex text. Finding it proves that the
    // search covers the player's record, without which the absence of the identity would mean
    // little.
    EXPECT_NE(stored.find(GetParam() == Backend::Sqlite ? hashRaw : hashHex), std::string::npos);
    EXPECT_NE(stored.find("me"), std::string::npos);  // the name is there ...
    EXPECT_EQ(stored.find(id), std::string::npos);    // ... the identity is not
    std::string compact = id;
    // Without its hyphens the identity would slip past the first search, so that spelling is
    // looked for too.
    std::erase(compact, '-');
    EXPECT_EQ(stored.find(compact), std::string::npos);
    // Nor is it in the log (the request's line may follow its answer by a moment).
    EXPECT_TRUE(_server->Process().WaitForOutput("POST /score 200 from 127.0.0.1", 10.0));
    const std::string log = _server->Process().Output();
    EXPECT_EQ(log.find(id), std::string::npos);
}

// The split between 200 and 429 depends on how fast the machine runs, since the allowance refills
// with time. Only the first two answers are certain; for the rest it is enough that some are
// limited and that no other status occurs.
TEST_P(ScoreServerTest, RequestsPerAddressAreLimited) {
    const int port = Start({"--rate-limit", "2"});
    std::vector<int> statuses;
    for (int i = 0; i < 50; ++i) {
        statuses.push_back(Submit(port, 1, "r", i).Status);
    }
    // A fresh address has a second's worth at once.
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 200);
    const auto limited = std::count(statuses.begin(), statuses.end(), 429);
    EXPECT_GT(limited, 0);
    EXPECT_EQ(limited + std::count(statuses.begin(), statuses.end(), 200), 50);
    const Answer a = Submit(port, 1, "r", 0);
    // By now a request may be allowed again, so the error body is checked only if this one was
    // limited.
    if (a.Status == 429) {
        EXPECT_TRUE(a.Json().at("error").is_string());
    }
}

// Runs the whole suite on both storages, with names ending in /Sqlite and /Redis.
INSTANTIATE_TEST_SUITE_P(Storage, ScoreServerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Redis), BackendName);

// The servers must keep no ranking of their own. The two scores of 5 arrive through different
// servers and still rank in order of arrival, which only the shared storage can tell. The logs
// have separate names because both servers use one directory.
TEST(ScoreServerRedis, SeveralServersShareOneLeaderboard) {
    TempDir dir;
    RedisServer redis(dir.Path());
    ScoresServer a(dir.Path(), {"--redis", redis.Address(), "--rate-limit", "0"}, "a.log");
    ScoresServer b(dir.Path(), {"--redis", redis.Address(), "--rate-limit", "0"}, "b.log");
    ASSERT_EQ(Submit(a.Port(), 1, "on a", 5).Status, 200);
    ASSERT_EQ(Submit(b.Port(), 2, "on b", 5).Status, 200);
    ASSERT_EQ(Submit(a.Port(), 3, "on a again", 6).Status, 200);
    const Answer fromB = Submit(b.Port(), 4, "reader", 0);
    EXPECT_EQ(Rows(fromB), (std::vector<Row>{{0, "on a again", 6, false},
                                             {1, "on a", 5, false},
                                             {2, "on b", 5, false},
                                             {3, "reader", 0, true}}));
}

TEST(ScoreServerRedis, ALostScriptCacheIsLoadedAgain) {
    TempDir dir;
    RedisServer redis(dir.Path());
    ScoresServer server(dir.Path(), {"--redis", redis.Address(), "--rate-limit", "0"});
    ASSERT_EQ(Submit(server.Port(), 1, "a", 5).Status, 200);
    redisContext* c = redisConnect("127.0.0.1", redis.Port());
    ASSERT_TRUE(c != nullptr && c->err == 0);
    // After this, Redis no longer knows a script by its hash. The next request must still get a
    // normal answer, with the server left running.
    freeReplyObject(redisCommand(c, "SCRIPT FLUSH"));
    redisFree(c);
    const Answer a = Submit(server.Port(), 2, "b", 6);
    ASSERT_EQ(a.Status, 200);
    EXPECT_EQ(Place(a), 0);
    EXPECT_EQ(Rows(a).size(), 2u);
}

TEST(ScoreServerRedis, ALostRedisIsAServerErrorUntilItIsBack) {
    TempDir dir;
    auto redis = std::make_unique<RedisServer>(dir.Path());
    ScoresServer server(dir.Path(), {"--redis", redis->Address(), "--rate-limit", "0"});
    ASSERT_EQ(Submit(server.Port(), 1, "a", 5).Status, 200);
    // Read before the object is destroyed, so that the second Redis can take the same port.
    const int port = redis->Port();
    redis.reset();  // killed
    Answer a = Submit(server.Port(), 1, "a", 7);
    EXPECT_EQ(a.Status, 500);
    EXPECT_TRUE(a.Json().at("error").is_string());
    // The health check follows the storage too: 503 while Redis is away, although the server
    // process itself is up.
    EXPECT_EQ(Send(server.Port(), "GET", "/health").Status, 503);
    // The request's log line may follow its answer by a moment.
    EXPECT_TRUE(server.Process().WaitForOutput("[error] POST /score 500 from 127.0.0.1", 10.0))
        << server.Process().Output();
    const std::string log = server.Process().Output();
    EXPECT_NE(log.find("[error] Storage error: Redis"), std::string::npos) << log;

    // Back on the same address (empty: it kept nothing on disk): served again.
    redis = std::make_unique<RedisServer>(dir.Path(), port);
    // The server was not restarted, so it has to reconnect by itself.
    EXPECT_EQ(Send(server.Port(), "GET", "/health").Status, 200);
    a = Submit(server.Port(), 1, "a", 7);
    EXPECT_EQ(a.Status, 200);
    // The single row holds the new 7; the earlier 5 went with the first Redis.
    EXPECT_EQ(Rows(a), (std::vector<Row>{{0, "a", 7, true}}));
}

TEST(ScoreServerSqlite, AFileServesOneProcessOnly) {
    TempDir dir;
    const std::string db = (dir.Path() / "scores.db").string();
    ScoresServer first(dir.Path(), {"--db", db}, "first.log");
    // Port 0 lets the system choose a free port, so the second process cannot fail over a busy
    // port and the database file is left as the reason.
    Child second({THRONG_SCORES_BIN, "--bind", "127.0.0.1", "--port", "0", "--db", db},
                 dir.Path() / "second.log");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Output().find("another throng-scores"), std::string::npos) << second.Output();
    // The first one serves on.
    EXPECT_EQ(Submit(first.Port(), 1, "x", 1).Status, 200);
}

TEST(ScoreServerCli, HelpAndBadArguments) {
    TempDir dir;
    Child help({THRONG_SCORES_BIN, "--help"}, dir.Path() / "help.log");
    EXPECT_EQ(help.Wait(), 0);
    // The help text must name the options that choose the address, the storage and the limit.
    for (const char* flag : {"--port", "--bind", "--db", "--redis", "--rate-limit"}) {
        EXPECT_NE(help.Output().find(flag), std::string::npos) << flag;
    }
    // The address has no colon and so no port, which must be refused at startup and not at the
    // first request.
    Child bad({THRONG_SCORES_BIN, "--redis", "nocolon", "--port", "0"}, dir.Path() / "bad.log");
    // An exit code (not a signal) that reports the error.
    const int status = bad.Wait();
    EXPECT_GT(status, 0);
    EXPECT_LT(status, 128);
}

}  // namespace
