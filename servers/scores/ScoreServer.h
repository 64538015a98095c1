#pragma once

// The score server's HTTP side: POST /score and GET /health over cpp-httplib, the
// request checks, the per-address rate limit and one log line per request.

#include <memory>
#include <string>

#include "RateLimiter.h"
#include "ScoreStorage.h"

namespace httplib {
class Server;
}

namespace scores_server {

class ScoreServer {
public:
    // `rateLimit` requests a second per source address; 0 turns the limit off.
    ScoreServer(IScoreStorage& storage, int rateLimit, int threads);
    ~ScoreServer();
    ScoreServer(const ScoreServer&) = delete;
    ScoreServer& operator=(const ScoreServer&) = delete;

    // Binds the address (port 0: any free port) and answers the bound port; throws
    // std::runtime_error when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop.
    void Run();
    // From any thread.
    void Stop();

private:
    void Routes();

    IScoreStorage& _storage;
    RateLimiter _limiter;
    std::unique_ptr<httplib::Server> _http;
};

}  // namespace scores_server
