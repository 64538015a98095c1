// A page on an allowed origin calling throng-scores from a browser: its preflights are
// answered without touching the player's rate, and every answer, errors included,
// carries the CORS headers. Without --allowed-origins nothing of this is there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scores/Processes.h"
#include "scores/RawHttp.h"
#include "scores/ScoreHttp.h"

using namespace testproc;
using namespace testhttp;
using rawhttp::Connection;

namespace {

constexpr const char* kPage = "http://127.0.0.1:8080";
constexpr const char* kOther = "https://play.example";

// The value of a field in an answer's head (names without regard to case).
std::optional<std::string> Field(const std::string& head, std::string name) {
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string h = lower(head);
    name = "\r\n" + lower(name) + ":";
    const auto at = h.find(name);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    auto begin = at + name.size();
    while (begin < head.size() && head[begin] == ' ') {
        ++begin;
    }
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

rawhttp::Response Ask(int port, const std::string& request, const std::string& source) {
    Connection conn(port, source);
    conn.Send(request);
    auto answers = conn.ReadResponses(1);
    return answers.empty() ? rawhttp::Response{} : answers[0];
}

std::string Preflight(const std::string& path, const std::string& origin) {
    return "OPTIONS " + path + " HTTP/1.1\r\nHost: t\r\nOrigin: " + origin +
           "\r\nAccess-Control-Request-Method: POST\r\n"
           "Access-Control-Request-Headers: content-type, x-throng-key\r\n\r\n";
}

std::string WithOrigin(const std::string& origin) {
    return "Origin: " + origin + "\r\n";
}

TEST(ScoreServerCors, PreflightsAndEveryAnswerCarryTheHeadersForAnAllowedOrigin) {
    TempDir dir;
    ScoresServer server(dir.Path(), {"--db", (dir.Path() / "s.db").string(), "--rate-limit", "3",
                                     "--allowed-origins", std::string(kOther) + ", " + kPage});
    const int port = server.Port();
    const std::string body = Body(Guid(1), "web", 10, 0);

    // The preflight: no body, the methods of the path, the page's headers, how long to
    // keep it.
    const auto pre = Ask(port, Preflight("/score", kPage), "127.0.7.1");
    ASSERT_EQ(pre.Status, 204) << pre.Head;
    EXPECT_EQ(Field(pre.Head, "Access-Control-Allow-Origin"), kPage);
    EXPECT_EQ(Field(pre.Head, "Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_EQ(Field(pre.Head, "Access-Control-Allow-Headers"), "Content-Type, X-Throng-Key");
    EXPECT_EQ(Field(pre.Head, "Access-Control-Max-Age"), "600");
    EXPECT_EQ(Field(pre.Head, "Vary"), "Origin");
    EXPECT_TRUE(pre.Body.empty());
    const auto preHealth = Ask(port, Preflight("/health", kOther), "127.0.7.1");
    ASSERT_EQ(preHealth.Status, 204);
    EXPECT_EQ(Field(preHealth.Head, "Access-Control-Allow-Methods"), "GET, OPTIONS");
    EXPECT_EQ(Field(preHealth.Head, "Access-Control-Allow-Origin"), kOther);

    // Every kind of answer to the allowed page.
    struct Case {
        const char* What;
        std::string Request;
        int Status;
    };
    const Case cases[] = {
        {"a score", rawhttp::Post(body, WithOrigin(kPage)), 200},
        {"a bad body", rawhttp::Post("{", WithOrigin(kPage)), 400},
        {"no such path", "GET /nowhere HTTP/1.1\r\nHost: t\r\n" + WithOrigin(kPage) + "\r\n", 404},
        {"a wrong method", "DELETE /score HTTP/1.1\r\nHost: t\r\n" + WithOrigin(kPage) + "\r\n",
         405},
        {"a body too large",
         "POST /score HTTP/1.1\r\nHost: t\r\n" + WithOrigin(kPage) + "Content-Length: 5000\r\n\r\n",
         413},
    };
    int source = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto a = Ask(port, c.Request, "127.0.8." + std::to_string(++source));
        EXPECT_EQ(a.Status, c.Status) << a.Head;
        EXPECT_EQ(Field(a.Head, "Access-Control-Allow-Origin"), kPage) << a.Head;
        EXPECT_EQ(Field(a.Head, "Vary"), "Origin");
    }

    // Preflights cost nothing of the player's rate: after ten of them the player still
    // has its three requests, and the 429 after them carries the headers too.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Ask(port, Preflight("/score", kPage), "127.0.7.3").Status, 204) << i;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ask(port, rawhttp::Post(body, WithOrigin(kPage)), "127.0.7.3").Status, 200) << i;
    }
    const auto limited = Ask(port, rawhttp::Post(body, WithOrigin(kPage)), "127.0.7.3");
    EXPECT_EQ(limited.Status, 429);
    EXPECT_EQ(Field(limited.Head, "Access-Control-Allow-Origin"), kPage) << limited.Head;
    EXPECT_EQ(Field(limited.Head, "Vary"), "Origin");

    // Another origin is not let in: its preflight is refused and its answers have no
    // allowed origin (the browser keeps them from the page).
    const auto stranger = Ask(port, Preflight("/score", "http://evil.example"), "127.0.7.4");
    EXPECT_EQ(stranger.Status, 403);
    EXPECT_EQ(Field(stranger.Head, "Access-Control-Allow-Origin"), std::nullopt);
    const auto post =
        Ask(port, rawhttp::Post(body, WithOrigin("http://evil.example")), "127.0.7.4");
    EXPECT_EQ(post.Status, 200);
    EXPECT_EQ(Field(post.Head, "Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_EQ(Field(post.Head, "Vary"), "Origin");
    // An origin is matched whole.
    const auto prefix = Ask(port, Preflight("/score", std::string(kPage) + ".evil"), "127.0.7.4");
    EXPECT_EQ(prefix.Status, 403);
}

TEST(ScoreServerCors, WithoutAllowedOriginsNothingChanges) {
    TempDir dir;
    ScoresServer server(dir.Path(), {"--db", (dir.Path() / "s.db").string(), "--rate-limit", "0"});
    const int port = server.Port();
    const auto pre = Ask(port, Preflight("/score", kPage), "127.0.0.1");
    EXPECT_EQ(pre.Status, 405);
    EXPECT_EQ(Field(pre.Head, "Allow"), "POST");
    const auto post =
        Ask(port, rawhttp::Post(Body(Guid(1), "x", 1, 0), WithOrigin(kPage)), "127.0.0.1");
    EXPECT_EQ(post.Status, 200);
    for (const auto* a : {&pre, &post}) {
        EXPECT_EQ(a->Head.find("Access-Control"), std::string::npos) << a->Head;
        EXPECT_EQ(Field(a->Head, "Vary"), std::nullopt);
    }
}

}  // namespace
