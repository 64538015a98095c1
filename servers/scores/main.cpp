// throng-scores: the leaderboard server.

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include "RedisStorage.h"
#include "ScoreMetrics.h"
#include "ScoreServer.h"
#include "SqliteStorage.h"
#include "StorageCircuit.h"
#include "engine/core/Log.h"

using namespace scores_server;

namespace {

// Every connection is a descriptor: the soft limit goes up to what the connection cap
// needs (as far as the hard limit allows), or the cap comes down to what there is.
void RaiseDescriptorLimit(ServerOptions& options) {
    constexpr rlim_t kSpare = 64;  // storage, log, listener
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t wanted = static_cast<rlim_t>(options.MaxConnections) + kSpare;
    if (limit.rlim_cur < wanted) {
        // Capped at the hard limit, which an unprivileged process cannot pass. With 1000
        // connections wanted is 1064; under a hard limit of 512 the request is for 512.
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back, so the check below works on the limit in force even if setrlimit failed.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < wanted) {
        // rlim_t is unsigned, so the subtraction is guarded against wrapping: a limit of 512
        // leaves 448 connections, one of 64 or less leaves 1.
        const int cap = static_cast<int>(limit.rlim_cur > kSpare ? limit.rlim_cur - kSpare : 1);
        engine::Log::Info("Open files limited to {}: at most {} connections", limit.rlim_cur, cap);
        options.MaxConnections = cap;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8855;
    std::string bind = "0.0.0.0";
    std::string db = "scores.db";
    std::string redis;
    ServerOptions options;
    RedisOptions redisOptions;

    CLI::App app{"throng-scores: the leaderboard server (HTTP POST /score, GET /health)"};
    app.add_option("--port", port, "port to listen on (0: any free port, logged)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--bind", bind, "address to listen on")->capture_default_str();
    auto* dbOpt = app.add_option("--db", db, "SQLite file")->capture_default_str();
    app.add_option("--redis", redis, "use Redis at HOST:PORT instead of SQLite")->excludes(dbOpt);
    app.add_option("--rate-limit", options.RateLimit,
                   "requests a second per source address (0: off)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--threads", options.IoThreads, "threads that serve the connections")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_option("--storage-threads", options.StorageThreads,
                   "threads that run storage requests (0: on the threads serving the connections)")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    app.add_option("--head-timeout", options.HeadTimeout,
                   "seconds from a request's first byte to the end of its head")
        ->capture_default_str();
    app.add_option("--body-timeout", options.BodyTimeout,
                   "seconds to receive a request's body once its head is in")
        ->capture_default_str();
    app.add_option("--idle-timeout", options.IdleTimeout,
                   "seconds an open connection may wait for its next request")
        ->capture_default_str();
    app.add_option("--write-timeout", options.WriteTimeout, "seconds to send an answer")
        ->capture_default_str();
    app.add_option("--max-connections", options.MaxConnections, "open connections in total")
        ->capture_default_str();
    app.add_option("--max-connections-per-address", options.MaxConnectionsPerAddress,
                   "open connections per source address (0: no cap)")
        ->capture_default_str();
    std::string origins;
    app.add_option("--allowed-origins", origins,
                   "web pages that may call the server from a browser, as a comma list of "
                   "origins (https://host[:port]); default none: no CORS")
        ->capture_default_str();
    std::string logLevel = "info";
    app.add_option("--log-level", logLevel,
                   "info: start, stop and error lines; debug: a line per request as well")
        ->check(CLI::IsMember({"info", "debug"}))
        ->capture_default_str();
    app.add_option("--redis-budget", redisOptions.Budget,
                   "seconds one request may spend on Redis, retry included")
        ->capture_default_str();
    app.add_option("--redis-wait", redisOptions.StartWait,
                   "seconds to wait at start for Redis to be up and loaded")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    options.LogRequests = logLevel == "debug";
    {
        std::string error;
        options.AllowedOrigins = ParseOrigins(origins, error);
        if (!error.empty()) {
            std::cerr << "throng-scores: " << error << "\n";
            return 2;
        }
    }
    if (!(redisOptions.Budget > 0.0 && redisOptions.Budget <= 60.0)) {
        std::cerr << "throng-scores: --redis-budget must be more than 0 and at most 60 seconds\n";
        return 2;
    }
    if (!(redisOptions.StartWait >= 0.0 && redisOptions.StartWait <= 86400.0)) {
        std::cerr << "throng-scores: --redis-wait must be between 0 and 86400 seconds\n";
        return 2;
    }
    if (const std::string problem = CheckOptions(options); !problem.empty()) {
        std::cerr << "throng-scores: " << problem << "\n";
        return 2;
    }
    RaiseDescriptorLimit(options);

    std::signal(SIGPIPE, SIG_IGN);
    // Opened while SIGINT and SIGTERM still end the process as usual: the wait for a
    // Redis that is not up yet can be cut short.
    std::unique_ptr<IScoreStorage> storage;
    try {
        if (!redis.empty()) {
            storage = std::make_unique<RedisStorage>(redis, redisOptions);
        } else {
            storage = std::make_unique<SqliteStorage>(db);
        }
    } catch (const StorageError& ex) {
        engine::Log::Error("Cannot open the storage: {}", ex.what());
        return 1;
    }

    // From here SIGINT and SIGTERM end the server through a thread that waits for them;
    // every other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Redis can go away and come back: requests meanwhile are refused at once.
    std::unique_ptr<StorageCircuit> circuit;
    if (!redis.empty()) {
        circuit = std::make_unique<StorageCircuit>(*storage, 0.25);
    }
    IScoreStorage& backing = circuit ? static_cast<IScoreStorage&>(*circuit) : *storage;
    // Prometheus text at GET /metrics on the same port.
    ScoreMetrics metrics;
    MeteredStorage served(backing, metrics);
    ScoreServer server(served, options);
    metrics.Attach(server, served);
    int bound = 0;
    try {
        bound = server.Bind(bind, port);
    } catch (const std::exception& ex) {
        engine::Log::Error("{}", ex.what());
        return 1;
    }
    engine::Log::Info("Scores in {}", storage->Describe());
    engine::Log::Info("Listening on {}:{}", bind, bound);

    std::thread signalWaiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (sig != 0) {
            engine::Log::Info("Stopping on signal {}", sig);
        }
        server.Stop();
    });
    server.Run();
    // Stopped by a signal, or the listener failed: make sure the waiter returns.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    engine::Log::Info("Stopped");
    return 0;
}
