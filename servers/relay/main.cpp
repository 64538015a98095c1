// throng-relay: the co-op relay server.

#include <signal.h>

#include <atomic>
#include <iostream>

#include <CLI/CLI.hpp>

#include "RelayServer.h"
#include "engine/core/Log.h"
#include "net/RelayShards.h"

namespace {

// The signal handlers share only these two flags with the main loop. A handler may interrupt the
// program at any point, so it does no more than an atomic store; logging or disconnecting peers
// there would not be signal-safe.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_stats{false};

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
}

extern "C" void OnStatsSignal(int) {
    g_stats.store(true);
}

// The empty mask means that no further signals are blocked while the handler runs, which is
// harmless for handlers that only set a flag.
void InstallHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait in the main loop wakes up
    sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    relay::RelayOptions options;
    CLI::App app{
        "throng-relay: pairs two Throng players in a room and relays their lockstep steps.\n"
        "SIGINT/SIGTERM disconnect everyone and stop the server; SIGUSR1 logs a stats line."};
    auto* portOption = app.add_option("--port", options.Port, "UDP port (0: any free port)")
                           ->capture_default_str();
    app.add_option("--bind", options.Bind, "local IPv4 address to listen on")
        ->capture_default_str();
    app.add_option("--max-rooms", options.MaxRooms,
                   "rooms open at once (at most " + std::to_string(relay::kMaxRoomsLimit) + ")")
        ->capture_default_str();
    app.add_option("--countdown", options.Countdown,
                   "seconds from the second player's arrival to the first step")
        ->capture_default_str();
    app.add_option("--step-hz", options.StepHz, "lockstep steps a second")->capture_default_str();
    app.add_option("--connect-rate", options.ConnectRate,
                   "connection attempts a second allowed per source address")
        ->capture_default_str();
    app.add_option("--connect-burst", options.ConnectBurst,
                   "connection attempts allowed at once per source address")
        ->capture_default_str();
    app.add_option("--join-timeout", options.JoinTimeout,
                   "seconds a new connection has to name its room")
        ->capture_default_str();
    app.add_option("--room-expiry", options.RoomExpiry,
                   "seconds after which a room that nobody joined is closed")
        ->capture_default_str();
    app.add_option("--max-rooms-per-address", options.MaxRoomsPerAddress,
                   "rooms that players from one source address may be in at once")
        ->capture_default_str();
    app.add_option("--max-waiting-rooms-per-address", options.MaxWaitingRoomsPerAddress,
                   "rooms opened from one source address that nobody has joined yet")
        ->capture_default_str();
    app.add_option("--gateway", options.Gateways,
                   "IPv4 address of a gateway that connects many players from one address; "
                   "its connections are exempt from the per-address limits (repeatable; "
                   "default none)");
    app.add_option("--shard", options.Shard,
                   "this relay's shard: it issues only room numbers whose top bits are this "
                   "number")
        ->capture_default_str();
    app.add_option(
           "--shards", options.Shards,
           "relays in the game's relay list (at most " + std::to_string(net::kMaxRelayShards) + ")")
        ->capture_default_str();
    auto* metricsOption = app.add_option(
        "--metrics-port", options.MetricsPort,
        "serve Prometheus metrics over HTTP at /metrics on this TCP port (0: any free port; "
        "default off)");
    app.add_option("--metrics-bind", options.MetricsBind, "local address of the metrics port")
        ->capture_default_str();
    // One service template for every shard: shard K listens on BASE + K.
    int portBase = -1;
    int metricsPortBase = -1;
    app.add_option("--port-base", portBase, "listen on UDP port BASE + --shard (instead of --port)")
        ->excludes(portOption)
        ->check(CLI::Range(1, 65535));
    app.add_option("--metrics-port-base", metricsPortBase,
                   "serve metrics on TCP port BASE + --shard (instead of --metrics-port)")
        ->excludes(metricsOption)
        ->check(CLI::Range(1, 65535));
    app.add_option("--handshake-timeout", options.HandshakeTimeout,
                   "seconds a connection may take to finish its handshake")
        ->capture_default_str();
    app.add_option("--max-connecting", options.MaxConnecting,
                   "connections still connecting (handshake or no room named yet), in all")
        ->capture_default_str();
    app.add_option("--max-connecting-per-address", options.MaxConnectingPerAddress,
                   "connections still connecting, per source address")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    if (portBase >= 0) {
        options.Port = portBase + options.Shard;
    }
    if (metricsPortBase >= 0) {
        options.MetricsPort = metricsPortBase + options.Shard;
    }

    relay::RelayServer server(options);
    std::string error;
    if (!server.Open(error)) {
        engine::Log::Error("throng-relay: {0}", error);
        return 1;
    }
    InstallHandler(SIGINT, OnStopSignal);
    InstallHandler(SIGTERM, OnStopSignal);
    InstallHandler(SIGUSR1, OnStatsSignal);
    signal(SIGPIPE, SIG_IGN);
    server.Run(g_stop, g_stats);
    engine::Log::Info("Stopped");
    return 0;
}
