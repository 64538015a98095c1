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
#include "ScoreServer.h"
#include "SqliteStorage.h"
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
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < wanted) {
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
    app.add_option("--storage-threads", options.StorageThreads, "threads that run storage requests")
        ->check(CLI::Range(1, 1024))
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
    CLI11_PARSE(app, argc, argv);
    if (const std::string problem = CheckOptions(options); !problem.empty()) {
        std::cerr << "throng-scores: " << problem << "\n";
        return 2;
    }
    RaiseDescriptorLimit(options);

    // SIGINT and SIGTERM end the server through a thread that waits for them; every
    // other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<IScoreStorage> storage;
    try {
        if (!redis.empty()) {
            storage = std::make_unique<RedisStorage>(redis);
        } else {
            storage = std::make_unique<SqliteStorage>(db);
        }
    } catch (const StorageError& ex) {
        engine::Log::Error("Cannot open the storage: {}", ex.what());
        return 1;
    }

    ScoreServer server(*storage, options);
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
