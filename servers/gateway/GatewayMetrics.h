#pragma once

// Prometheus metrics of the gateway, served over HTTP at /metrics on their own port
// (127.0.0.1 by default; none without a port). Counters and gauges are updated by the
// gateway's loop as things happen; scrapes read them from the exporter's threads.
// Nothing here names a player, an address or a room.

#include <cstddef>
#include <memory>
#include <string>

namespace gateway {

// Why a browser connection was turned away before it reached a relay.
enum class Refusal {
    ConnectionCap,  // the gateway holds its most connections
    AddressCap,     // the address holds its most connections
    ConnectRate,    // the address connects too fast
    BadRequest,     // not a WebSocket upgrade, or an unreadable forwarded address
    UnknownRelay,   // the URL names a relay the gateway does not serve
};

// Why an accepted connection ended.
enum class CloseReason {
    ClientClosed,      // the browser closed it
    ClientLost,        // the browser's connection broke
    HandshakeTimeout,  // no upgrade and join message in time
    IdleTimeout,       // the browser stopped answering
    MessageTooBig,
    BadMessage,        // not binary, too short, or an unknown channel
    MessageRate,       // the browser sent faster than its bound
    SendQueueFull,     // the browser read the relay's messages too slowly
    PendingQueueFull,  // too many messages before the relay connection was up
    RelayDisconnect,   // the relay ended the player's connection
    RelayLost,         // the relay could not be reached or stopped answering
    Shutdown,          // the gateway stopped
};

enum class Direction { ToRelay, ToBrowser };

class GatewayMetrics {
public:
    // Serves on bind:port (0: any free port); port < 0: counts, serves nothing. Throws
    // std::runtime_error when it cannot listen.
    GatewayMetrics(const std::string& bind, int port);
    ~GatewayMetrics();
    GatewayMetrics(const GatewayMetrics&) = delete;
    GatewayMetrics& operator=(const GatewayMetrics&) = delete;

    // The listening port, 0 when nothing is served.
    int Port() const;

    void Accepted();
    void Refused(Refusal why);
    void Closed(CloseReason why);
    void Message(Direction direction, std::size_t bytes);
    // A sequenced message from the browser that came before the relay connection was up.
    void Dropped();
    void SetOpen(std::size_t connections, std::size_t relayLinks);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace gateway
