#pragma once

// The leaderboard's JSON bodies. The game posts a ReqSend and gets back one page of
// the leaderboard as a RespScores; the score server speaks the same records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MorvaneScores {

// Request body. The JSON form is fixed: one object without whitespace, these keys in
// this order, BestScore as the shortest decimal text that reads back as the same
// double (with ".0" when it would look like an integer), Page as an integer.
struct ReqSend {
    std::string UserId;    // the player's identity (a GUID text, a credential)
    std::string UserName;  // the name shown on the leaderboard; may be empty
    double BestScore = 0.0;
    std::int32_t Page = 0;  // 0 is the first page

    std::string ToJson() const;
};

// One row of a page.
struct Score {
    std::int32_t Place = 0;  // counted from 0
    std::string UserName;    // a missing or null name reads as empty
    std::uint32_t BestScore = 0;
    bool IsPlayer = false;  // the requesting player's own row
};

// Response body: the requested page and the requester's place.
struct RespScores {
    std::int64_t PlayerPlace = 0;  // counted from 0
    std::vector<Score> Scores;     // in display order

    // Keys matched without regard to letter case, unknown keys ignored, missing keys
    // keep the defaults above. Nothing for an empty body or the literal null; throws
    // (a std::exception) for a body that is not JSON or a value that does not fit.
    static std::optional<RespScores> Parse(const std::string& text);
    std::string ToJson() const;
};

// The shortest decimal text that reads back as the same double (the digits of
// std::to_chars), with
// ".0" appended when it has neither a point nor an exponent; "0.0" for a value JSON
// cannot hold (infinity, NaN).
std::string ShortestNumberText(double value);

// A score in the leaderboard's range, the unsigned 32 bits of Score.BestScore: below 0
// and NaN give 0, above 4294967295 gives 4294967295. As an integer (rounded down) for
// showing it, as a double for sending it.
std::uint32_t ScoreAsLeaderboardInteger(double score);
double ScoreForLeaderboard(double score);

}  // namespace MorvaneScores
