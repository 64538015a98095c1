#pragma once

// POST /replay and GET /replay: a player uploads the replay of a best game, the server
// runs it again (ReplayVerifier) and, when it is real and at least the stored best,
// keeps it as the player's verified game; anyone may then fetch that game by the id the
// leaderboard page carries (never by the player's identity).
//
// POST /replay: header "X-Throng-Key" with the player's identity (kept only as its
// SHA-256, never logged), the replay's bytes as the body. Answers 200
// {"Verified":true,"Score":S,"ReplayId":ID}; 422 {"Verified":false,"Reason":KEY,
// "Message":TEXT} when refused (nothing stored changes); 400 without a valid key; 413 over
// the size cap; 429 (with "Retry-After") over the rate of the address or of the identity;
// 503 (with "Retry-After") while the verification queue is full.
// GET /replay?id=ID: the game's bytes, 404 when there is none (a better one replaced it).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ReplayVerifier.h"
#include "ScoreServer.h"
#include "ScoreStorage.h"
#include "common/TokenBucket.h"

namespace scores_server {

struct ReplayRouteOptions {
    double AddressRate = 0.2;      // uploads a second per source address ...
    double AddressBurst = 4;       // ... after this many at once
    double UserRate = 1.0 / 60.0;  // uploads a second per identity ...
    double UserBurst = 3;
    int RetryAfterSeconds = 5;  // told to a client when the queue is full
};

// What happens to uploads, for the metrics: `verdictKey` is a scores_check::VerdictKey,
// or "below_best" (real, but under the stored best).
struct ReplayEvents {
    std::function<void()> Uploaded;
    std::function<void(const std::string& verdictKey, double seconds)> Verdict;
};

// Token buckets by key (an address, an identity's hash), each `rate` a second up to
// `burst`. Thread-safe.
class KeyedLimiter {
public:
    KeyedLimiter(double rate, double burst) : _rate(rate), _burst(burst) {}
    bool Allow(const std::string& key, ratelimit::Clock::time_point now = ratelimit::Clock::now());

private:
    double _rate;
    double _burst;
    std::mutex _mutex;
    std::unordered_map<std::string, ratelimit::TokenBucket> _buckets;
    ratelimit::Clock::time_point _lastSweep{};
};

// The id of a verified game: the first 16 bytes of the replay's SHA-256, in hex.
std::string ReplayIdOf(const std::string& replay);

// Adds the two routes to `server` (before it runs). `storage`, `verifier` and `events`
// must outlive it.
void AddReplayRoutes(ScoreServer& server, IScoreStorage& storage, ReplayVerifier& verifier,
                     const ReplayRouteOptions& options, const ReplayEvents& events);

}  // namespace scores_server
