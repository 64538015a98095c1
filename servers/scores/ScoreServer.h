#pragma once

// The score server's HTTP side: POST /score and GET /health over Boost.Beast, the
// request checks, the per-address rate limit and one log line per request.
//
// Connections are served by a few I/O threads without blocking: a slow or idle client
// costs a socket and a timer, never a thread. Every request has a deadline for its head
// (from its first byte) and one for its body, an idle keep-alive connection is closed
// after its limit, bodies are cut at kMaxBodyBytes whatever their framing, and the
// connections per source address and in total are capped. Storage calls run on their
// own threads so that a slow storage never holds up the I/O.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionLimits.h"
#include "RateLimiter.h"
#include "ScoreStorage.h"

namespace scores_server {

struct Worker;  // one I/O thread (ScoreServer.cpp)

struct ServerOptions {
    int RateLimit = 20;  // requests a second per source address; 0: off
    int IoThreads = 2;
    int StorageThreads = 8;     // 0: storage calls on the I/O threads
    bool LogRequests = false;   // a line per request (errors are always logged)
    double HeadTimeout = 5.0;   // seconds from a request's first byte to the end of its head
    double BodyTimeout = 5.0;   // seconds for the body, once the head is in
    double IdleTimeout = 5.0;   // seconds a connection may wait for its next request
    double WriteTimeout = 5.0;  // seconds to send an answer
    int MaxConnections = 10000;
    int MaxConnectionsPerAddress = 256;
    // Pages on these origins ("https://host[:port]") may call the server from a browser:
    // their preflights are answered and every answer carries the CORS headers. Empty:
    // no CORS at all (an OPTIONS request is a method the routes do not have).
    std::vector<std::string> AllowedOrigins;
};

// The headers a browser page may send beyond the simple ones.
inline constexpr const char* kCorsAllowHeaders = "Content-Type, X-Throng-Key";
// Seconds a browser may keep a preflight's answer.
inline constexpr int kCorsMaxAge = 600;

// "a,b,c" as a list of origins; a bad entry is reported in `error` (naming the flag).
std::vector<std::string> ParseOrigins(const std::string& list, std::string& error);

// Checks the options; the first problem as a message naming its flag, or empty.
std::string CheckOptions(const ServerOptions& options);

// What a handler sees of a request.
struct HttpRequest {
    std::string Method;
    std::string Path;  // without the query
    std::string Body;
    std::string RemoteAddress;
    std::string Query;      // the target after '?', as sent
    std::string ThrongKey;  // header "X-Throng-Key": a player's identity, never logged
};

struct HttpAnswer {
    int Status = 200;
    std::string Body;
    std::string ContentType = "application/json";
    std::vector<std::pair<std::string, std::string>> Headers;
};

class ScoreServer {
public:
    // Where a handler runs: on an I/O thread (it must not block) or on a storage thread.
    // Async: the handler is called on an I/O thread, must not block, and calls `reply`
    // once, from any thread.
    enum class RunsOn { Io, Storage, Async };
    using Handler = std::function<void(const HttpRequest&, HttpAnswer&)>;
    using Reply = std::function<void(HttpAnswer)>;
    using AsyncHandler = std::function<void(const HttpRequest&, Reply reply)>;

    ScoreServer(IScoreStorage& storage, ServerOptions options);
    ~ScoreServer();
    ScoreServer(const ScoreServer&) = delete;
    ScoreServer& operator=(const ScoreServer&) = delete;

    // Adds a route (before Run). A known path asked with another method is answered
    // 405 with the path's methods in "Allow"; HEAD is served by the GET route.
    void Route(const std::string& method, const std::string& path, RunsOn where, Handler handler);
    void RouteAsync(const std::string& method, const std::string& path, AsyncHandler handler);
    // Bodies sent to `path` may be up to `bytes` long instead of kMaxBodyBytes (before Run).
    void BodyLimit(const std::string& path, std::size_t bytes);

    // Called once for every answer sent, on an I/O thread: the request's route (its path
    // when a route has it, otherwise "other"), the status and the seconds from the
    // request's first byte to the answer. Set before Run.
    using AnswerObserver =
        std::function<void(const std::string& route, int status, double seconds)>;
    void ObserveAnswers(AnswerObserver observer) { _observer = std::move(observer); }

    // Binds the address (port 0: any free port) and answers the bound port; throws
    // std::runtime_error when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop.
    void Run();
    // From any thread.
    void Stop();

    const ServerOptions& Options() const { return _options; }

private:
    struct Impl;
    friend class Session;
    void DefaultRoutes();
    // Hands the submissions a worker gathered to the storage (on the worker's thread).
    void SubmitGathered(Worker& worker);

    IScoreStorage& _storage;
    ServerOptions _options;
    RateLimiter _limiter;
    ConnectionLimits _connections;
    struct RouteEntry {
        RunsOn Where;
        Handler Run;
        AsyncHandler Async;
    };
    std::map<std::string, std::map<std::string, RouteEntry>> _routes;  // path -> method
    AnswerObserver _observer;
    std::map<std::string, std::size_t> _bodyLimits;  // path -> bytes, beside kMaxBodyBytes
    std::size_t _largestBody;
    std::unique_ptr<Impl> _impl;
};

}  // namespace scores_server
