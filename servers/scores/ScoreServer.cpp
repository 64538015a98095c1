#include "ScoreServer.h"

#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ScoreRequest.h"
#include "engine/core/Log.h"
#include "scores/ScoreRecords.h"

namespace scores_server {

namespace {

void ErrorBody(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", text}}.dump(), "application/json");
}

// Request paths come from outside: shown in the log without control characters, and
// not too long.
std::string LoggablePath(const std::string& path) {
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

MorvaneScores::RespScores ToRecord(const SubmitResult& result) {
    MorvaneScores::RespScores r;
    r.PlayerPlace = result.PlayerPlace;
    r.Scores.reserve(result.Rows.size());
    for (const PageRow& row : result.Rows) {
        MorvaneScores::Score s;
        s.Place = static_cast<std::int32_t>(row.Place);
        s.UserName = row.Name;
        s.BestScore = static_cast<std::uint32_t>(row.Best);  // rounded down; best <= 2^32-1
        s.IsPlayer = row.IsPlayer;
        r.Scores.push_back(std::move(s));
    }
    return r;
}

}  // namespace

ScoreServer::ScoreServer(IScoreStorage& storage, int rateLimit, int threads)
    : _storage(storage), _limiter(rateLimit), _http(std::make_unique<httplib::Server>()) {
    const std::size_t poolSize = static_cast<std::size_t>(std::max(1, threads));
    // The library takes ownership of the queue it is handed.
    _http->new_task_queue = [poolSize] { return new httplib::ThreadPool(poolSize); };
    _http->set_payload_max_length(kMaxBodyBytes);
    _http->set_keep_alive_max_count(1000);
    _http->set_tcp_nodelay(true);  // answers are small: no waiting for more to send
    Routes();
}

ScoreServer::~ScoreServer() = default;

void ScoreServer::Routes() {
    _http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!_limiter.Allow(req.remote_addr)) {
            res.set_header("Retry-After", "1");
            ErrorBody(res, 429, "too many requests");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    _http->Post("/score", [this](const httplib::Request& req, httplib::Response& res) {
        const ParsedSubmission parsed = ParseSubmission(req.body);
        if (!parsed.Value) {
            ErrorBody(res, 400, parsed.Error);
            return;
        }
        try {
            const SubmitResult result = _storage.Submit(*parsed.Value);
            res.set_content(ToRecord(result).ToJson(), "application/json");
        } catch (const StorageError& ex) {
            engine::Log::Error("Storage error: {}", ex.what());
            ErrorBody(res, 500, "storage failed");
        }
    });

    _http->Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        if (_storage.Healthy()) {
            res.set_content(R"({"status":"ok"})", "application/json");
        } else {
            ErrorBody(res, 503, "storage unavailable");
        }
    });

    // Known paths, other methods.
    const auto notAllowed = [](const char* allow) {
        return [allow](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", allow);
            ErrorBody(res, 405, "method not allowed");
        };
    };
    _http->Get("/score", notAllowed("POST"));
    _http->Put("/score", notAllowed("POST"));
    _http->Patch("/score", notAllowed("POST"));
    _http->Delete("/score", notAllowed("POST"));
    _http->Options("/score", notAllowed("POST"));
    _http->Post("/health", notAllowed("GET"));
    _http->Put("/health", notAllowed("GET"));
    _http->Patch("/health", notAllowed("GET"));
    _http->Delete("/health", notAllowed("GET"));
    _http->Options("/health", notAllowed("GET"));

    // Answers the library makes itself (unknown path, body too large, bad request)
    // get a JSON body too.
    _http->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            switch (res.status) {
                case 404:
                    ErrorBody(res, 404, "not found");
                    break;
                case 413:
                    ErrorBody(res, 413, "body too large");
                    break;
                default:
                    ErrorBody(res, res.status, "bad request");
                    break;
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    // One line per request; the body (which holds the player's identity) never.
    _http->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const std::string line = req.method + " " + LoggablePath(req.path) + " " +
                                 std::to_string(res.status) + " from " + req.remote_addr;
        if (res.status >= 500) {
            engine::Log::Error("{}", line);
        } else {
            engine::Log::Info("{}", line);
        }
    });
}

int ScoreServer::Bind(const std::string& host, int port) {
    bool ok;
    int bound = port;
    if (port == 0) {
        bound = _http->bind_to_any_port(host);
        ok = bound > 0;
    } else {
        ok = _http->bind_to_port(host, port);
    }
    if (!ok) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    return bound;
}

void ScoreServer::Run() {
    _http->listen_after_bind();
}

void ScoreServer::Stop() {
    _http->stop();
}

}  // namespace scores_server
