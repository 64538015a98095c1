// throng-gateway: lets browsers play co-op through the relay over WebSocket.

#include <signal.h>

#include <atomic>

#include <CLI/CLI.hpp>

#include "GatewayServer.h"
#include "engine/core/Log.h"
#include "net/RelayShards.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
}

void InstallHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gateway::GatewayOptions options;
    CLI::App app{
        "throng-gateway: browsers play co-op over WebSocket; each browser connection gets one\n"
        "connection to the relay, and messages are copied both ways unchanged.\n"
        "SIGINT/SIGTERM close every connection and stop the gateway."};
    app.add_option("--port", options.Port, "TCP port for WebSocket connections (0: any free port)")
        ->capture_default_str();
    app.add_option("--bind", options.Bind, "local IP address to listen on")->capture_default_str();
    std::vector<std::string> relays;
    app.add_option("--relay", relays,
                   "a relay HOST:PORT to serve (repeatable, in the game's relay list order; the "
                   "first is the default; default 127.0.0.1:9050)")
        ->check([](const std::string& text) {
            try {
                if (net::ParseRelayList(text).size() != 1) {
                    return std::string("one HOST:PORT for each --relay");
                }
                return std::string();
            } catch (const net::RelayListError& e) {
                return std::string(e.what());
            }
        });
    app.add_option("--max-connections", options.MaxConnections, "browser connections at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--max-per-address", options.MaxPerAddress,
                   "browser connections at once per source address (0: no limit)")
        ->capture_default_str();
    app.add_option("--connect-rate", options.ConnectRate,
                   "new connections a second per source address (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--connect-burst", options.ConnectBurst,
                   "new connections at once per source address")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--trusted-proxy", options.TrustedProxies,
                   "a proxy (HAProxy terminating TLS) whose connections count against the last "
                   "address of their X-Forwarded-For header (repeatable)");
    app.add_option("--handshake-timeout", options.HandshakeTimeout,
                   "seconds from the TCP connection to the browser's join message")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--idle-timeout", options.IdleTimeout,
                   "seconds a browser may stay silent (pings count) before it is dropped")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-message", options.MaxMessageBytes, "largest browser message in bytes")
        ->capture_default_str()
        ->check(CLI::Range(2, 65536));
    app.add_option("--message-rate", options.MessageRate, "messages a second from one browser")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--message-burst", options.MessageBurst, "messages at once from one browser")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--send-queue", options.SendQueue,
                   "messages waiting for one browser to read before it is dropped")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--socket-buffer", options.SocketBuffer,
                   "kernel send buffer of one browser connection in bytes (0: the system's)")
        ->capture_default_str()
        ->check(CLI::Range(0, 64 * 1024 * 1024));
    app.add_option("--pending-queue", options.PendingQueue,
                   "reliable messages held for one browser until its relay connection is up")
        ->capture_default_str();
    app.add_option("--metrics-port", options.MetricsPort,
                   "serve Prometheus metrics over HTTP at /metrics on this TCP port (0: any free "
                   "port; default off)");
    app.add_option("--metrics-bind", options.MetricsBind, "local address of the metrics port")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    if (!relays.empty()) {
        options.Relays.clear();
        for (const std::string& r : relays) {
            options.Relays.push_back(net::ParseRelayList(r).front());
        }
    }

    gateway::GatewayServer server(options);
    std::string error;
    if (!server.Open(error)) {
        engine::Log::Error("throng-gateway: {0}", error);
        return 1;
    }
    InstallHandler(SIGINT, OnStopSignal);
    InstallHandler(SIGTERM, OnStopSignal);
    signal(SIGPIPE, SIG_IGN);
    server.Run(g_stop);
    engine::Log::Info("Stopped");
    return 0;
}
