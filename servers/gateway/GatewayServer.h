#pragma once

// throng-gateway's server: browsers connect over WebSocket (the framing is in
// net/GatewayFraming.h) and each browser connection gets one connection of the
// gateway's reliable-UDP endpoint to the relay; messages are copied both ways
// unchanged. Every connection is bounded: a deadline for the upgrade and the join
// message, an idle deadline, a largest message, a message rate, a queue towards the
// browser and one for the messages sent before the relay connection is up. Addresses
// have their own limits (connections held, connects a second). Everything runs on
// one thread: the loop of Run.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/RelayShards.h"

namespace gateway {

struct GatewayOptions {
    std::string Bind = "0.0.0.0";
    int Port = 9080;  // 0: any free port (the log line "Listening on" names it)
    // The relays served, in the game's relay list order; the first is the default.
    std::vector<net::RelayAddress> Relays = {{"127.0.0.1", 9050}};

    std::size_t MaxConnections = 2000;
    std::size_t MaxPerAddress = 8;  // 0: no limit
    double ConnectRate = 2.0;       // per address, a second; 0: no limit
    double ConnectBurst = 10.0;
    // Proxies (HAProxy terminating TLS) whose connections count against the last
    // address of their X-Forwarded-For header instead of their own.
    std::vector<std::string> TrustedProxies;

    double HandshakeTimeout = 5.0;  // seconds from the TCP accept to the join message
    double IdleTimeout = 20.0;      // seconds without anything from the browser
    std::size_t MaxMessageBytes = 512;
    // Messages a second from one browser: an input every animation frame (up to 240 Hz
    // screens) and a state hash every step fit well within it.
    double MessageRate = 500.0;
    double MessageBurst = 1000.0;
    std::size_t SendQueue = 512;  // messages waiting to be written to one browser
    // The kernel's send buffer of one browser connection in bytes (0: the system's own,
    // which grows to megabytes): with SendQueue, what a browser that stops reading
    // may hold up before it is dropped.
    int SocketBuffer = 0;
    std::size_t PendingQueue = 16;  // reliable messages held until the relay link is up

    int MetricsPort = -1;  // -1: no metrics port
    std::string MetricsBind = "127.0.0.1";
};

class GatewayServer {
public:
    explicit GatewayServer(GatewayOptions options);
    ~GatewayServer();
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    // Listens and opens the relay endpoint (and the metrics port); false with a reason.
    bool Open(std::string& error);
    int Port() const;
    int MetricsPort() const;

    // Serves until `stop` is set (checked every few milliseconds), then closes every
    // connection: browsers with kCloseRelayLost, relays as players who left.
    void Run(const std::atomic<bool>& stop);

private:
    friend struct Session;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace gateway
