#include "scores/ScoreRecords.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace MorvaneScores {

namespace {

using Json = nlohmann::ordered_json;  // keeps the key order it was given

// Only the letters of key are folded, so lowerName must be given in lower case. Comparing lengths
// first keeps a mere prefix from matching and the index inside key. The cast is needed because
// std::tolower is undefined for negative char values.
bool KeyIs(const std::string& key, const char* lowerName) {
    const std::size_t n = std::char_traits<char>::length(lowerName);
    if (key.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(key[i])) != lowerName[i]) {
            return false;
        }
    }
    return true;
}

// A JSON number as an integer of type T: integers in range, and floating-point
// numbers with no fraction in range; anything else does not fit.
template <class T>
T ToInteger(const Json& value, const char* what) {
    using Limits = std::numeric_limits<T>;
    // This test has to come first: is_number_integer is true for unsigned numbers as well, and
    // reading one above the signed 64-bit range as std::int64_t would change its value. A number
    // too large for T falls through to the throw at the end.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(Limits::max())) {
            return static_cast<T>(v);
        }
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The sign is tested before the cast to unsigned, which would turn -1 into a huge number
        // and refuse it even where T can hold it.
        if (v >= static_cast<std::int64_t>(Limits::min()) &&
            (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(Limits::max()))) {
            return static_cast<T>(v);
        }
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // The bounds are powers of two (or zero), so they are exact as doubles.
        const double lo = static_cast<double>(Limits::min());
        // One past the largest T: 2^31 for std::int32_t. For std::int64_t the maximum itself has
        // no exact double and would round up to 2^63, so the bound is kept exclusive. With this,
        // 12.0 reads as 12, while 12.5 is refused by the trunc test.
        const double hiExclusive = std::ldexp(1.0, Limits::digits);
        if (std::isfinite(v) && v == std::trunc(v) && v >= lo && v < hiExclusive) {
            return static_cast<T>(v);
        }
    }
    throw std::runtime_error(std::string(what) + " is not a fitting integer");
}

Score ParseScore(const Json& row) {
    if (!row.is_object()) {
        throw std::runtime_error("a score row is not an object");
    }
    Score s;
    // Keys that differ only in letter case, such as "Place" and "place", are both visited in the
    // order of the text, and the later value stays.
    for (auto it = row.begin(); it != row.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        if (KeyIs(key, "place")) {
            s.Place = ToInteger<std::int32_t>(value, "Place");
        } else if (KeyIs(key, "username")) {
            if (value.is_null()) {
                s.UserName.clear();
            } else if (value.is_string()) {
                s.UserName = value.get<std::string>();
            } else {
                throw std::runtime_error("UserName is not a string");
            }
        } else if (KeyIs(key, "bestscore")) {
            s.BestScore = ToInteger<std::uint32_t>(value, "BestScore");
        } else if (KeyIs(key, "isplayer")) {
            if (!value.is_boolean()) {
                throw std::runtime_error("IsPlayer is not a boolean");
            }
            s.IsPlayer = value.get<bool>();
        }
    }
    return s;
}

}  // namespace

std::string ReqSend::ToJson() const {
    // Text that is not valid UTF-8 is sent with replacement characters rather than
    // failing the request.
    const auto text = [](const std::string& s) {
        // Dumping the text as a JSON value adds the quotes and escapes, so a quote or backslash in
        // a name cannot end the string early in the joined object.
        return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    return "{\"UserId\":" + text(UserId) + ",\"UserName\":" + text(UserName) +
           ",\"BestScore\":" + ShortestNumberText(BestScore) + ",\"Page\":" + std::to_string(Page) +
           "}";
}

std::string ShortestNumberText(double value) {
    if (!std::isfinite(value)) {
        return "0.0";  // JSON has no infinities or NaN
    }
    // The shortest digits that read back as the same double (fmt's default form, the
    // same digits as std::to_chars, which not every standard library has for doubles) ...
    const std::string shortest = fmt::format("{}", value);
    std::string_view text(shortest);
    std::string out;
    if (!text.empty() && text[0] == '-') {
        out = "-";
        text.remove_prefix(1);
    }
    // ... as significant digits and the decimal exponent of the first one, whether fmt
    // wrote them plain ("0.000125", "12") or with an exponent ("1e+21") ...
    const std::size_t e = std::min(text.find('e'), text.size());
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = static_cast<int>(point) - 1;
    if (e < text.size()) {
        exponent += std::stoi(std::string(text.substr(e + 1)));
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits = "0";
        exponent = 0;
    } else {
        exponent -= static_cast<int>(first);
        digits.erase(0, first);
        digits.erase(digits.find_last_not_of('0') + 1);
    }
    // ... laid out as the JSON writers do: plain decimals while the point stands within
    // 15 places of the first digit (or 3 zeros after it), else an exponent of at least
    // two digits. A plain whole number gets ".0".
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // digits before the point
    if (k <= n && n <= 15) {
        out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    } else if (0 < n && n <= 15) {
        out += digits.substr(0, static_cast<std::size_t>(n)) + "." +
               digits.substr(static_cast<std::size_t>(n));
    } else if (-4 < n && n <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        const int x = n - 1;
        const std::string magnitude = std::to_string(x < 0 ? -x : x);
        out += digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" +
               (x < 0 ? "-" : "+") + (magnitude.size() < 2 ? "0" : "") + magnitude;
    }
    return out;
}

std::uint32_t ScoreAsLeaderboardInteger(double score) {
    // NaN fails both tests and reads as 0.
    if (!(score > 0.0)) {
        return 0;
    }
    constexpr double Largest = std::numeric_limits<std::uint32_t>::max();
    // The limit is tested before the cast, because converting a double outside the integer's range
    // is undefined. Inside it the fraction is cut off: 99.9 gives 99.
    return score >= Largest ? std::numeric_limits<std::uint32_t>::max()
                            : static_cast<std::uint32_t>(score);
}

double ScoreForLeaderboard(double score) {
    // Written as a negated test so that NaN, which fails every comparison, gives 0 too. Unlike the
    // integer form this keeps the fraction: 99.9 stays 99.9.
    if (!(score > 0.0)) {
        return 0.0;
    }
    return std::min(score, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

std::optional<RespScores> RespScores::Parse(const std::string& text) {
    // Blank text has to be caught before Json::parse, which throws on it; an empty string counts
    // as blank.
    const bool blank = std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    if (blank) {
        return std::nullopt;
    }
    const Json root = Json::parse(text);
    if (root.is_null()) {
        return std::nullopt;
    }
    if (!root.is_object()) {
        throw std::runtime_error("the answer is not an object");
    }
    RespScores r;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        if (KeyIs(key, "playerplace")) {
            r.PlayerPlace = ToInteger<std::int64_t>(value, "PlayerPlace");
        } else if (KeyIs(key, "scores")) {
            // Starting from an empty list makes a second spelling of the key replace the earlier
            // rows instead of adding to them; a null leaves the list empty.
            r.Scores.clear();
            if (value.is_null()) {
                continue;
            }
            if (!value.is_array()) {
                throw std::runtime_error("Scores is not an array");
            }
            r.Scores.reserve(value.size());
            for (const Json& row : value) {
                r.Scores.push_back(ParseScore(row));
            }
        }
    }
    return r;
}

std::string RespScores::ToJson() const {
    // Made as an array explicitly, so that a page without rows is written as [] and not as null.
    Json rows = Json::array();
    for (const Score& s : Scores) {
        Json row;
        row["Place"] = s.Place;
        row["UserName"] = s.UserName;
        row["BestScore"] = s.BestScore;
        row["IsPlayer"] = s.IsPlayer;
        rows.push_back(std::move(row));
    }
    Json j;
    j["PlayerPlace"] = PlayerPlace;
    j["Scores"] = std::move(rows);
    // With the default error handling, dump would throw on a name that is not valid UTF-8; here
    // the bad bytes are replaced.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace MorvaneScores
