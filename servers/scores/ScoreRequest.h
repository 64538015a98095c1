#pragma once

// Checking a POST /score body. Everything from outside is checked here before it
// reaches storage; names are kept as text, never interpreted.

#include <optional>
#include <string>
#include <string_view>

#include "scores/PlayerName.h"

#include "ScoreStorage.h"

namespace scores_server {

constexpr std::size_t kMaxBodyBytes = 4096;
constexpr std::size_t kMaxNameCharacters = MaxPlayerNameCharacters;

struct ParsedSubmission {
    std::optional<Submission> Value;
    std::string Error;  // what is wrong, when Value is empty
};

ParsedSubmission ParseSubmission(const std::string& body);
// The same checks with every body read by the JSON library's reader (ParseSubmission
// reads the common shape of a body itself and hands the library the rest): the same
// result for any body.
ParsedSubmission ParseSubmissionGeneral(const std::string& body);

// The name as the board keeps it (KeptPlayerName): no control or invisible
// characters, at most 32 code points.
std::string CleanName(const std::string& utf8);

// 8-4-4-4-12 hexadecimal digits; either letter case.
bool IsGuidText(const std::string& text);

// SHA-256 of any bytes (the id of a verified game is made from its replay's).
UserHash Sha256(std::string_view bytes);

// SHA-256 of the identity's lower-case text: the only form in which it is kept.
UserHash HashUserId(const std::string& guidText);

// The answer's JSON (a RespScores page), written straight from the result: the same
// text as MorvaneScores::RespScores::ToJson of the same rows, without building a
// document first.
std::string AnswerJson(const SubmitResult& result);

// `text` as a JSON string literal, as nlohmann-json writes it (no ASCII escaping,
// invalid UTF-8 replaced by U+FFFD), appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace scores_server
