#include "ScoreServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "LogLimiter.h"
#include "ScoreRequest.h"
#include "StorageCircuit.h"
#include "engine/core/Log.h"

namespace scores_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxHeadBytes = 8192;
// After a refused body the answer is sent, our side of the connection shut, and at most
// this much more is read and dropped, for at most kLingerTime, so that the client
// reads the answer instead of a reset.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// How often held-back log lines are reported.
constexpr auto kHousekeeping = std::chrono::seconds(1);
// What a client is told to wait while the disk is full.
constexpr const char* kRetryFull = "10";

// The JSON library does the quoting, so `text` may hold quotes or backslashes. Headers already in
// `res` stay, which the 429 and 405 answers rely on.
void ErrorBody(HttpAnswer& res, int status, const std::string& text) {
    res.Status = status;
    res.Body = nlohmann::json{{"error", text}}.dump();
    res.ContentType = "application/json";
}

// Request paths come from outside: shown in the log without control characters, and
// not too long.
std::string LoggablePath(std::string_view path) {
    std::string out;
    // The cut counts bytes: a path of 130 bytes is logged as its first 120 and three dots.
    for (char c : path.substr(0, 120)) {
        // Plain char may be signed: without the cast the bytes of non-ASCII UTF-8 text would be
        // negative, so less than 0x20, and would turn into question marks.
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    if (path.size() > 120) {
        out += "...";
    }
    return out;
}

// Keeps fractions, so 0.5 becomes half a second. The range enforced by CheckOptions, at most 3600,
// keeps the conversion from overflowing.
std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

// At most one line a second for events that an attacker can repeat at will.
class LogThrottle {
public:
    // True when a line may be written now; `skipped` gets how many were held back.
    bool Allow(std::uint64_t& skipped) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t last = _last.load();
        // The exchange lets one thread win when several arrive in the same second; the losers
        // count as held back. If 500 events come within a second, the first is written, 499 are
        // counted, and the next one after that second gets `skipped` = 499. When false is
        // returned, `skipped` is left as it was.
        if (now - last < 1000 || !_last.compare_exchange_strong(last, now)) {
            ++_skipped;
            return false;
        }
        skipped = _skipped.exchange(0);
        return true;
    }

private:
    // Far enough in the past that the first event is let through even if the steady clock has only
    // just started from zero.
    std::atomic<std::int64_t> _last{-1000000};
    std::atomic<std::uint64_t> _skipped{0};
};

}  // namespace

std::string CheckOptions(const ServerOptions& o) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0 && v <= 3600.0; };
    if (o.RateLimit < 0) {
        return "--rate-limit must be 0 or more";
    }
    if (o.IoThreads < 1 || o.IoThreads > 256) {
        return "--threads must be between 1 and 256";
    }
    if (o.StorageThreads < 0 || o.StorageThreads > 1024) {
        return "--storage-threads must be between 0 and 1024";
    }
    if (!positive(o.HeadTimeout)) {
        return "--head-timeout must be more than 0 and at most 3600 seconds";
    }
    if (!positive(o.BodyTimeout)) {
        return "--body-timeout must be more than 0 and at most 3600 seconds";
    }
    if (!positive(o.IdleTimeout)) {
        return "--idle-timeout must be more than 0 and at most 3600 seconds";
    }
    if (!positive(o.WriteTimeout)) {
        return "--write-timeout must be more than 0 and at most 3600 seconds";
    }
    if (o.MaxConnections < 1) {
        return "--max-connections must be 1 or more";
    }
    if (o.MaxConnectionsPerAddress < 0) {
        return "--max-connections-per-address must be 0 (no cap) or more";
    }
    for (const std::string& origin : o.AllowedOrigins) {
        std::string error;
        ParseOrigins(origin, error);
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

std::vector<std::string> ParseOrigins(const std::string& list, std::string& error) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string origin = list.substr(at, end - at);
        while (!origin.empty() && origin.front() == ' ') {
            origin.erase(origin.begin());
        }
        while (!origin.empty() && origin.back() == ' ') {
            origin.pop_back();
        }
        at = end + 1;
        if (origin.empty() && end == list.size() && out.empty() && list.empty()) {
            break;
        }
        // An origin is a scheme and a host (and a port), as a browser sends it in
        // "Origin": no path, no trailing slash, nothing that could end a header.
        const std::size_t scheme = origin.find("://");
        const std::string host = scheme == std::string::npos ? "" : origin.substr(scheme + 3);
        const bool schemeOk = origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0;
        const bool hostOk =
            !host.empty() && host.find_first_of("/?#@ \t\r\n,") == std::string::npos;
        if (!schemeOk || !hostOk) {
            error = "--allowed-origins: \"" + LoggablePath(origin) +
                    "\" is not an origin (scheme://host[:port], comma between several)";
            return {};
        }
        out.push_back(std::move(origin));
    }
    return out;
}

class Session;

// Connections waiting for their next request (or their first), oldest first, one list
// per I/O thread. When the total cap is reached, the oldest of them all is closed to
// make room for a new one, so that idle connections cannot keep a new request out.
class IdleConnections {
public:
    // A session's place in the list (the list is threaded through the sessions, so
    // entering and leaving allocate nothing), guarded by the list's lock.
    struct Mark {
        Mark* Prev = nullptr;
        Mark* Next = nullptr;
        Session* Owner = nullptr;
        std::chrono::steady_clock::time_point Since{};
        bool Listed = false;
        bool Taken = false;  // taken to be closed
    };

    void Enter(Mark& mark) {
        std::lock_guard lock(_mutex);
        mark.Since = std::chrono::steady_clock::now();
        mark.Prev = _tail;
        mark.Next = nullptr;
        (_tail != nullptr ? _tail->Next : _head) = &mark;
        _tail = &mark;
        mark.Listed = true;
    }
    // Leaves the list; false when the connection was taken to be closed meanwhile.
    bool Leave(Mark& mark) {
        std::lock_guard lock(_mutex);
        if (mark.Listed) {
            Unlink(mark);
        }
        return !mark.Taken;
    }
    // The oldest idle connection of `lists`, out of its list and marked to be closed;
    // null if there is none.
    static std::shared_ptr<Session> TakeOldest(const std::vector<IdleConnections*>& lists);

private:
    void Unlink(Mark& mark) {
        (mark.Prev != nullptr ? mark.Prev->Next : _head) = mark.Next;
        (mark.Next != nullptr ? mark.Next->Prev : _tail) = mark.Prev;
        mark.Prev = mark.Next = nullptr;
        mark.Listed = false;
    }

    std::mutex _mutex;
    Mark* _head = nullptr;
    Mark* _tail = nullptr;
};

// One I/O thread: its own io_context (so that a connection's handlers never meet
// another thread's, and no strand is needed), and its idle connections.
struct Worker {
    IdleConnections Idle;  // (outlives the connections that the io_context still holds)
    asio::io_context Io{1};
    // Submissions read in this turn of the loop, handed to the storage together once
    // the requests that were ready with them have been read (see DefaultRoutes).
    std::vector<IScoreStorage::Pending> Submissions;
};

// The worker whose thread this is; null on any other thread.
thread_local Worker* tCurrentWorker = nullptr;

struct ScoreServer::Impl {
    Impl(int ioThreads, int storageThreads)
        : Workers(MakeWorkers(ioThreads)),
          Acceptor(Workers[0]->Io),
          AcceptRetry(Workers[0]->Io),
          Housekeeping(Workers[0]->Io),
          Storage(static_cast<std::size_t>(storageThreads)) {
        for (auto& w : Workers) {
            IdleLists.push_back(&w->Idle);
        }
    }

    static std::vector<std::unique_ptr<Worker>> MakeWorkers(int n) {
        std::vector<std::unique_ptr<Worker>> out;
        for (int i = 0; i < std::max(1, n); ++i) {
            out.push_back(std::make_unique<Worker>());
        }
        return out;
    }

    // Accepts for ever on the first worker and hands the connections round the
    // workers; a connection over a cap is closed at once, unless an idle one can be
    // closed in its place.
    void Accept(ScoreServer& server);
    // Reports held-back log lines, once a second.
    void Housekeep();

    std::vector<std::unique_ptr<Worker>> Workers;
    std::vector<IdleConnections*> IdleLists;
    std::size_t NextWorker = 0;
    tcp::acceptor Acceptor;
    asio::steady_timer AcceptRetry;
    asio::steady_timer Housekeeping;
    asio::thread_pool Storage;
    LogLimiter ErrorLog;
    // Submissions handed to the storage and not yet answered: the server is not torn
    // down under a storage thread that still has one.
    // (A counter of its own: the lock is taken only when it falls to zero.)
    std::mutex InFlightMutex;
    std::condition_variable InFlightDone;
    std::atomic<std::size_t> InFlight{0};
    LogThrottle RefusedLog;
    LogThrottle AcceptErrorLog;
    LogThrottle IdleClosedLog;
};

// One connection: reads requests one after another (so pipelined requests are
// answered in order), each under its deadlines, and answers each. A connection lives on
// one worker: its handlers run on that worker's thread only.
//
// Deadlines: one timer per connection, armed lazily. Moving the deadline (at every
// phase of every request) only stores a time; the timer, when it fires, closes the
// connection if the deadline has passed and otherwise waits again for it. So a request
// costs no timer operation, and a connection one wake-up per deadline's length.
//
// A request is parsed from what is already buffered before anything more is read: a
// request that arrives whole (the usual case) costs one read and one write.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Clock = std::chrono::steady_clock;

    Session(ScoreServer& server, Worker& worker, tcp::socket socket, std::string address)
        : _server(server),
          _worker(worker),
          _socket(std::move(socket)),
          _timer(worker.Io),
          _address(std::move(address)) {
        _idle.Owner = this;
    }

    ~Session() {
        _worker.Idle.Leave(_idle);
        _server._connections.Close(_address);
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // session.
    void Start() { WaitForRequest(); }

    // From any thread: ends the connection (one that was taken from the idle list).
    void CloseSoon() {
        asio::post(_worker.Io, [self = shared_from_this()] { self->Close(); });
    }

    const std::string& Address() const { return _address; }

private:
    const ServerOptions& Options() const { return _server._options; }

    void Deadline(double seconds) { Deadline(Clock::now() + Seconds(seconds)); }

    void Deadline(Clock::time_point at) {
        _deadline = at;
        if (!_timerArmed || at < _timerAt) {
            ArmTimer();
        }
    }

    void ArmTimer() {
        _timerArmed = true;
        _timerAt = _deadline;
        _timer.expires_at(_deadline);
        _timer.async_wait([self = shared_from_this(), gen = ++_timerGen](beast::error_code ec) {
            if (ec || gen != self->_timerGen || self->_closed) {
                return;  // moved earlier (a new wait is on), or the connection is closed
            }
            self->_timerArmed = false;
            if (Clock::now() >= self->_deadline) {
                // Too slow, idle too long, or not reading its answer: no answer is owed.
                self->Close();
            } else if (self->_deadline != Clock::time_point::max()) {
                self->ArmTimer();
            }
        });
    }

    // No deadline while the storage works on a request.
    void NoDeadline() { _deadline = Clock::time_point::max(); }

    // Keep-alive: wait for the first byte of the next request under the idle limit,
    // unless it is already here (pipelined).
    void WaitForRequest() {
        if (_buffer.size() > 0) {
            StartRequest();
            return;
        }
        Deadline(Options().IdleTimeout);
        _worker.Idle.Enter(_idle);
        _socket.async_read_some(_buffer.prepare(ReadSize()),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    // Taken to make room: closed, whatever came in.
                                    const bool kept = self->_worker.Idle.Leave(self->_idle);
                                    if (ec || !kept) {
                                        self->Close();
                                        return;
                                    }
                                    self->_buffer.commit(n);
                                    self->StartRequest();
                                });
    }

    std::size_t ReadSize() const {
        return std::min<std::size_t>(4096, _buffer.max_size() - _buffer.size());
    }

    // A request's first byte is here: its head is due within the head limit.
    void StartRequest() {
        _requestStart = Clock::now();
        _parser.emplace();
        _parser->header_limit(kMaxHeadBytes);
        _parser->body_limit(_server._largestBody);  // the route's own limit once the head is in
        _headDone = false;
        Deadline(_requestStart + Seconds(Options().HeadTimeout));
        Parse();
    }

    // Parses what is buffered; reads more while the request is not whole.
    void Parse() {
        beast::error_code ec;
        while (_buffer.size() > 0 && !_parser->is_done()) {
            const std::size_t used = _parser->put(_buffer.data(), ec);
            _buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec) {
                Refuse(ec);
                return;
            }
            if (!_headDone && _parser->is_header_done()) {
                _headDone = true;
                if (!OnHead()) {
                    return;
                }
            }
            if (used == 0) {
                break;
            }
        }
        if (_parser->is_done()) {
            if (!_headDone) {
                _headDone = true;
                if (!OnHead()) {
                    return;
                }
            }
            Dispatch();
            return;
        }
        if (ReadSize() == 0) {
            Answer(431, "header too large", false);  // cannot happen within the limits
            return;
        }
        _socket.async_read_some(_buffer.prepare(ReadSize()),
                                [self = shared_from_this()](beast::error_code rec, std::size_t n) {
                                    if (rec) {
                                        self->Close();  // gone, reset, or cut at its deadline
                                        return;
                                    }
                                    self->_buffer.commit(n);
                                    self->Parse();
                                });
    }

    // The body limit of the request's route: a declared length over it is refused now,
    // a chunked body when it passes it.
    bool BodyFits() {
        const std::string_view target = _parser->get().target();
        const auto limit =
            _server._bodyLimits.find(std::string(target.substr(0, target.find('?'))));
        const std::size_t bytes =
            limit != _server._bodyLimits.end() ? limit->second : kMaxBodyBytes;
        if (const auto length = _parser->content_length(); length && *length > bytes) {
            return false;
        }
        _parser->body_limit(bytes);
        return true;
    }

    // The head is in: checks it, and starts the body's deadline. False when the request
    // was answered (refused) or is waiting for a "100 Continue" to be written.
    bool OnHead() {
        const auto& head = _parser->get();
        NoteOrigin();
        // Only chunked is understood, and a length beside a coding leaves two ways of
        // reading where the body ends (a smuggled request for whoever reads it the
        // other way): both are refused.
        if (head.count(http::field::transfer_encoding) > 0 &&
            (head.count(http::field::transfer_encoding) > 1 ||
             head.count(http::field::content_length) > 0 ||
             !beast::iequals(head[http::field::transfer_encoding], "chunked"))) {
            Answer(400, "bad request", true);
            return false;
        }
        if (!BodyFits()) {
            Refuse(http::error::body_limit);
            return false;
        }
        Deadline(Options().BodyTimeout);
        if (!_parser->is_done() && beast::iequals(head[http::field::expect], "100-continue")) {
            // Unless the body is here already, the client waits to be told to go on. (A
            // declared length over the limit failed the head already.)
            beast::error_code ec;
            const std::size_t used = _buffer.size() > 0 ? _parser->put(_buffer.data(), ec) : 0;
            _buffer.consume(used);
            if (ec && ec != http::error::need_more) {
                Refuse(ec);
                return false;
            }
            if (!_parser->is_done() && _buffer.size() == 0) {
                _out = head.version() == 10 ? "HTTP/1.0 100 Continue\r\n\r\n"
                                            : "HTTP/1.1 100 Continue\r\n\r\n";
                Deadline(Options().WriteTimeout);
                asio::async_write(_socket, asio::buffer(_out),
                                  [self = shared_from_this()](beast::error_code wec, std::size_t) {
                                      self->_out.clear();
                                      if (wec) {
                                          self->Close();
                                          return;
                                      }
                                      self->Deadline(self->Options().BodyTimeout);
                                      self->Parse();
                                  });
                return false;
            }
        }
        return true;
    }

    // A request that cannot be read: over a limit or malformed.
    void Refuse(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            Answer(413, "body too large", true);
        } else if (ec == http::error::header_limit) {
            Answer(431, "header too large", false);
        } else {
            Answer(400, "bad request", false);
        }
    }

    // An error answer that ends the connection.
    void Answer(int status, const std::string& text, bool linger) {
        NoteOrigin();
        HttpAnswer res;
        ErrorBody(res, status, text);
        _linger = linger;
        const std::string method = _parser ? std::string(_parser->get().method_string()) : "";
        const std::string target = _parser ? std::string(_parser->get().target()) : "";
        _buffer.consume(_buffer.size());  // nothing more is read as a request
        Send(std::move(res), method, target, 11, false, false);
    }

    void Dispatch() {
        http::request<http::string_body> req = _parser->release();
        _parser.reset();
        HttpRequest request;
        request.Method = std::string(req.method_string());
        const std::string_view target = req.target();
        request.Path = std::string(target.substr(0, target.find('?')));
        request.Body = std::move(req.body());
        request.RemoteAddress = _address;
        if (const auto q = target.find('?'); q != std::string_view::npos) {
            request.Query = std::string(target.substr(q + 1));
        }
        request.ThrongKey = std::string(req["X-Throng-Key"]);
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        const bool head = req.method() == http::verb::head;

        HttpAnswer res;
        // A browser's preflight costs the player nothing of its rate.
        if (req.method() == http::verb::options && !Options().AllowedOrigins.empty() &&
            req.count(http::field::origin) > 0 &&
            req.count(http::field::access_control_request_method) > 0) {
            Preflight(request.Path, res);
            Send(std::move(res), request.Method, request.Path, version, keepAlive, false);
            return;
        }
        if (!_server._limiter.Allow(_address)) {
            res.Headers.emplace_back("Retry-After", "1");
            ErrorBody(res, 429, "too many requests");
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        const auto route = _server._routes.find(request.Path);
        if (route == _server._routes.end()) {
            ErrorBody(res, 404, "not found");
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        auto entry = route->second.find(head ? std::string("GET") : request.Method);
        if (entry == route->second.end()) {
            std::string allow;
            for (const auto& [method, _] : route->second) {
                allow += (allow.empty() ? "" : ", ") + method;
            }
            res.Headers.emplace_back("Allow", allow);
            ErrorBody(res, 405, "method not allowed");
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        const ScoreServer::RouteEntry& handler = entry->second;
        NoDeadline();
        if (handler.Where == ScoreServer::RunsOn::Async) {
            // An answer given on this connection's thread is sent at once; one from
            // elsewhere is queued to it.
            auto reply = [self = shared_from_this(), method = request.Method, path = request.Path,
                          version, keepAlive, head](HttpAnswer answer) mutable {
                if (tCurrentWorker == &self->_worker) {
                    self->Send(std::move(answer), method, path, version, keepAlive, head);
                    return;
                }
                asio::post(
                    self->_worker.Io, [self, answer = std::move(answer), method = std::move(method),
                                       path = std::move(path), version, keepAlive, head]() mutable {
                        self->Send(std::move(answer), method, path, version, keepAlive, head);
                    });
            };
            try {
                handler.Async(request, std::move(reply));
            } catch (const std::exception& ex) {
                LimitedError(_server._impl->ErrorLog, "Request error",
                             std::string("Request error: ") + ex.what());
                ErrorBody(res, 500, "server error");
                Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            }
            return;
        }
        if (handler.Where == ScoreServer::RunsOn::Io || Options().StorageThreads == 0) {
            // (Storage work on this I/O thread with --storage-threads 0: a blocking call
            // holds only this thread, the others go on serving.)
            Run(handler, request, res);
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        // Storage work on its own threads; the answer comes back to this connection's
        // thread. Nothing else is read meanwhile, so answers keep the request order.
        asio::post(_server._impl->Storage,
                   [self = shared_from_this(), &handler, request = std::move(request), version,
                    keepAlive, head]() mutable {
                       HttpAnswer answer;
                       self->Run(handler, request, answer);
                       asio::post(self->_worker.Io,
                                  [self, answer = std::move(answer), request = std::move(request),
                                   version, keepAlive, head]() mutable {
                                      self->Send(std::move(answer), request.Method, request.Path,
                                                 version, keepAlive, head);
                                  });
                   });
    }

    void Run(const ScoreServer::RouteEntry& handler, const HttpRequest& req, HttpAnswer& res) {
        try {
            handler.Run(req, res);
        } catch (const std::exception& ex) {
            LimitedError(_server._impl->ErrorLog, "Request error",
                         std::string("Request error: ") + ex.what());
            ErrorBody(res, 500, "server error");
        }
    }

    // The origin of the request just read, when it is one of the allowed.
    void NoteOrigin() {
        _corsOrigin.clear();
        if (!_parser || Options().AllowedOrigins.empty()) {
            return;
        }
        const auto origin = _parser->get()[http::field::origin];
        for (const std::string& allowed : Options().AllowedOrigins) {
            if (origin == allowed) {
                _corsOrigin = allowed;
                return;
            }
        }
    }

    void Preflight(const std::string& path, HttpAnswer& res) {
        const auto route = _server._routes.find(path);
        if (route == _server._routes.end()) {
            ErrorBody(res, 404, "not found");
            return;
        }
        if (_corsOrigin.empty()) {
            ErrorBody(res, 403, "origin not allowed");
            return;
        }
        std::string methods;
        for (const auto& [method, _] : route->second) {
            methods += method + ", ";
        }
        res.Status = 204;
        res.ContentType.clear();
        res.Headers.emplace_back("Access-Control-Allow-Methods", methods + "OPTIONS");
        res.Headers.emplace_back("Access-Control-Allow-Headers", kCorsAllowHeaders);
        res.Headers.emplace_back("Access-Control-Max-Age", std::to_string(kCorsMaxAge));
    }

    // The answer's bytes, as HTTP/1.1 (or 1.0) writes them, appended to `out`.
    void AppendAnswer(const HttpAnswer& answer, unsigned version, bool keepAlive, bool head,
                      std::string& out) const {
        const auto status = static_cast<http::status>(answer.Status);
        out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(answer.Status);
        out += ' ';
        out += http::obsolete_reason(status);
        out += "\r\n";
        const auto field = [&out](std::string_view name, std::string_view value) {
            out += name;
            out += ": ";
            out += value;
            out += "\r\n";
        };
        if (!answer.ContentType.empty()) {
            field("Content-Type", answer.ContentType);
        }
        for (const auto& [name, value] : answer.Headers) {
            field(name, value);
        }
        if (!Options().AllowedOrigins.empty()) {
            // Every answer, errors included, so that a page can read why it failed.
            if (!_corsOrigin.empty()) {
                field("Access-Control-Allow-Origin", _corsOrigin);
                field("Access-Control-Expose-Headers", "Retry-After");
            }
            field("Vary", "Origin");
        }
        // (HTTP/1.0 closes unless told otherwise, 1.1 keeps the connection unless told.)
        if (version == 10 && keepAlive) {
            field("Connection", "keep-alive");
        } else if (version != 10 && !keepAlive) {
            field("Connection", "close");
        }
        const bool bodiless = answer.Status < 200 || answer.Status == 204 || answer.Status == 304;
        if (!bodiless) {
            field("Content-Length", std::to_string(answer.Body.size()));
        }
        out += "\r\n";
        if (!bodiless && !head) {
            out += answer.Body;  // HEAD: the length stays that of the GET answer
        }
    }

    void Send(HttpAnswer answer, const std::string& method, std::string_view path, unsigned version,
              bool keepAlive, bool head) {
        LogRequest(method, path, answer.Status);
        if (_server._observer) {
            const bool routed = _server._routes.contains(std::string(path));
            _server._observer(routed ? std::string(path) : std::string("other"), answer.Status,
                              std::chrono::duration<double>(Clock::now() - _requestStart).count());
        }
        AppendAnswer(answer, version, keepAlive, head, _out);
        // Pipelined requests: while the next one is already here whole, this answer
        // waits, and the answers go out together in one write once none is.
        if (keepAlive && _out.size() < kMaxPending && NextRequestBuffered()) {
            WaitForRequest();
            return;
        }
        Deadline(Options().WriteTimeout);
        asio::async_write(
            _socket, asio::buffer(_out),
            [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                self->_out.clear();
                if (ec) {
                    self->Close();
                } else if (!keepAlive) {
                    self->Finish();
                } else {
                    self->WaitForRequest();
                }
            });
    }

    // A whole request (head and body) is in the buffer already.
    bool NextRequestBuffered() const {
        if (_buffer.size() == 0) {
            return false;
        }
        // A throwaway parser with the same limits as the real one; _buffer is only looked at, not
        // consumed. A partial or malformed next request gives false, so waiting answers are
        // written before it is dealt with.
        http::request_parser<http::string_body> probe;
        probe.header_limit(kMaxHeadBytes);
        probe.body_limit(kMaxBodyBytes);
        // Without eager, put would stop after the head and a request with a body would not count
        // as complete.
        probe.eager(true);
        beast::error_code ec;
        probe.put(_buffer.data(), ec);
        return !ec && probe.is_done();
    }

    void LogRequest(const std::string& method, std::string_view path, int status) {
        if (status < 500 && !Options().LogRequests) {
            return;
        }
        const std::string what = (method.empty() ? "-" : LoggablePath(method)) + " " +
                                 LoggablePath(path) + " " + std::to_string(status);
        const std::string line = what + " from " + _address;
        if (status >= 500) {
            // A failing storage fails every request alike: a few lines say so.
            const bool routed = _server._routes.contains(std::string(path));
            LimitedError(_server._impl->ErrorLog,
                         routed ? what : LoggablePath(method) + " other " + std::to_string(status),
                         line);
        } else if (Options().LogRequests) {
            engine::Log::Info("{}", line);
        }
    }

    // After the last answer: our side is shut; a refused body is drained for a moment
    // (bounded) so that the client can read the answer.
    void Finish() {
        beast::error_code ec;
        _socket.shutdown(tcp::socket::shutdown_send, ec);
        if (!_linger) {
            Close();
            return;
        }
        Deadline(Clock::now() + kLingerTime);
        Drain();
    }

    void Drain() {
        _scratch.resize(16384);
        _socket.async_read_some(asio::buffer(_scratch),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->_drained += n;
                                    if (ec || self->_drained >= kLingerBytes) {
                                        self->Close();
                                        return;
                                    }
                                    self->Drain();
                                });
    }

    void Close() {
        if (_closed) {
            return;
        }
        _closed = true;
        beast::error_code ec;
        _socket.shutdown(tcp::socket::shutdown_both, ec);
        _socket.close(ec);
        _timer.cancel();
    }

    ScoreServer& _server;
    Worker& _worker;
    tcp::socket _socket;
    asio::steady_timer _timer;
    Clock::time_point _deadline = Clock::time_point::max();
    Clock::time_point _timerAt{};
    std::uint64_t _timerGen = 0;
    bool _timerArmed = false;
    bool _closed = false;
    std::string _address;
    beast::flat_buffer _buffer{kMaxHeadBytes + kMaxBodyBytes};
    std::optional<http::request_parser<http::string_body>> _parser;
    bool _headDone = false;
    bool _linger = false;
    Clock::time_point _requestStart = Clock::now();
    std::size_t _drained = 0;
    std::vector<char> _scratch;  // what is drained after a refused body
    std::string _out;            // answers not yet written (several, when pipelined)
    static constexpr std::size_t kMaxPending = 64 * 1024;
    std::string _corsOrigin;  // the allowed origin of the request being answered
    IdleConnections::Mark _idle;
};

std::shared_ptr<Session> IdleConnections::TakeOldest(const std::vector<IdleConnections*>& lists) {
    std::vector<std::unique_lock<std::mutex>> locks;
    for (IdleConnections* list : lists) {
        locks.emplace_back(list->_mutex);
    }
    for (;;) {
        IdleConnections* oldest = nullptr;
        for (IdleConnections* list : lists) {
            if (list->_head != nullptr &&
                (oldest == nullptr || list->_head->Since < oldest->_head->Since)) {
                oldest = list;
            }
        }
        if (oldest == nullptr) {
            return nullptr;
        }
        Mark& mark = *oldest->_head;
        oldest->Unlink(mark);
        mark.Taken = true;
        // (A session being destroyed waits on this lock to leave; it has none to give.)
        if (auto session = mark.Owner->weak_from_this().lock()) {
            return session;
        }
    }
}

ScoreServer::ScoreServer(IScoreStorage& storage, ServerOptions options)
    : _storage(storage),
      _options(options),
      _limiter(options.RateLimit),
      _connections(options.MaxConnections, options.MaxConnectionsPerAddress),
      _largestBody(kMaxBodyBytes),
      _impl(std::make_unique<Impl>(options.IoThreads, std::max(1, options.StorageThreads))) {
    DefaultRoutes();
}

// Run has to have returned before this, as its threads use _impl.
ScoreServer::~ScoreServer() {
    Stop();
    // Lets work already given to the pool finish first. The wait after it covers submissions that
    // the storage completes on threads of its own.
    _impl->Storage.join();
    std::unique_lock lock(_impl->InFlightMutex);
    _impl->InFlightDone.wait(lock, [this] { return _impl->InFlight == 0; });
}

void ScoreServer::BodyLimit(const std::string& path, std::size_t bytes) {
    _bodyLimits[path] = bytes;
    _largestBody = std::max(_largestBody, bytes);
}

// Takes no lock, while the I/O threads read the table freely: add routes before Run. A second call
// for the same method and path replaces the first.
void ScoreServer::Route(const std::string& method, const std::string& path, RunsOn where,
                        Handler handler) {
    _routes[path][method] = RouteEntry{where, std::move(handler), nullptr};
}

void ScoreServer::RouteAsync(const std::string& method, const std::string& path,
                             AsyncHandler handler) {
    _routes[path][method] = RouteEntry{RunsOn::Async, nullptr, std::move(handler)};
}

namespace {

HttpAnswer SubmitAnswer(SubmitResult result, std::exception_ptr error, LogLimiter& log) {
    HttpAnswer res;
    if (!error) {
        res.Body = AnswerJson(result);
        return res;
    }
    try {
        std::rethrow_exception(error);
    } catch (const StorageCannotWrite& ex) {
        // Logged by the storage when it starts; the requests' lines are held to a few.
        ErrorBody(res, 503, "storage cannot write");
        if (ex.State() == WriteState::DiskFull) {
            res.Headers.emplace_back("Retry-After", kRetryFull);
        }
    } catch (const CircuitOpen&) {
        ErrorBody(res, 503, "storage unavailable");
    } catch (const StorageError& ex) {
        LimitedError(log, "Storage error", std::string("Storage error: ") + ex.what());
        ErrorBody(res, 500, "storage failed");
    } catch (const std::exception& ex) {
        LimitedError(log, "Request error", std::string("Request error: ") + ex.what());
        ErrorBody(res, 500, "server error");
    }
    return res;
}

}  // namespace

void ScoreServer::SubmitGathered(Worker& worker) {
    std::vector<IScoreStorage::Pending> many;
    many.swap(worker.Submissions);
    if (!many.empty()) {
        _storage.SubmitManyAsync(std::move(many));
    }
}

void ScoreServer::DefaultRoutes() {
    RouteAsync("POST", "/score", [this](const HttpRequest& req, Reply reply) {
        ParsedSubmission parsed = ParseSubmission(req.Body);
        if (!parsed.Value) {
            HttpAnswer res;
            ErrorBody(res, 400, parsed.Error);
            reply(std::move(res));
            return;
        }
        // The answer's JSON is made on an I/O thread, not on the storage's writer.
        _impl->InFlight.fetch_add(1);
        auto done = [this, reply](SubmitResult result, std::exception_ptr error) {
            // Whichever thread has the answer makes its JSON (an I/O thread, for SQLite's
            // writer); the reply goes to the connection's own thread.
            reply(SubmitAnswer(std::move(result), error, _impl->ErrorLog));
            if (_impl->InFlight.fetch_sub(1) == 1) {
                std::lock_guard lock(_impl->InFlightMutex);
                _impl->InFlightDone.notify_all();
            }
        };
        if (Worker* worker = tCurrentWorker;
            worker != nullptr && _storage.SubmitsWithoutBlocking()) {
            // The requests that came in with this one (ready on this thread's other
            // connections) are read first, and the storage gets them all at once: their
            // rows share one commit. (A handler posted now runs after the handlers that
            // are ready already.)
            if (worker->Submissions.empty()) {
                asio::post(worker->Io, [this, worker] { SubmitGathered(*worker); });
            }
            worker->Submissions.push_back({std::move(*parsed.Value), std::move(done)});
            return;
        }
        if (_storage.SubmitsWithoutBlocking() || _options.StorageThreads == 0) {
            _storage.SubmitAsync(*parsed.Value, std::move(done));
            return;
        }
        // A storage that blocks (Redis) waits on a storage thread, not on this one.
        asio::post(_impl->Storage,
                   [this, submission = std::move(*parsed.Value), done = std::move(done)]() mutable {
                       _storage.SubmitAsync(submission, std::move(done));
                   });
    });
    Route("GET", "/health", RunsOn::Storage, [this](const HttpRequest&, HttpAnswer& res) {
        if (!_storage.Healthy()) {
            ErrorBody(res, 503, "storage unavailable");
            return;
        }
        const WriteState writes = _storage.Writable();
        if (writes != WriteState::Ok) {
            res.Status = 503;
            res.Body =
                nlohmann::json{{"error", "storage cannot write"}, {"reason", Describe(writes)}}
                    .dump();
            if (writes == WriteState::DiskFull) {
                res.Headers.emplace_back("Retry-After", kRetryFull);
            }
            return;
        }
        res.Body = R"({"status":"ok"})";
    });
}

int ScoreServer::Bind(const std::string& host, int port) {
    beast::error_code ec;
    // Accepts numeric addresses only; a host name is not resolved and ends in the exception below.
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                 ": not an IP address");
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = _impl->Acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // On POSIX systems this lets a restarted server bind while connections of the previous run
        // are still in TIME_WAIT.
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 ec.message());
    }
    // Asked of the socket rather than taken from `port`: with port 0 the system picks a free one,
    // and this is how the caller learns it.
    return acceptor.local_endpoint().port();
}

void ScoreServer::Impl::Accept(ScoreServer& server) {
    // Connections go round the workers in turn: a few long keep-alive connections
    // (a load balancer's) are spread evenly, which the kernel's hashing of several
    // listening sockets would not promise.
    Worker& worker = *Workers[NextWorker];
    NextWorker = (NextWorker + 1) % Workers.size();
    Acceptor.async_accept(
        worker.Io, [this, &server, &worker](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !Acceptor.is_open()) {
                return;
            }
            if (ec) {
                // Out of descriptors, most likely: wait a moment instead of spinning.
                std::uint64_t skipped = 0;
                if (AcceptErrorLog.Allow(skipped)) {
                    engine::Log::Error("Cannot accept a connection: {}", ec.message());
                }
                AcceptRetry.expires_after(kAcceptRetry);
                AcceptRetry.async_wait([this, &server](beast::error_code) { Accept(server); });
                return;
            }
            beast::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            std::string address = endpointError ? "" : remote.address().to_string();
            auto admit = endpointError ? ConnectionLimits::Admit::AddressFull
                                       : server._connections.TryOpen(address);
            if (admit == ConnectionLimits::Admit::TotalFull) {
                // Full: the oldest idle connection makes room (this one is let in at once,
                // over the cap until that one is closed).
                if (auto idle = IdleConnections::TakeOldest(IdleLists)) {
                    if (server._connections.OpenOverTotal(address)) {
                        admit = ConnectionLimits::Admit::Yes;
                    }
                    std::uint64_t skipped = 0;
                    if (IdleClosedLog.Allow(skipped)) {
                        engine::Log::Info(
                            "Connections at their cap: closed the oldest idle one, from {}, to "
                            "make room ({} more closed since the last such line)",
                            idle->Address(), skipped);
                    }
                    idle->CloseSoon();
                }
            }
            if (admit != ConnectionLimits::Admit::Yes) {
                std::uint64_t skipped = 0;
                if (!endpointError && RefusedLog.Allow(skipped)) {
                    engine::Log::Info(
                        "Refused a connection from {}: too many connections ({} "
                        "more refused since the last such line)",
                        address, skipped);
                }
                socket.close(endpointError);
            } else {
                socket.set_option(tcp::no_delay(true), ec);  // answers are small: send at once
                auto session = std::make_shared<Session>(server, worker, std::move(socket),
                                                         std::move(address));
                asio::post(worker.Io, [session] { session->Start(); });
            }
            Accept(server);
        });
}

void ScoreServer::Impl::Housekeep() {
    Housekeeping.expires_after(kHousekeeping);
    Housekeeping.async_wait([this](beast::error_code ec) {
        if (ec) {
            return;
        }
        ErrorLog.Flush([](const std::string& kind, std::uint64_t count) {
            engine::Log::Error("{} more lines like \"{} ...\" were suppressed", count, kind);
        });
        Housekeep();
    });
}

void ScoreServer::Run() {
    Impl& impl = *_impl;
    impl.Accept(*this);
    impl.Housekeep();
    // A handler that throws ends its connection, never the server.
    const auto serve = [&impl](Worker& worker) {
        tCurrentWorker = &worker;
        // Run until Stop, even while a worker has no connection at all.
        auto busy = asio::make_work_guard(worker.Io);
        for (;;) {
            try {
                worker.Io.run();
                break;
            } catch (const std::exception& ex) {
                LimitedError(impl.ErrorLog, "Connection error",
                             std::string("Connection error: ") + ex.what());
            }
        }
        tCurrentWorker = nullptr;
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < impl.Workers.size(); ++i) {
        threads.emplace_back(serve, std::ref(*impl.Workers[i]));
    }
    serve(*impl.Workers[0]);
    for (auto& t : threads) {
        t.join();
    }
    // Submissions gathered when the loops stopped still get their answers (which no one
    // sends now), so that none is left in flight.
    for (auto& worker : impl.Workers) {
        SubmitGathered(*worker);
    }
}

void ScoreServer::Stop() {
    for (auto& worker : _impl->Workers) {
        worker->Io.stop();
    }
}

}  // namespace scores_server
