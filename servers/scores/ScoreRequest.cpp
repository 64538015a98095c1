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

// Accepts hex digits of either case in groups of 8-4-4-4-12, without braces. The version digits
// inside the GUID are not looked at.
bool IsGuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: isxdigit is undefined for the negative values a plain char can have.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::string CleanName(const std::string& utf8) {
    return KeptPlayerName(utf8);
}

UserHash Sha256(std::string_view bytes) {
    UserHash out{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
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
    // One digest context per thread, used again for every request (EVP_Digest makes and
    // frees one each call).
    struct Context {
        EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(Ctx); }
    };
    thread_local Context context;
    const EVP_MD* md = sha256 != nullptr ? sha256 : EVP_sha256();
    if (context.Ctx == nullptr || EVP_DigestInit_ex2(context.Ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(context.Ctx, text, guidText.size()) != 1 ||
        EVP_DigestFinal_ex(context.Ctx, hash.data(), &len) != 1) {
        EVP_Digest(text, guidText.size(), hash.data(), &len, md, nullptr);
    }
    return hash;
}

namespace {

// One value of the body's top level, as far as the checks need it.
struct TopValue {
    // Missing means the key never came; Other is null, a boolean or a nested value. Both fail the
    // checks in ParseSubmission.
    enum class Kind { Missing, String, Integer, Unsigned, Float, Other };
    // Says which of the members below counts. A repeated key can leave an old value in another
    // one: after "Page":1,"Page":"x" Integer or Unsigned still has the 1.
    Kind Type = Kind::Missing;
    std::string Text;
    std::int64_t Integer = 0;
    std::uint64_t Unsigned = 0;
    double Float = 0.0;

    bool IsNumber() const {
        return Type == Kind::Integer || Type == Kind::Unsigned || Type == Kind::Float;
    }
    // Call only after IsNumber: other kinds would yield whatever Integer holds. Rounding of
    // integers above 2^53 does no harm, as the score limit is far lower.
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
    // Stays false for a bare value such as 5, which is valid JSON but opens nothing.
    bool RootIsObject = false;

    // The comma expression stores the kind and returns true, which tells the parser to go on.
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
        // Keys of nested objects are passed over, so {"X":{"Page":3}} doesn't set Page. An unknown
        // key clears _current, and its value goes to _ignored.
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
        // False makes sax_parse return false instead of throwing.
        return false;
    }

private:
    // Where a value at the current depth goes: a field of the root, or nowhere.
    TopValue& Scalar() { return _depth == 1 && _current != nullptr ? *_current : _ignored; }
    bool Open(bool object) {
        if (_depth == 0) {
            RootIsObject = object;
        } else {
            // Must run before _depth grows, since Scalar looks for the field at the depth outside
            // the new value. {"Page":[1]} thus marks Page as Other, and the 1 inside is ignored.
            Scalar().Type = TopValue::Kind::Other;
        }
        ++_depth;
        return true;
    }

    int _depth = 0;
    TopValue* _current = nullptr;
    TopValue _ignored;
};

// The checks of the four fields, however they were read.
ParsedSubmission CheckSubmission(const TopValue& userId, const TopValue& userName,
                                 const TopValue& bestScore, const TopValue& page);

// The body as the game and the tools send it, read without the JSON library: one flat
// object of the four fields (in any order, each once), strings of printable ASCII
// without escapes, a page of digits and a best of digits with or without a fraction,
// spaces between. The fields as the library's reader would give them; false for
// anything else (which the library's reader then reads, accepts or refuses).
class CommonShape {
public:
    explicit CommonShape(std::string_view text) : _text(text) {}

    bool Read(TopValue& userId, TopValue& userName, TopValue& bestScore, TopValue& page) {
        if (!Take('{')) {
            return false;
        }
        for (int field = 0; field < 4; ++field) {
            std::string_view key;
            if ((field > 0 && !Take(',')) || !String(key) || !Take(':')) {
                return false;
            }
            TopValue* value = key == "UserId"      ? &userId
                              : key == "UserName"  ? &userName
                              : key == "BestScore" ? &bestScore
                              : key == "Page"      ? &page
                                                   : nullptr;
            if (value == nullptr || value->Type != TopValue::Kind::Missing) {
                return false;  // another key, or one twice
            }
            if (value == &userId || value == &userName) {
                std::string_view text;
                if (!String(text)) {
                    return false;
                }
                value->Type = TopValue::Kind::String;
                value->Text.assign(text);
            } else if (!Number(*value, value == &bestScore)) {
                return false;
            }
        }
        if (!Take('}')) {
            return false;
        }
        Space();
        return _at == _text.size();
    }

private:
    void Space() {
        while (_at < _text.size() && (_text[_at] == ' ' || _text[_at] == '\t' ||
                                      _text[_at] == '\n' || _text[_at] == '\r')) {
            ++_at;
        }
    }
    bool Take(char c) {
        Space();
        if (_at < _text.size() && _text[_at] == c) {
            ++_at;
            return true;
        }
        return false;
    }
    bool String(std::string_view& out) {
        if (!Take('"')) {
            return false;
        }
        const std::size_t start = _at;
        while (_at < _text.size()) {
            const auto c = static_cast<unsigned char>(_text[_at]);
            if (c == '"') {
                out = _text.substr(start, _at - start);
                ++_at;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\') {
                return false;  // escapes, control characters, UTF-8: the library reads them
            }
            ++_at;
        }
        return false;
    }
    std::size_t Digits() {
        const std::size_t start = _at;
        while (_at < _text.size() && _text[_at] >= '0' && _text[_at] <= '9') {
            ++_at;
        }
        return _at - start;
    }
    // A number as the library reads it: digits alone are unsigned, with a fraction a
    // double (correctly rounded, as the library's strtod).
    bool Number(TopValue& value, bool fraction) {
        Space();
        const std::size_t start = _at;
        const std::size_t whole = Digits();
        // (No leading zeros in JSON; up to 19 digits an unsigned 64-bit value holds.)
        if (whole == 0 || whole > 19 || (whole > 1 && _text[start] == '0')) {
            return false;
        }
        const char* first = _text.data() + start;
        if (_at < _text.size() && _text[_at] == '.') {
            ++_at;
            if (!fraction || Digits() == 0) {
                return false;
            }
            if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
                return false;
            }
            const auto res = std::from_chars(first, _text.data() + _at, value.Float);
            if (res.ec != std::errc() || res.ptr != _text.data() + _at) {
                return false;
            }
            value.Type = TopValue::Kind::Float;
            return true;
        }
        if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
            return false;
        }
        const auto res = std::from_chars(first, _text.data() + _at, value.Unsigned);
        if (res.ec != std::errc()) {
            return false;
        }
        value.Type = TopValue::Kind::Unsigned;
        return true;
    }

    std::string_view _text;
    std::size_t _at = 0;
};

}  // namespace

ParsedSubmission ParseSubmission(const std::string& body) {
    TopValue userId, userName, bestScore, page;
    if (CommonShape(body).Read(userId, userName, bestScore, page)) {
        return CheckSubmission(userId, userName, bestScore, page);
    }
    return ParseSubmissionGeneral(body);
}

ParsedSubmission ParseSubmissionGeneral(const std::string& body) {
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
    return CheckSubmission(reader.UserId, reader.UserName, reader.BestScore, reader.Page);
}

namespace {

ParsedSubmission CheckSubmission(const TopValue& userId, const TopValue& userName,
                                 const TopValue& bestScore, const TopValue& page) {
    ParsedSubmission out;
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

}  // namespace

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
        // Only the second byte has special ranges: E0 9F would be overlong, ED A0 a surrogate and
        // F4 90 past U+10FFFF.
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
        // n counts the bytes after the lead, so E2 82 at the end of the text fails: its last byte
        // would be at i + 2.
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
    // The longest 64-bit integer takes 20 characters, sign included.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

// Copies runs of plain characters whole and stops only at those JSON requires to be escaped. For
// a"b the quote at 1 flushes "a", adds \" and sets plain to 2; the last append adds the "b".
// Characters beyond ASCII go out as they are.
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
        out += row.IsPlayer ? ",\"IsPlayer\":true" : ",\"IsPlayer\":false";
        // Keys of verified games, only where there is one (readers of the page ignore them).
        if (row.Verified) {
            out += ",\"Verified\":true";
        }
        if (!row.ReplayId.empty()) {
            out += ",\"ReplayId\":";
            AppendJsonString(out, row.ReplayId);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// Two lowercase digits per byte, high half first: 0xA7 gives "a7". RedisStorage builds keys and
// set members from this text, so another format would no longer find stored players.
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
