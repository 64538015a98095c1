#include <gtest/gtest.h>

#include <cmath>

#include "ScoreRequest.h"

using namespace scores_server;

namespace {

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
    EXPECT_FALSE(std::signbit(parsed.Value->BestScore));
    EXPECT_EQ(parsed.Value->User, HashUserId("0aa00000-0000-4000-8000-000000000001"));
}

}  // namespace
