#pragma once

#include <optional>
#include <string>

namespace engine {

// An absolute http:// or https:// address split into its parts.
struct HttpUrl {
    std::string Scheme;  // "http" or "https" (lower case)
    std::string Host;    // a name, an IPv4 address, or an IPv6 address without brackets
    int Port = 0;        // the scheme's default when the address names none
    std::string Path;    // starts with '/'; includes the query; "/" when empty
};

// Nothing for another scheme, a missing host, or a port outside 1..65535. The host
// may not contain spaces, control characters or '@' (no user information).
std::optional<HttpUrl> ParseHttpUrl(const std::string& url);

}  // namespace engine
