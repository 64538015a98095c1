#include "ScoreRequest.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

namespace scores_server {

namespace {

using Json = nlohmann::json;

std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead >> 5) == 0x6) {
        return 2;
    }
    if ((lead >> 4) == 0xE) {
        return 3;
    }
    return 4;
}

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
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size() && characters < kMaxNameCharacters;) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = std::min(Utf8Length(lead), utf8.size() - i);
        bool control = lead < 0x20 || lead == 0x7F;
        if (n == 2) {
            // U+0080 ... U+009F are encoded C2 80 ... C2 9F.
            const auto second = static_cast<unsigned char>(utf8[i + 1]);
            control = lead == 0xC2 && second >= 0x80 && second <= 0x9F;
        }
        if (!control) {
            out.append(utf8, i, n);
            ++characters;
        }
        i += n;
    }
    return out;
}

UserHash HashUserId(const std::string& guidText) {
    std::string lower = guidText;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    UserHash hash{};
    unsigned int len = 0;
    EVP_Digest(lower.data(), lower.size(), hash.data(), &len, EVP_sha256(), nullptr);
    return hash;
}

ParsedSubmission ParseSubmission(const std::string& body) {
    ParsedSubmission out;
    const Json root = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        out.Error = "body is not JSON";
        return out;
    }
    if (!root.is_object()) {
        out.Error = "body is not a JSON object";
        return out;
    }
    auto field = [&](const char* key) -> const Json* {
        auto it = root.find(key);
        return it == root.end() ? nullptr : &*it;
    };
    const Json* userId = field("UserId");
    const Json* userName = field("UserName");
    const Json* bestScore = field("BestScore");
    const Json* page = field("Page");
    if (userId == nullptr || !userId->is_string()) {
        out.Error = "UserId must be a string";
        return out;
    }
    if (!IsGuidText(userId->get_ref<const std::string&>())) {
        out.Error = "UserId must be a GUID text of 36 characters";
        return out;
    }
    if (userName == nullptr || !userName->is_string()) {
        out.Error = "UserName must be a string";
        return out;
    }
    if (bestScore == nullptr || !bestScore->is_number()) {
        out.Error = "BestScore must be a number";
        return out;
    }
    const double best = bestScore->get<double>();
    if (!std::isfinite(best) || best < 0.0 || best > 4294967295.0) {
        out.Error = "BestScore must be a finite number from 0 to 4294967295";
        return out;
    }
    if (page == nullptr || !(page->is_number_integer() || page->is_number_unsigned())) {
        out.Error = "Page must be an integer";
        return out;
    }
    const bool pageNegative =
        page->is_number_integer() && !page->is_number_unsigned() && page->get<std::int64_t>() < 0;
    if (pageNegative) {
        out.Error = "Page must not be negative";
        return out;
    }
    if (page->get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        out.Error = "Page is too large";
        return out;
    }
    Submission s;
    s.User = HashUserId(userId->get_ref<const std::string&>());
    s.Name = CleanName(userName->get_ref<const std::string&>());
    s.BestScore = best + 0.0;  // -0 becomes 0
    s.Page = static_cast<std::int32_t>(page->get<std::uint64_t>());
    out.Value = std::move(s);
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
