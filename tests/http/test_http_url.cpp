/*
 * Runs the address parser over two tables: one of addresses that have to split into scheme, host,
 * port and path, and one of strings that have to yield no value.
 */
#include <gtest/gtest.h>

#include "engine/http/HttpUrl.h"

using engine::ParseHttpUrl;

namespace {

struct GoodCase {
    const char* Url;
    const char* Scheme;
    const char* Host;
    int Port;
    const char* Path;
};

TEST(HttpUrl, SplitsValidAddresses) {
    // A missing port becomes 80 or 443 by scheme, and a missing path becomes "/". The scheme is
    // lowercased while the host keeps its case, the query stays with the path, the fragment is
    // dropped, and an IPv6 host loses its brackets.
    const GoodCase cases[] = {
        {"http://127.0.0.1:8855/score", "http", "127.0.0.1", 8855, "/score"},
        {"http://scores.example.com/score", "http", "scores.example.com", 80, "/score"},
        {"https://scores.example.com/score", "https", "scores.example.com", 443, "/score"},
        {"HTTPS://Host:9/a?b=c#frag", "https", "Host", 9, "/a?b=c"},
        {"http://host", "http", "host", 80, "/"},
        {"http://host?x=1", "http", "host", 80, "/?x=1"},
        {"http://[::1]:8855/score", "http", "::1", 8855, "/score"},
        {"http://[::1]/", "http", "::1", 80, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const auto url = ParseHttpUrl(c.Url);
        // An assertion that stops the test, because the lines below dereference the result.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->Scheme, c.Scheme);
        EXPECT_EQ(url->Host, c.Host);
        EXPECT_EQ(url->Port, c.Port);
        EXPECT_EQ(url->Path, c.Path);
    }
}

TEST(HttpUrl, RefusesOtherSchemesAndBrokenAddresses) {
    // The ports cover empty, 0, one above 65535 and trailing letters. The last rows are IPv6 hosts
    // with broken brackets, no brackets or bad groups, such as nine where eight fit.
    const char* cases[] = {
        "",
        "127.0.0.1:8855/score",
        "ftp://host/file",
        "file:///etc/passwd",
        "http://",
        "http:///path",
        "http://host:/x",
        "http://host:0/x",
        "http://host:65536/x",
        "http://host:80a/x",
        "http://user@host/x",
        "http://ho st/x",
        "http://[::1/x",
        "http://[::1]x/",
        "http://a:b:c/",
        "http://[:::::]:8855/score",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[::g]/",
    };
    for (const char* c : cases) {
        EXPECT_FALSE(ParseHttpUrl(c).has_value()) << c;
    }
}

}  // namespace
