#include "ScoreServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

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

void ErrorBody(HttpAnswer& res, int status, const std::string& text) {
    res.Status = status;
    res.Body = nlohmann::json{{"error", text}}.dump();
    res.ContentType = "application/json";
}

// Request paths come from outside: shown in the log without control characters, and
// not too long.
std::string LoggablePath(std::string_view path) {
    std::string out;
    for (char c : path.substr(0, 120)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    if (path.size() > 120) {
        out += "...";
    }
    return out;
}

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
        if (now - last < 1000 || !_last.compare_exchange_strong(last, now)) {
            ++_skipped;
            return false;
        }
        skipped = _skipped.exchange(0);
        return true;
    }

private:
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
    return {};
}

struct ScoreServer::Impl {
    explicit Impl(int storageThreads)
        : Acceptor(Io), AcceptRetry(Io), Storage(static_cast<std::size_t>(storageThreads)) {}

    // Accepts for ever; a connection over a cap is closed at once.
    void Accept(ScoreServer& server);

    asio::io_context Io;
    tcp::acceptor Acceptor;
    asio::steady_timer AcceptRetry;
    asio::thread_pool Storage;
    // Submissions handed to the storage and not yet answered: the server is not torn
    // down under a storage thread that still has one.
    // (A counter of its own: the lock is taken only when it falls to zero.)
    std::mutex InFlightMutex;
    std::condition_variable InFlightDone;
    std::atomic<std::size_t> InFlight{0};
    LogThrottle RefusedLog;
    LogThrottle AcceptErrorLog;
};

// One connection: reads requests one after another (so pipelined requests are
// answered in order), each under its deadlines, and answers each.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ScoreServer& server, tcp::socket socket, std::string address)
        : _server(server), _stream(std::move(socket)), _address(std::move(address)) {}

    ~Session() { _server._connections.Close(_address); }

    void Start() { WaitForRequest(); }

private:
    const ServerOptions& Options() const { return _server._options; }

    // Keep-alive: wait for the first byte of the next request under the idle limit,
    // unless it is already here (pipelined).
    void WaitForRequest() {
        if (_buffer.size() > 0) {
            ReadHead();
            return;
        }
        _stream.expires_after(Seconds(Options().IdleTimeout));
        _stream.async_read_some(_buffer.prepare(1024),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) {
                                        self->Close();
                                        return;
                                    }
                                    self->_buffer.commit(n);
                                    self->ReadHead();
                                });
    }

    // The whole head within its deadline, counted from its first byte.
    void ReadHead() {
        _requestStart = std::chrono::steady_clock::now();
        _parser.emplace();
        _parser->header_limit(kMaxHeadBytes);
        _parser->body_limit(_server._largestBody);  // the route's own limit once the head is in
        _stream.expires_after(Seconds(Options().HeadTimeout));
        http::async_read_header(
            _stream, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        if (ec) {
            Refuse(ec);
            return;
        }
        const auto& head = _parser->get();
        if (!BodyFits()) {
            Refuse(http::error::body_limit);
            return;
        }
        if (_parser->is_done()) {
            Dispatch();
            return;
        }
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            // The body fits (a declared length over the limit failed the head already).
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                           head.version());
            _stream.expires_after(Seconds(Options().WriteTimeout));
            http::async_write(
                _stream, *cont,
                [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
                    if (wec) {
                        self->Close();
                        return;
                    }
                    self->ReadBody();
                });
            return;
        }
        ReadBody();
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

    void ReadBody() {
        _stream.expires_after(Seconds(Options().BodyTimeout));
        http::async_read(_stream, _buffer, *_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->Refuse(ec);
                                 return;
                             }
                             self->Dispatch();
                         });
    }

    // A request that cannot be read: over a limit, malformed, too slow, or the client
    // went away.
    void Refuse(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            Answer(413, "body too large", true);
        } else if (ec == http::error::header_limit) {
            Answer(431, "header too large", false);
        } else if (ec == beast::error::timeout) {
            // Too slow: no answer is owed to a client that does not finish its request.
            Close();
        } else if (ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
            Close();
        } else {
            Answer(400, "bad request", false);
        }
    }

    // An error answer that ends the connection.
    void Answer(int status, const std::string& text, bool linger) {
        HttpAnswer res;
        ErrorBody(res, status, text);
        _linger = linger;
        const std::string method = _parser ? std::string(_parser->get().method_string()) : "";
        const std::string target = _parser ? std::string(_parser->get().target()) : "";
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
        if (handler.Where == ScoreServer::RunsOn::Async) {
            // An answer given on this connection's strand is sent at once; one from
            // elsewhere is queued to the strand (not run inline by whichever thread runs
            // the I/O, which would pile a whole batch's sends on the storage's writer).
            auto reply = [self = shared_from_this(), method = request.Method, path = request.Path,
                          version, keepAlive, head](HttpAnswer answer) mutable {
                // target() points into the executor object: keep it alive while reading.
                const auto executor = self->_stream.get_executor();
                const auto* strand =
                    executor.target<asio::strand<asio::io_context::executor_type>>();
                if (strand != nullptr && strand->running_in_this_thread()) {
                    self->Send(std::move(answer), method, path, version, keepAlive, head);
                    return;
                }
                asio::post(self->_stream.get_executor(),
                           [self, answer = std::move(answer), method = std::move(method),
                            path = std::move(path), version, keepAlive, head]() mutable {
                               self->Send(std::move(answer), method, path, version, keepAlive,
                                          head);
                           });
            };
            try {
                handler.Async(request, std::move(reply));
            } catch (const std::exception& ex) {
                engine::Log::Error("Request error: {}", ex.what());
                ErrorBody(res, 500, "server error");
                Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            }
            return;
        }
        if (handler.Where == ScoreServer::RunsOn::Io) {
            Run(handler, request, res);
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        if (Options().StorageThreads == 0) {
            // Storage work on this I/O thread: a blocking call holds only this thread,
            // the others go on serving.
            Run(handler, request, res);
            Send(std::move(res), request.Method, request.Path, version, keepAlive, head);
            return;
        }
        // Storage work on its own threads; the answer comes back to this connection's
        // strand. Nothing else is read meanwhile, so answers keep the request order.
        asio::post(_server._impl->Storage,
                   [self = shared_from_this(), &handler, request = std::move(request), version,
                    keepAlive, head]() mutable {
                       HttpAnswer answer;
                       Run(handler, request, answer);
                       asio::post(self->_stream.get_executor(),
                                  [self, answer = std::move(answer), request = std::move(request),
                                   version, keepAlive, head]() mutable {
                                      self->Send(std::move(answer), request.Method, request.Path,
                                                 version, keepAlive, head);
                                  });
                   });
    }

    static void Run(const ScoreServer::RouteEntry& handler, const HttpRequest& req,
                    HttpAnswer& res) {
        try {
            handler.Run(req, res);
        } catch (const std::exception& ex) {
            engine::Log::Error("Request error: {}", ex.what());
            ErrorBody(res, 500, "server error");
        }
    }

    void Send(HttpAnswer answer, const std::string& method, std::string_view path, unsigned version,
              bool keepAlive, bool head) {
        LogRequest(method, path, answer.Status);
        if (_server._observer) {
            const bool routed = _server._routes.contains(std::string(path));
            _server._observer(
                routed ? std::string(path) : std::string("other"), answer.Status,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - _requestStart)
                    .count());
        }
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.Status), version);
        res->set(http::field::content_type, answer.ContentType);
        for (const auto& [name, value] : answer.Headers) {
            res->set(name, value);
        }
        res->keep_alive(keepAlive);
        res->body() = std::move(answer.Body);
        res->prepare_payload();
        if (head) {
            res->body().clear();  // the length stays that of the GET answer
        }
        // Pipelined requests: while the next one is already here whole, this answer
        // waits, and the answers go out together in one write once none is.
        const bool more =
            keepAlive && !res->need_eof() && _pending.size() < kMaxPending && NextRequestBuffered();
        if (more || !_pending.empty()) {
            AppendMessage(*res, _pending);
            if (more) {
                WaitForRequest();
                return;
            }
            _stream.expires_after(Seconds(Options().WriteTimeout));
            asio::async_write(_stream, asio::buffer(_pending),
                              [self = shared_from_this(), eof = res->need_eof()](
                                  beast::error_code ec, std::size_t) {
                                  self->_pending.clear();
                                  if (ec) {
                                      self->Close();
                                  } else if (eof) {
                                      self->Finish();
                                  } else {
                                      self->WaitForRequest();
                                  }
                              });
            return;
        }
        _stream.expires_after(Seconds(Options().WriteTimeout));
        http::async_write(_stream, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  self->Close();
                              } else if (res->need_eof()) {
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
        http::request_parser<http::string_body> probe;
        probe.header_limit(kMaxHeadBytes);
        probe.body_limit(kMaxBodyBytes);
        probe.eager(true);
        beast::error_code ec;
        probe.put(_buffer.data(), ec);
        return !ec && probe.is_done();
    }

    // The message's bytes as they would be written, appended to `out`.
    static void AppendMessage(http::response<http::string_body>& res, std::string& out) {
        http::response_serializer<http::string_body> sr{res};
        beast::error_code ec;
        do {
            sr.next(ec, [&](beast::error_code&, const auto& buffers) {
                for (const auto b : beast::buffers_range_ref(buffers)) {
                    out.append(static_cast<const char*>(b.data()), b.size());
                }
                sr.consume(beast::buffer_bytes(buffers));
            });
        } while (!ec && !sr.is_done());
    }

    void LogRequest(const std::string& method, std::string_view path, int status) {
        if (status < 500 && !Options().LogRequests) {
            return;
        }
        const std::string line = (method.empty() ? "-" : LoggablePath(method)) + " " +
                                 LoggablePath(path) + " " + std::to_string(status) + " from " +
                                 _address;
        if (status >= 500) {
            engine::Log::Error("{}", line);
        } else if (Options().LogRequests) {
            engine::Log::Info("{}", line);
        }
    }

    // After the last answer: our side is shut; a refused body is drained for a moment
    // (bounded) so that the client can read the answer.
    void Finish() {
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (!_linger) {
            Close();
            return;
        }
        _stream.expires_after(kLingerTime);
        Drain();
    }

    void Drain() {
        _scratch.resize(16384);
        _stream.async_read_some(asio::buffer(_scratch),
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
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        _stream.close();
    }

    ScoreServer& _server;
    beast::tcp_stream _stream;
    std::string _address;
    beast::flat_buffer _buffer{kMaxHeadBytes + kMaxBodyBytes};
    std::optional<http::request_parser<http::string_body>> _parser;
    bool _linger = false;
    std::chrono::steady_clock::time_point _requestStart = std::chrono::steady_clock::now();
    std::size_t _drained = 0;
    std::vector<char> _scratch;  // what is drained after a refused body
    std::string _pending;        // answers to pipelined requests, not yet written
    static constexpr std::size_t kMaxPending = 64 * 1024;
};

ScoreServer::ScoreServer(IScoreStorage& storage, ServerOptions options)
    : _storage(storage),
      _options(options),
      _limiter(options.RateLimit),
      _connections(options.MaxConnections, options.MaxConnectionsPerAddress),
      _largestBody(kMaxBodyBytes),
      _impl(std::make_unique<Impl>(std::max(1, options.StorageThreads))) {
    DefaultRoutes();
}

ScoreServer::~ScoreServer() {
    Stop();
    _impl->Storage.join();
    std::unique_lock lock(_impl->InFlightMutex);
    _impl->InFlightDone.wait(lock, [this] { return _impl->InFlight == 0; });
}

void ScoreServer::BodyLimit(const std::string& path, std::size_t bytes) {
    _bodyLimits[path] = bytes;
    _largestBody = std::max(_largestBody, bytes);
}

void ScoreServer::Route(const std::string& method, const std::string& path, RunsOn where,
                        Handler handler) {
    _routes[path][method] = RouteEntry{where, std::move(handler), nullptr};
}

void ScoreServer::RouteAsync(const std::string& method, const std::string& path,
                             AsyncHandler handler) {
    _routes[path][method] = RouteEntry{RunsOn::Async, nullptr, std::move(handler)};
}

namespace {

HttpAnswer SubmitAnswer(SubmitResult result, std::exception_ptr error) {
    HttpAnswer res;
    if (!error) {
        res.Body = AnswerJson(result);
        return res;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CircuitOpen&) {
        ErrorBody(res, 503, "storage unavailable");
    } catch (const StorageError& ex) {
        engine::Log::Error("Storage error: {}", ex.what());
        ErrorBody(res, 500, "storage failed");
    } catch (const std::exception& ex) {
        engine::Log::Error("Request error: {}", ex.what());
        ErrorBody(res, 500, "server error");
    }
    return res;
}

}  // namespace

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
            if (_impl->Io.get_executor().running_in_this_thread()) {
                reply(SubmitAnswer(std::move(result), error));  // answered at once
            } else {
                asio::post(_impl->Io, [reply, result = std::move(result), error]() mutable {
                    reply(SubmitAnswer(std::move(result), error));
                });
            }
            if (_impl->InFlight.fetch_sub(1) == 1) {
                std::lock_guard lock(_impl->InFlightMutex);
                _impl->InFlightDone.notify_all();
            }
        };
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
        if (_storage.Healthy()) {
            res.Body = R"({"status":"ok"})";
        } else {
            ErrorBody(res, 503, "storage unavailable");
        }
    });
}

int ScoreServer::Bind(const std::string& host, int port) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                 ": not an IP address");
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = _impl->Acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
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
    return acceptor.local_endpoint().port();
}

void ScoreServer::Impl::Accept(ScoreServer& server) {
    Acceptor.async_accept(
        asio::make_strand(Io), [this, &server](beast::error_code ec, tcp::socket socket) {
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
            if (endpointError || !server._connections.TryOpen(address)) {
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
                std::make_shared<Session>(server, std::move(socket), std::move(address))->Start();
            }
            Accept(server);
        });
}

void ScoreServer::Run() {
    Impl& impl = *_impl;
    impl.Accept(*this);
    // A handler that throws ends its connection, never the server.
    const auto serve = [&impl] {
        for (;;) {
            try {
                impl.Io.run();
                return;
            } catch (const std::exception& ex) {
                engine::Log::Error("Connection error: {}", ex.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < _options.IoThreads; ++i) {
        threads.emplace_back(serve);
    }
    serve();
    for (auto& t : threads) {
        t.join();
    }
}

void ScoreServer::Stop() {
    _impl->Io.stop();
}

}  // namespace scores_server
