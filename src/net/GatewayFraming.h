#pragma once

// The co-op messages between a browser and the gateway (throng-gateway), which holds
// one relay connection for each browser connection and copies the messages both ways.
//
// One binary WebSocket message carries one relay message: byte 0 is the relay channel
// (0 reliable and ordered, 1 sequenced, 2 the desync check; see net/Transport.h), the
// rest is the packet, byte for byte as it goes to or comes from the relay. The
// browser's first message is its connection payload on channel 0 (the JoinPacket): the
// gateway opens the relay connection with it.
//
// The URL's query parameter relay=HOST:PORT names the relay, as the game's relay list
// names it; it must be one of the gateway's relays (without it, the gateway's first).
//
// Ends: the gateway closes with kCloseRelayDisconnect and the relay's 32-bit disconnect
// value in decimal as the close reason when the relay disconnected the player, with
// kCloseRelayLost when the relay could not be reached or stopped answering, with a
// standard code when the browser broke a bound. The browser leaves with a normal close
// (1000) whose reason is its disconnect value in decimal, which the gateway passes on.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

constexpr std::uint8_t kGatewayChannels = 3;
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseRelayDisconnect = 4000;
constexpr std::uint16_t kCloseRelayLost = 4001;

inline std::string DisconnectValueText(std::uint32_t value) {
    return std::to_string(value);
}

// The disconnect value of a close reason, or none when the reason is not a decimal
// 32-bit value.
inline std::optional<std::uint32_t> ParseDisconnectValue(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    if (text.empty() || r.ec != std::errc() || r.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Why `url` cannot name a gateway (not ws:// or wss:// followed by a host, or with
// spaces or control characters), or "" when it can.
inline std::string GatewayUrlProblem(const std::string& url) {
    std::size_t hostStart = 0;
    if (url.rfind("ws://", 0) == 0) {
        hostStart = 5;
    } else if (url.rfind("wss://", 0) == 0) {
        hostStart = 6;
    } else {
        return "not a ws:// or wss:// address";
    }
    if (url.size() == hostStart || url[hostStart] == '/' || url[hostStart] == '?') {
        return "an address without a host";
    }
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return "an address with spaces or control characters";
        }
    }
    return "";
}

}  // namespace net
