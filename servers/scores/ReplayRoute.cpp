#include "ReplayRoute.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "ScoreRequest.h"
#include "engine/core/Log.h"
#include "simulation/Replay.h"

namespace scores_server {

namespace {

void JsonAnswer(HttpAnswer& res, int status, const nlohmann::json& body) {
    res.Status = status;
    res.Body = body.dump();
    res.ContentType = "application/json";
}

void Error(HttpAnswer& res, int status, const std::string& text) {
    JsonAnswer(res, status, nlohmann::json{{"error", text}});
}

bool IsReplayId(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The value of `key` in a query string, as sent (ids need no decoding).
std::string QueryValue(const std::string& query, const std::string& key) {
    std::size_t at = 0;
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) {
            return pair.substr(key.size() + 1);
        }
        at = end + 1;
    }
    return "";
}

}  // namespace

bool KeyedLimiter::Allow(const std::string& key, ratelimit::Clock::time_point now) {
    std::lock_guard lock(_mutex);
    if (now - _lastSweep > std::chrono::minutes(1)) {
        // Full buckets are the same as none: forget them.
        for (auto it = _buckets.begin(); it != _buckets.end();) {
            it = it->second.IsFull(now) ? _buckets.erase(it) : std::next(it);
        }
        _lastSweep = now;
    }
    auto it = _buckets.find(key);
    if (it == _buckets.end()) {
        it = _buckets.emplace(key, ratelimit::TokenBucket(_rate, _burst, now)).first;
    }
    return it->second.Take(now);
}

std::string ReplayIdOf(const std::string& replay) {
    return ToHex(Sha256(replay)).substr(0, 32);
}

void AddReplayRoutes(ScoreServer& server, IScoreStorage& storage, ReplayVerifier& verifier,
                     const ReplayRouteOptions& options, const ReplayEvents& events) {
    server.BodyLimit("/replay", sim::ReplayFile::MaxFileBytes);
    auto byAddress = std::make_shared<KeyedLimiter>(options.AddressRate, options.AddressBurst);
    auto byUser = std::make_shared<KeyedLimiter>(options.UserRate, options.UserBurst);

    server.RouteAsync(
        "POST", "/replay",
        [&storage, &verifier, options, events, byAddress, byUser](const HttpRequest& req,
                                                                  ScoreServer::Reply reply) {
            HttpAnswer res;
            if (!IsGuidText(req.ThrongKey)) {
                Error(res, 400, "X-Throng-Key must hold the player's identity");
                reply(std::move(res));
                return;
            }
            const UserHash user = HashUserId(req.ThrongKey);
            if (!byAddress->Allow(req.RemoteAddress) || !byUser->Allow(ToHex(user))) {
                res.Headers.emplace_back("Retry-After", "60");
                Error(res, 429, "too many uploads");
                reply(std::move(res));
                return;
            }
            if (events.Uploaded) {
                events.Uploaded();
            }
            auto finished = [&storage, events, user, replay = req.Body,
                             reply](const scores_check::CheckResult& r) mutable {
                HttpAnswer answer;
                std::string verdict = scores_check::VerdictKey(r.Outcome);
                if (r.Verified()) {
                    const std::string id = ReplayIdOf(replay);
                    try {
                        const auto kept = storage.KeepVerified(user, r.Score, id, replay);
                        if (kept == IScoreStorage::KeepResult::Kept) {
                            JsonAnswer(answer, 200,
                                       {{"Verified", true}, {"Score", r.Score}, {"ReplayId", id}});
                        } else if (kept == IScoreStorage::KeepResult::Copied) {
                            verdict = "copied";
                            JsonAnswer(answer, 422,
                                       {{"Verified", false},
                                        {"Reason", verdict},
                                        {"Message", "another player's verified game"}});
                        } else {
                            verdict = "below_best";
                            JsonAnswer(answer, 422,
                                       {{"Verified", false},
                                        {"Reason", verdict},
                                        {"Message", "below the stored best"}});
                        }
                    } catch (const StorageCannotWrite&) {
                        verdict = "storage";
                        answer.Headers.emplace_back("Retry-After", "30");
                        Error(answer, 503, "storage cannot write");
                    } catch (const StorageUnavailable&) {
                        verdict = "storage";
                        answer.Headers.emplace_back("Retry-After", "5");
                        Error(answer, 503, "storage unavailable");
                    } catch (const StorageError& ex) {
                        verdict = "storage";
                        engine::Log::Error("Storage error: {}", ex.what());
                        Error(answer, 500, "storage failed");
                    }
                } else {
                    engine::Log::Info("Replay refused: {} ({})",
                                      scores_check::VerdictText(r.Outcome), r.Detail);
                    JsonAnswer(answer, 422,
                               {{"Verified", false},
                                {"Reason", verdict},
                                {"Message", scores_check::VerdictText(r.Outcome)}});
                }
                if (events.Verdict) {
                    events.Verdict(verdict, r.Seconds);
                }
                reply(std::move(answer));
            };
            if (!verifier.Submit(req.Body, std::move(finished))) {
                res.Headers.emplace_back("Retry-After", std::to_string(options.RetryAfterSeconds));
                Error(res, 503, "verification queue full");
                reply(std::move(res));
            }
        });

    server.Route("GET", "/replay", ScoreServer::RunsOn::Storage,
                 [&storage](const HttpRequest& req, HttpAnswer& res) {
                     const std::string id = QueryValue(req.Query, "id");
                     if (!IsReplayId(id)) {
                         Error(res, 400, "id must be a game's id from the leaderboard");
                         return;
                     }
                     std::string bytes = storage.VerifiedReplay(id);
                     if (bytes.empty()) {
                         Error(res, 404, "no such game");
                         return;
                     }
                     res.Body = std::move(bytes);
                     res.ContentType = "application/octet-stream";
                 });
}

}  // namespace scores_server
