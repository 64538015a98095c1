// throng-scores: the leaderboard server.

#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include <pthread.h>

#include <CLI/CLI.hpp>

#include "RedisStorage.h"
#include "ScoreServer.h"
#include "SqliteStorage.h"
#include "engine/core/Log.h"

using namespace scores_server;

int main(int argc, char** argv) {
    int port = 8855;
    std::string bind = "0.0.0.0";
    std::string db = "scores.db";
    std::string redis;
    int rateLimit = 20;
    int threads = 32;

    CLI::App app{"throng-scores: the leaderboard server (HTTP POST /score, GET /health)"};
    app.add_option("--port", port, "port to listen on (0: any free port, logged)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--bind", bind, "address to listen on")->capture_default_str();
    auto* dbOpt = app.add_option("--db", db, "SQLite file")->capture_default_str();
    app.add_option("--redis", redis, "use Redis at HOST:PORT instead of SQLite")->excludes(dbOpt);
    app.add_option("--rate-limit", rateLimit, "requests a second per source address (0: off)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--threads", threads, "request threads (one per open connection)")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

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

    ScoreServer server(*storage, rateLimit, threads);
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
