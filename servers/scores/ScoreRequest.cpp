#include "ScoreRequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "scores/PlayerName.h"

namespace scores_server {

namespace {

using Json = nlohmann::json;

}  // namespace

bool IsGuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::string CleanName(const std::string& utf8) {
    return KeptPlayerName(utf8);
}

UserHash HashUserId(const std::string& guidText) {
    // Fetched once: naming the digest on every call costs a look-up in OpenSSL's tables.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    char lower[64];
    const std::size_t n = std::min(guidText.size(), sizeof lower);
    for (std::size_t i = 0; i < n; ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(guidText[i])));
    }
    std::string longer;  // identities are 36 characters; anything longer is hashed whole
    const char* text = lower;
    if (guidText.size() > sizeof lower) {
        longer = guidText;
        for (char& c : longer) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        text = longer.data();
    }
    UserHash hash{};
    unsigned int len = 0;
    EVP_Digest(text, guidText.size(), hash.data(), &len, sha256 != nullptr ? sha256 : EVP_sha256(),
               nullptr);
    return hash;
}

namespace {

// One value of the body's top level, as far as the checks need it.
struct TopValue {
    enum class Kind { Missing, String, Integer, Unsigned, Float, Other };
    Kind Type = Kind::Missing;
    std::string Text;
    std::int64_t Integer = 0;
    std::uint64_t Unsigned = 0;
    double Float = 0.0;

    bool IsNumber() const {
        return Type == Kind::Integer || Type == Kind::Unsigned || Type == Kind::Float;
    }
    double AsDouble() const {
        return Type == Kind::Float      ? Float
               : Type == Kind::Unsigned ? static_cast<double>(Unsigned)
                                        : static_cast<double>(Integer);
    }
};

// Reads the body in one pass without building a document: only the four fields of the
// top-level object are kept (the last of a repeated key wins, as in a parsed document);
// nested values are skipped.
class SubmissionReader : public Json::json_sax_t {
public:
    TopValue UserId, UserName, BestScore, Page;
    bool RootIsObject = false;

    bool null() override { return Scalar().Type = TopValue::Kind::Other, true; }
    bool boolean(bool) override { return Scalar().Type = TopValue::Kind::Other, true; }
    bool number_integer(number_integer_t v) override {
        TopValue& t = Scalar();
        t.Type = TopValue::Kind::Integer;
        t.Integer = v;
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        TopValue& t = Scalar();
        t.Type = TopValue::Kind::Unsigned;
        t.Unsigned = v;
        return true;
    }
    bool number_float(number_float_t v, const string_t&) override {
        TopValue& t = Scalar();
        t.Type = TopValue::Kind::Float;
        t.Float = v;
        return true;
    }
    bool string(string_t& v) override {
        TopValue& t = Scalar();
        t.Type = TopValue::Kind::String;
        t.Text = std::move(v);
        return true;
    }
    bool binary(binary_t&) override { return Scalar().Type = TopValue::Kind::Other, true; }
    bool start_object(std::size_t) override { return Open(true); }
    bool end_object() override { return --_depth, true; }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_array() override { return --_depth, true; }
    bool key(string_t& k) override {
        if (_depth == 1) {
            _current = k == "UserId"      ? &UserId
                       : k == "UserName"  ? &UserName
                       : k == "BestScore" ? &BestScore
                       : k == "Page"      ? &Page
                                          : nullptr;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Where a value at the current depth goes: a field of the root, or nowhere.
    TopValue& Scalar() { return _depth == 1 && _current != nullptr ? *_current : _ignored; }
    bool Open(bool object) {
        if (_depth == 0) {
            RootIsObject = object;
        } else {
            Scalar().Type = TopValue::Kind::Other;
        }
        ++_depth;
        return true;
    }

    int _depth = 0;
    TopValue* _current = nullptr;
    TopValue _ignored;
};

}  // namespace

ParsedSubmission ParseSubmission(const std::string& body) {
    ParsedSubmission out;
    SubmissionReader reader;
    if (!Json::sax_parse(body, &reader)) {
        out.Error = "body is not JSON";
        return out;
    }
    if (!reader.RootIsObject) {
        out.Error = "body is not a JSON object";
        return out;
    }
    const TopValue& userId = reader.UserId;
    const TopValue& userName = reader.UserName;
    const TopValue& bestScore = reader.BestScore;
    const TopValue& page = reader.Page;
    if (userId.Type != TopValue::Kind::String) {
        out.Error = "UserId must be a string";
        return out;
    }
    if (!IsGuidText(userId.Text)) {
        out.Error = "UserId must be a GUID text of 36 characters";
        return out;
    }
    if (userName.Type != TopValue::Kind::String) {
        out.Error = "UserName must be a string";
        return out;
    }
    if (!bestScore.IsNumber()) {
        out.Error = "BestScore must be a number";
        return out;
    }
    const double best = bestScore.AsDouble();
    if (!std::isfinite(best) || best < 0.0 || best > 4294967295.0) {
        out.Error = "BestScore must be a finite number from 0 to 4294967295";
        return out;
    }
    if (page.Type != TopValue::Kind::Integer && page.Type != TopValue::Kind::Unsigned) {
        out.Error = "Page must be an integer";
        return out;
    }
    if (page.Type == TopValue::Kind::Integer && page.Integer < 0) {
        out.Error = "Page must not be negative";
        return out;
    }
    const std::uint64_t pageNumber = page.Type == TopValue::Kind::Unsigned
                                         ? page.Unsigned
                                         : static_cast<std::uint64_t>(page.Integer);
    if (pageNumber > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        out.Error = "Page is too large";
        return out;
    }
    Submission s;
    s.User = HashUserId(userId.Text);
    s.Name = CleanName(userName.Text);
    s.BestScore = best + 0.0;  // -0 becomes 0
    s.Page = static_cast<std::int32_t>(pageNumber);
    out.Value = std::move(s);
    return out;
}

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + n >= s.size()) {  // cut short
            return false;
        }
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) {
            return false;
        }
        for (std::size_t k = 2; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF) {
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

template <class T>
void AppendNumber(std::string& out, T value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    if (!IsValidUtf8(text)) {
        // Rare (names are checked on the way in): the library's own replacement rules.
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the characters not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

std::string AnswerJson(const SubmitResult& result) {
    std::string out;
    out.reserve(40 + result.Rows.size() * 80);
    out += "{\"PlayerPlace\":";
    AppendNumber(out, result.PlayerPlace);
    out += ",\"Scores\":[";
    for (std::size_t i = 0; i < result.Rows.size(); ++i) {
        const PageRow& row = result.Rows[i];
        out += i == 0 ? "{\"Place\":" : ",{\"Place\":";
        AppendNumber(out, static_cast<std::int32_t>(row.Place));
        out += ",\"UserName\":";
        AppendJsonString(out, row.Name);
        out += ",\"BestScore\":";
        AppendNumber(out, static_cast<std::uint32_t>(row.Best));  // rounded down; best <= 2^32-1
        out += row.IsPlayer ? ",\"IsPlayer\":true}" : ",\"IsPlayer\":false}";
    }
    out += "]}";
    return out;
}

std::string ToHex(const UserHash& hash) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(hash.size() * 2);
    for (std::uint8_t b : hash) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace scores_server

namespace scores_server {

const char* Describe(WriteState state) {
    switch (state) {
        case WriteState::Ok:
            return "ok";
        case WriteState::DiskFull:
            return "disk full";
        case WriteState::FileLost:
            return "database file deleted or replaced";
    }
    return "unknown";
}

}  // namespace scores_server
