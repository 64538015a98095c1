#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "scores/ScoreRecords.h"

using namespace MorvaneScores;

namespace {

// The comparison is by whole text, so field order, the absence of spaces and the number form all
// count. A whole score keeps its decimal part (12 goes as 12.0), while Page stays a plain integer.
TEST(ReqSend, JsonFormIsExact) {
    struct Case {
        std::string Name;
        float Best;  // the saved best is a float, sent widened to double
        std::int32_t Page;
        std::string Json;
    };
    const std::string id = "0aa00000-0000-4000-8000-000000000001";
    const std::string head = R"({"UserId":")" + id + R"(","UserName":)";
    const Case cases[] = {
        {"bob", 12.0f, 0, head + R"("bob","BestScore":12.0,"Page":0})"},
        {"", 0.0f, 3, head + R"("","BestScore":0.0,"Page":3})"},
        {"a", 12.5f, 1, head + R"("a","BestScore":12.5,"Page":1})"},
        {"a", 0.1f, 0, head + R"("a","BestScore":0.10000000149011612,"Page":0})"},
        {"a", 1e10f, 0, head + R"("a","BestScore":10000000000.0,"Page":0})"},
        {"a", FLT_MAX, 0, head + R"("a","BestScore":3.4028234663852886e+38,"Page":0})"},
        // Shortest round trip: 16 digits where 17 are not needed.
        {"a", 0.06900797784328461f, 0, head + R"("a","BestScore":0.0690079778432846,"Page":0})"},
        {"a", 1234.56f, 2147483647,
         head + R"("a","BestScore":1234.56005859375,"Page":2147483647})"},
        {"q\"b\\s/\n\t\x01", 1.0f, 0, head + R"("q\"b\\s/\n\t\u0001","BestScore":1.0,"Page":0})"},
        {"Zoë Жук 😀", 1.0f, 0, head + R"("Zoë Жук 😀","BestScore":1.0,"Page":0})"},
        {"<color=#FF0000>x</color>", 1.0f, 0,
         head + R"("<color=#FF0000>x</color>","BestScore":1.0,"Page":0})"},
        // Bytes that are not UTF-8 go as replacement characters instead of failing.
        {"a\xff"
         "b",
         1.0f, 0,
         head + "\"a\xef\xbf\xbd"
                "b\",\"BestScore\":1.0,\"Page\":0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        ReqSend r;
        r.UserId = id;
        r.UserName = c.Name;
        // Widening keeps the float's exact value, so 0.1f goes out as 0.10000000149011612. Text
        // made from the float itself would be the shorter 0.1 and would not match.
        r.BestScore = static_cast<double>(c.Best);
        r.Page = c.Page;
        EXPECT_EQ(r.ToJson(), c.Json);
    }
}

// One value has three forms: 12.75 is written as 12.75, shown as 12 and sent as 12.75. The last
// two are held to 0 through 4294967295, so 4294967296.5 comes down to the top and -3.5 goes up to
// 0, while the text form does not clamp. JSON has no infinity or NaN, so their text is 0.0, yet
// plus infinity still clamps to the top.
TEST(ScoreNumbers, ShortestTextAndTheLeaderboardsRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double Value;
        const char* Text;
        std::uint32_t Shown;
        double Sent;
    } cases[] = {
        {0.0, "0.0", 0u, 0.0},
        {12.0, "12.0", 12u, 12.0},
        {12.75, "12.75", 12u, 12.75},
        {1e21, "1e+21", 4294967295u, 4294967295.0},
        {1e-7, "1e-07", 0u, 1e-7},
        {0.000125, "0.000125", 0u, 0.000125},
        {123456789012345.0, "123456789012345.0", 4294967295u, 4294967295.0},
        {1234567890123456.0, "1.234567890123456e+15", 4294967295u, 4294967295.0},
        {4294967295.0, "4294967295.0", 4294967295u, 4294967295.0},
        {4294967296.5, "4294967296.5", 4294967295u, 4294967295.0},
        {-3.5, "-3.5", 0u, 0.0},
        {inf, "0.0", 4294967295u, 4294967295.0},
        {-inf, "0.0", 0u, 0.0},
        {nan, "0.0", 0u, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(ShortestNumberText(c.Value), c.Text);
        EXPECT_EQ(ScoreAsLeaderboardInteger(c.Value), c.Shown);
        EXPECT_EQ(ScoreForLeaderboard(c.Value), c.Sent);
    }
}

// The text is built from fmt's shortest digits; these are the texts the game sent when
// it took its digits from std::to_chars, edges of the double range included.
TEST(ScoreNumbers, ShortestTextKeepsTheTextsOfEarlierReleases) {
    const struct {
        double Value;
        const char* Text;
    } cases[] = {
        {5e-324, "5e-324"},
        {5e-310, "5e-310"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {1e301, "1e+301"},
        {-0.0, "-0.0"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {999999999999999.0, "999999999999999.0"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {16777216.0, "16777216.0"},
        {100.0, "100.0"},
        {123456.789, "123456.789"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00012345678901234567, "0.00012345678901234567"},
        {1.5e-5, "1.5e-05"},
        {4.35e-5, "4.35e-05"},
        {9.5367431640625e-07, "9.5367431640625e-07"},
        {0.3, "0.3"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e23, "1e+23"},
        {8.41e21, "8.41e+21"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ShortestNumberText(c.Value), c.Text);
        EXPECT_EQ(std::strtod(c.Text, nullptr), c.Value);
    }
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
// Where the standard library has floating-point std::to_chars, its shortest digits and
// ours agree on many doubles: random bit patterns, every saved-best-like float, and the
// neighbours of powers of two and ten (where the round-trip interval is lopsided).
TEST(ScoreNumbers, ShortestDigitsAreThoseOfToChars) {
    const auto digitsOf = [](double v) {
        char buffer[64];
        const auto r =
            std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
        return std::string(buffer, r.ptr);
    };
    const auto ourDigits = [&](double v) {
        // Our text read back and written again in the same scientific form.
        return digitsOf(std::strtod(ShortestNumberText(v).c_str(), nullptr));
    };
    std::vector<double> values;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double d;
        std::memcpy(&d, &x, sizeof d);
        if (std::isfinite(d)) {
            values.push_back(d);
        }
        float f;
        const auto bits = static_cast<std::uint32_t>(x >> 32);
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) {
            values.push_back(static_cast<double>(f));
        }
    }
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
    }
    for (int e = -320; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
    }
    int mismatches = 0;
    for (const double v : values) {
        if (ourDigits(v) != digitsOf(v) && ++mismatches <= 5) {
            ADD_FAILURE() << digitsOf(v) << " written as " << ShortestNumberText(v);
        }
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

// A key that is absent leaves the field at its default, and so does null for Scores or UserName. A
// whole number written with a fraction is still an integer here: 4.0 reads as place 4. PlayerPlace
// is 64 bits wide, as 5000000000 shows, unlike the Place of a row.
TEST(RespScores, ReadsKeysInAnyLetterCaseAndKeepsDefaultsForMissingOnes) {
    struct Case {
        const char* Json;
        std::int64_t Place;
        std::vector<Score> Rows;
    };
    const Case cases[] = {
        {R"({"PlayerPlace":12,"Scores":[]})", 12, {}},
        {R"({"PlayerPlace":12})", 12, {}},
        {R"({})", 0, {}},
        {R"({"Scores":null,"Other":[1,2]})", 0, {}},
        {R"({"PlayerPlace":5000000000,"Scores":[{"Place":3,"UserName":"a","BestScore":4294967295,"IsPlayer":true}]})",
         5000000000,
         {{3, "a", 4294967295u, true}}},
        {R"({"playerplace":7,"scores":[{"place":1,"username":"b","bestscore":9,"isplayer":false}]})",
         7,
         {{1, "b", 9, false}}},
        {R"({"PLAYERPLACE":7,"sCoReS":[{"PLACE":2,"USERNAME":"c","BESTSCORE":1,"ISPLAYER":true}]})",
         7,
         {{2, "c", 1, true}}},
        {R"({"Scores":[{}, {"UserName":null}, {"Place":4.0,"Extra":"x"}]})",
         0,
         {{0, "", 0, false}, {0, "", 0, false}, {4, "", 0, false}}},
        {R"(  {"PlayerPlace" : 1 , "Scores" : [ ] }  )", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        const auto r = RespScores::Parse(c.Json);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->PlayerPlace, c.Place);
        // A wrong size must end the test here, because the loop indexes the parsed list by the
        // expected length.
        ASSERT_EQ(r->Scores.size(), c.Rows.size());
        for (std::size_t i = 0; i < c.Rows.size(); ++i) {
            EXPECT_EQ(r->Scores[i].Place, c.Rows[i].Place);
            EXPECT_EQ(r->Scores[i].UserName, c.Rows[i].UserName);
            EXPECT_EQ(r->Scores[i].BestScore, c.Rows[i].BestScore);
            EXPECT_EQ(r->Scores[i].IsPlayer, c.Rows[i].IsPlayer);
        }
    }
}

// Blank text and a bare null give an empty optional without throwing. An empty object is
// different: it parses to a record of defaults.
TEST(RespScores, EmptyOrNullIsNoAnswer) {
    for (const char* text : {"", " ", "\r\n\t", "null", "  null \n"}) {
        EXPECT_FALSE(RespScores::Parse(text).has_value()) << '"' << text << '"';
    }
}

// The numeric cases sit one step outside each range: 2147483648 and -2147483649 for a 32-bit
// Place, -1 and 4294967296 for an unsigned BestScore. Null is refused for PlayerPlace and for a
// whole row, and text after the closing brace spoils an otherwise good body.
TEST(RespScores, BrokenBodiesAndValuesThatDoNotFitThrow) {
    const char* cases[] = {
        "{",
        "not json",
        "[]",
        "5",
        R"("text")",
        R"({"PlayerPlace":"3"})",
        R"({"PlayerPlace":1.5})",
        R"({"PlayerPlace":null})",
        R"({"PlayerPlace":1e30})",
        R"({"Scores":{}})",
        R"({"Scores":[1]})",
        R"({"Scores":[null]})",
        R"({"Scores":[{"Place":2147483648}]})",
        R"({"Scores":[{"Place":-2147483649}]})",
        R"({"Scores":[{"BestScore":-1}]})",
        R"({"Scores":[{"BestScore":4294967296}]})",
        R"({"Scores":[{"IsPlayer":1}]})",
        R"({"Scores":[{"UserName":5}]})",
        R"({"PlayerPlace":1,"Scores":[]} trailing)",
    };
    for (const char* text : cases) {
        EXPECT_ANY_THROW(RespScores::Parse(text)) << text;
    }
}

TEST(RespScores, WritesTheFormItReads) {
    RespScores r;
    r.PlayerPlace = 11;
    r.Scores = {{10, "a\"b", 20, false}, {11, "me", 13, true}};
    const std::string text = r.ToJson();
    EXPECT_EQ(
        text,
        R"({"PlayerPlace":11,"Scores":[{"Place":10,"UserName":"a\"b","BestScore":20,"IsPlayer":false},)"
        R"({"Place":11,"UserName":"me","BestScore":13,"IsPlayer":true}]})");
    // Reading the text back shows that the escaped quote in the name returns as one plain
    // character.
    const auto back = RespScores::Parse(text);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->Scores.size(), 2u);
    EXPECT_EQ(back->Scores[0].UserName, "a\"b");
    EXPECT_TRUE(back->Scores[1].IsPlayer);
}

}  // namespace
