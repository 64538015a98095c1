#pragma once

// Checking a POST /score body. Everything from outside is checked here before it
// reaches storage; names are kept as text, never interpreted.

#include <optional>
#include <string>

#include "ScoreStorage.h"

namespace scores_server {

constexpr std::size_t kMaxBodyBytes = 4096;
constexpr std::size_t kMaxNameCharacters = 32;

struct ParsedSubmission {
    std::optional<Submission> Value;
    std::string Error;  // what is wrong, when Value is empty
};

ParsedSubmission ParseSubmission(const std::string& body);

// Removes control characters (C0, DEL, C1) and keeps at most 32 characters (code
// points). `utf8` must be valid UTF-8.
std::string CleanName(const std::string& utf8);

// 8-4-4-4-12 hexadecimal digits; either letter case.
bool IsGuidText(const std::string& text);

// SHA-256 of the identity's lower-case text: the only form in which it is kept.
UserHash HashUserId(const std::string& guidText);

}  // namespace scores_server
