#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ScoreRequest.h"
#include "scores/ScoreRecords.h"

using namespace scores_server;

namespace {

// A GUID here is 36 characters, hex digits of either case in groups of 8, 4, 4, 4 and 12 with
// hyphens between. Two of the bad texts have the right length and fail on form alone: one has
// braces in place of digits, the other has its hyphens moved.
TEST(ScoreRequest, GuidTexts) {
    EXPECT_TRUE(IsGuidText("0aa00000-0000-4000-8000-000000000001"));
    EXPECT_TRUE(IsGuidText("0AA0BCDE-F000-4000-8000-00000000000F"));
    for (const char* bad :
         {"", "0aa00000-0000-4000-8000-00000000001", "0aa00000-0000-4000-8000-0000000000011",
          "0aa00000_0000-4000-8000-000000000001", "0aa0000g-0000-4000-8000-000000000001",
          "{aa00000-0000-4000-8000-00000000001}", "0aa000000000-4000-8000-000000000001-"}) {
        EXPECT_FALSE(IsGuidText(bad)) << bad;
    }
}

// Letters are folded before hashing, so one player cannot appear twice through a change of case.
// The fixed digest guards the hash itself: a different one would make every returning player a new
// one.
TEST(ScoreRequest, IdentityHashIgnoresLetterCase) {
    EXPECT_EQ(HashUserId("0aa0bcde-f000-4000-8000-00000000000f"),
              HashUserId("0AA0BCDE-F000-4000-8000-00000000000F"));
    EXPECT_NE(HashUserId("0aa0bcde-f000-4000-8000-00000000000f"),
              HashUserId("0aa0bcde-f000-4000-8000-00000000000e"));
    EXPECT_EQ(ToHex(HashUserId("00000000-0000-4000-8000-000000000000")),
              "db8055e0e0307d5a016bec4dc338d69875eb0fb7e614a8b125b08fb082095d98");
}

TEST(ScoreRequest, AValidBodyBecomesASubmission) {
    const auto parsed = ParseSubmission(
        R"({"UserId":"0aa00000-0000-4000-8000-000000000001","UserName":"a\u0007b","BestScore":-0.0,"Page":3,"Extra":1})");
    ASSERT_TRUE(parsed.Value.has_value()) << parsed.Error;
    EXPECT_EQ(parsed.Value->Name, "ab");
    EXPECT_EQ(parsed.Value->Page, 3);
    EXPECT_EQ(parsed.Value->BestScore, 0.0);
    // Needed besides the comparison above, because -0.0 == 0.0 is true.
    EXPECT_FALSE(std::signbit(parsed.Value->BestScore));
    EXPECT_EQ(parsed.Value->User, HashUserId("0aa00000-0000-4000-8000-000000000001"));
}

// What a body becomes: the error text, or (with an empty error) the page and name of
// the submission.
struct BodyCase {
    // When this is not empty, the fields below are not looked at.
    const char* Error;
    std::int32_t Page = 0;
    const char* Name = "";
    double Best = 0.0;
};

TEST(ScoreRequest, BodiesAndTheirChecks) {
    const std::string id = R"("UserId":"0aa00000-0000-4000-8000-000000000001")";
    const auto b = [&](const std::string& rest) { return "{" + id + rest + "}"; };
    const std::vector<std::pair<std::string, BodyCase>> cases = {
        {b(R"(,"UserName":"n","BestScore":5,"Page":2)"), {"", 2, "n", 5.0}},
        {b(R"(,"UserName":"n","BestScore":5.5,"Page":0)"), {"", 0, "n", 5.5}},
        // Invisible characters that hide or reorder other rows are not kept.
        {b(R"(,"UserName":"\u202Eevil\u200B\u2066x\ufeff","BestScore":1,"Page":0)"),
         {"", 0, "evilx", 1.0}},
        {b(",\"UserName\":\"a\xE2\x80\x8B\xE2\x80\xAE"
           "b\",\"BestScore\":1,\"Page\":0"),
         {"", 0, "ab", 1.0}},
        {b(R"(,"UserName":"n","BestScore":4294967295,"Page":2147483647)"),
         {"", 2147483647, "n", 4294967295.0}},
        // The last of a repeated key counts, as in a parsed document.
        {b(R"(,"UserName":"a","UserName":"b","BestScore":1,"Page":1,"Page":3)"), {"", 3, "b", 1.0}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":1,"Page":-1)"), {"Page must not be negative"}},
        // Fields of nested objects are not the request's.
        {b(R"(,"UserName":"n","BestScore":1,"Page":1,"x":{"Page":"no","UserId":1})"),
         {"", 1, "n", 1.0}},
        {b(R"(,"UserName":{"a":"b"},"BestScore":1,"Page":0)"), {"UserName must be a string"}},
        {b(R"(,"UserName":["n"],"BestScore":1,"Page":0)"), {"UserName must be a string"}},
        {b(R"(,"UserName":null,"BestScore":1,"Page":0)"), {"UserName must be a string"}},
        {b(R"(,"BestScore":1,"Page":0)"), {"UserName must be a string"}},
        {b(R"(,"UserName":"n","BestScore":"1","Page":0)"), {"BestScore must be a number"}},
        {b(R"(,"UserName":"n","BestScore":true,"Page":0)"), {"BestScore must be a number"}},
        {b(R"(,"UserName":"n","BestScore":-1,"Page":0)"),
         {"BestScore must be a finite number from 0 to 4294967295"}},
        {b(R"(,"UserName":"n","BestScore":4294967296,"Page":0)"),
         {"BestScore must be a finite number from 0 to 4294967295"}},
        {b(R"(,"UserName":"n","BestScore":1e400,"Page":0)"), {"body is not JSON"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":1.0)"), {"Page must be an integer"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":"1")"), {"Page must be an integer"}},
        {b(R"(,"UserName":"n","BestScore":1)"), {"Page must be an integer"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":2147483648)"), {"Page is too large"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":18446744073709551615)"), {"Page is too large"}},
        {R"({"UserId":"0aa00000-0000-4000-8000-00000000000","UserName":"n","BestScore":1,"Page":0})",
         {"UserId must be a GUID text of 36 characters"}},
        {R"({"UserId":7,"UserName":"n","BestScore":1,"Page":0})", {"UserId must be a string"}},
        {R"({"userid":"0aa00000-0000-4000-8000-000000000001","UserName":"n","BestScore":1,"Page":0})",
         {"UserId must be a string"}},
        {R"([{"UserId":"0aa00000-0000-4000-8000-000000000001"}])", {"body is not a JSON object"}},
        {R"("text")", {"body is not a JSON object"}},
        {"", {"body is not JSON"}},
        {"{", {"body is not JSON"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":0} )"), {"body is not JSON"}},
        {b(R"(,"UserName":"n","BestScore":1,"Page":0}{)"), {"body is not JSON"}},
        {b(",\"UserName\":\"\xC3\",\"BestScore\":1,\"Page\":0"), {"body is not JSON"}},
    };
    for (const auto& [body, want] : cases) {
        const ParsedSubmission parsed = ParseSubmission(body);
        EXPECT_EQ(parsed.Error, want.Error) << body;
        if (std::string(want.Error).empty()) {
            ASSERT_TRUE(parsed.Value.has_value()) << body;
            EXPECT_EQ(parsed.Value->Page, want.Page) << body;
            EXPECT_EQ(parsed.Value->Name, want.Name) << body;
            EXPECT_EQ(parsed.Value->BestScore, want.Best) << body;
        } else {
            EXPECT_FALSE(parsed.Value.has_value()) << body;
        }
    }
}

// Both writers must treat escapes and broken UTF-8 alike, so the expected text is built by the
// record class and not typed in by hand.
TEST(ScoreRequest, AnswersAreTheTextOfTheLeaderboardRecords) {
    // Names as they come from storage, odd ones included: quotes, escapes, every
    // control character, non-ASCII text, and bytes that are not UTF-8.
    std::string controls;
    // Starts at 1, so NUL is left out; DEL is added after the loop because it lies outside this
    // range.
    for (int c = 1; c < 0x20; ++c) {
        controls.push_back(static_cast<char>(c));
    }
    controls += "\x7F";
    // The broken names cover different kinds of bad UTF-8: a lone lead byte, a surrogate, an
    // overlong form, a code point above U+10FFFF, a sequence cut short, and bytes that never occur
    // in UTF-8.
    const std::vector<std::string> names = {"",
                                            "plain",
                                            "a \"quoted\" \\ name",
                                            controls,
                                            "Привет, мир",
                                            "日本語",
                                            "emoji \xF0\x9F\x98\x80",
                                            "bad \xC3 end",
                                            "\xED\xA0\x80 surrogate",
                                            "\xC0\xAF overlong",
                                            "\xF4\x90\x80\x80 high",
                                            "cut \xE2\x82",
                                            "\xFF\xFE"};
    // Runs with 0, 4, 8 and 12 rows, so the empty list is covered too.
    for (std::size_t rows = 0; rows <= names.size(); rows += 4) {
        SubmitResult result;
        // With four rows this is 4000000028, past 32 bits, so the place has to be written as a
        // 64-bit number.
        result.PlayerPlace = static_cast<std::int64_t>(rows) * 1000000007LL;
        for (std::size_t i = 0; i < rows && i < names.size(); ++i) {
            result.Rows.push_back({static_cast<std::int64_t>(i) + 2147483000, names[i],
                                   i * 999999.75 + (i == 3 ? 4294967295.0 : 0.0), i == 1});
        }
        // Acts only in the round of 12 and adds the thirteenth name, which the step of four would
        // otherwise miss.
        for (std::size_t i = rows; i < names.size() && rows == 12; ++i) {
            result.Rows.push_back({static_cast<std::int64_t>(i), names[i], 1.0, false});
        }
        MorvaneScores::RespScores record;
        record.PlayerPlace = result.PlayerPlace;
        for (const PageRow& row : result.Rows) {
            record.Scores.push_back({static_cast<std::int32_t>(row.Place), row.Name,
                                     static_cast<std::uint32_t>(row.Best), row.IsPlayer});
        }
        EXPECT_EQ(AnswerJson(result), record.ToJson()) << rows << " rows";
    }
}

}  // namespace

// Bodies of the shape the game sends are read without the JSON library; whatever the
// shape, the result is the library reader's, to the bit.
TEST(ScoreRequest, TheCommonShapeIsReadAsTheLibraryReadsIt) {
    const std::string id = "0aa00000-0000-4000-8000-000000000001";
    const std::vector<std::string> bodies = {
        R"({"UserId":")" + id + R"(","UserName":"player 7","BestScore":1234.0,"Page":0})",
        R"({"BestScore":99,"Page":12,"UserId":")" + id + R"(","UserName":"sorted keys"})",
        R"( { "UserId" : ")" + id +
            "\" ,\n\t\"UserName\":\"spaced\",\r\"BestScore\": 0.1 ,\"Page\":3 } ",
        R"({"UserId":")" + id + R"(","UserName":"","BestScore":0,"Page":2147483647})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":4294967295.0,"Page":2147483648})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":4294967295.5,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":9999999999999999999,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":99999999999999999999,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":0.30000000000000004,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":2.5e3,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":-0.0,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":01,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1.,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":1.5})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":-0})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":1,"Page":2})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":1,"More":0})",
        R"({"UserId":")" + id + R"(","UserName":"a\"b","BestScore":1,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"tab	in","BestScore":1,"Page":1})",
        R"({"UserId":")" + id +
            R"(","UserName":"caf)"
            "\xC3\xA9"
            R"(","BestScore":1,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":1}x)",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,"Page":1)",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":1,,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x" "BestScore":1,"Page":1})",
        R"({"UserId":")" + id + R"(","UserName":"x","BestScore":"1","Page":1})",
        R"({"UserId":"not a guid","UserName":"x","BestScore":1,"Page":1})",
        R"({"UserId":7,"UserName":"x","BestScore":1,"Page":1})",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        const ParsedSubmission fast = ParseSubmission(body);
        const ParsedSubmission general = ParseSubmissionGeneral(body);
        EXPECT_EQ(fast.Error, general.Error);
        ASSERT_EQ(fast.Value.has_value(), general.Value.has_value());
        if (fast.Value) {
            EXPECT_EQ(fast.Value->User, general.Value->User);
            EXPECT_EQ(fast.Value->Name, general.Value->Name);
            EXPECT_EQ(
                std::memcmp(&fast.Value->BestScore, &general.Value->BestScore, sizeof(double)), 0)
                << fast.Value->BestScore << " vs " << general.Value->BestScore;
            EXPECT_EQ(fast.Value->Page, general.Value->Page);
        }
    }
    // The first ones are the common shape, and valid.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(ParseSubmission(bodies[i]).Value.has_value()) << bodies[i];
    }
}
