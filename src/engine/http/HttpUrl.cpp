/*
 * Splits an address from left to right into scheme, authority and path, then splits the authority
 * into host and port. Each part is checked on the way, and the first bad one ends the parse with
 * nullopt, so a caller never sees a half-filled result.
 */
#include "engine/http/HttpUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace engine {

namespace {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Bytes above 0x7F pass, so a host name written in UTF-8 is not refused here.
bool ValidHostChar(unsigned char c) {
    return c > 0x20 && c != 0x7F && c != '@' && c != '[' && c != ']';
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return std::nullopt;
    }
    HttpUrl out;
    out.Scheme = Lower(url.substr(0, schemeEnd));
    if (out.Scheme == "http") {
        out.Port = 80;
    } else if (out.Scheme == "https") {
        out.Port = 443;
    } else {
        return std::nullopt;
    }
    const std::string rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, authorityEnd);
    std::string path = authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd);
    if (const auto hash = path.find('#'); hash != std::string::npos) {
        path.erase(hash);  // a fragment never goes on the wire
    }
    if (path.empty() || path[0] != '/') {
        path.insert(path.begin(), '/');
    }
    out.Path = path;

    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        // For "[::1]:8080" close is 4, so the host is the three characters "::1" and the rest is
        // ":8080".
        out.Host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
        // Only a real IPv6 address stands in brackets ("[:::::]" is none).
        in6_addr address{};
        if (out.Host.empty() || ::inet_pton(AF_INET6, out.Host.c_str(), &address) != 1) {
            return std::nullopt;
        }
    } else {
        // Splits at the last colon. An IPv6 address without brackets fails: "::1" leaves the host
        // ":", and a colon is refused below.
        const auto colon = authority.rfind(':');
        out.Host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
        if (out.Host.empty() || !std::all_of(out.Host.begin(), out.Host.end(), [](char c) {
                return ValidHostChar(static_cast<unsigned char>(c)) && c != ':';
            })) {
            return std::nullopt;
        }
    }
    if (!portText.empty()) {
        // Five digits at most keep stoi within int; 99999 gets through here and fails the range
        // test.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const int port = std::stoi(portText);
        if (port < 1 || port > 65535) {
            return std::nullopt;
        }
        out.Port = port;
    } else if (authority.ends_with(":")) {
        // A colon with no digits after it, as in "host:", is an error and does not mean the
        // default port.
        return std::nullopt;
    }
    return out;
}

}  // namespace engine
