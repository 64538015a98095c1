/*
 * Pins the text and number forms of the score records, with exact strings on one side and parsed
 * values on the other. Requests are checked one way, from a filled ReqSend to JSON, while answers
 * go both ways, through RespScores::Parse and ToJson. Parse has three outcomes that are kept apart
 * here: a value, an empty optional for a body that says nothing, and an exception for a body that
 * is wrong. No test shares state with another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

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
