#pragma once

// Scores in Redis, so that several score servers can share one leaderboard: a sorted
// set holds the order (ZREVRANK gives a place without a scan) and a hash per player
// holds the name, the best and the player's member in the set. One Lua script applies
// a request and reads the answer atomically, whichever server sends it.
//
//   throng:ranks             sorted set; score = best, member = order tag + player id
//   throng:reached           counter numbering the moments players reached their best
//   throng:player:<id hex>   hash: name, best, member
//
// Equal bests are ordered by member, and ZREVRANGE takes greater members first, so the
// order tag is a counter counted down: who reached the best first has the greater tag.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScoreStorage.h"

struct redisContext;

namespace scores_server {

struct RedisOptions {
    // Seconds one request may spend on Redis in all: connecting, sending, waiting for
    // the answer, and the one retry on a new connection.
    double Budget = 0.15;
    // Seconds to wait at start for a Redis that is not up yet or still loading its data.
    double StartWait = 60.0;
};

class RedisStorage : public IScoreStorage {
public:
    // "HOST:PORT". Connects once to check the server and load the script, waiting up to
    // `StartWait` for Redis to be ready (with a log line); throws StorageError.
    explicit RedisStorage(const std::string& address, RedisOptions options = {});
    ~RedisStorage() override;

    SubmitResult Submit(const Submission& submission) override;
    bool Healthy() override;
    std::int64_t Players() override;
    std::string Describe() const override;

    // Verified games.
    KeepResult KeepVerified(const UserHash& user, double score, const std::string& replayId,
                            const std::string& replay) override;
    std::string VerifiedReplay(const std::string& replayId) override;
    void SetVerifiedOnly(bool on) override { _verifiedOnly = on; }

private:
    struct ContextDeleter {
        void operator()(redisContext* c) const;
    };
    using Context = std::unique_ptr<redisContext, ContextDeleter>;

    using Clock = std::chrono::steady_clock;

    // A pooled connection (`reused` true) or a new one made before `deadline`.
    Context Acquire(bool* reused, Clock::time_point deadline);
    void Release(Context c);
    Context Connect(Clock::time_point deadline) const;
    void LoadScript(redisContext* c);
    // Waits for Redis to take commands (up to the start wait).
    void WaitUntilReady();
    std::string Name() const;

    RedisOptions _options;
    std::string _host;
    int _port = 6379;
    std::string _scriptSha;
    std::mutex _mutex;  // guards _idle and _scriptSha
    std::vector<Context> _idle;
    bool _verifiedOnly = false;
};

}  // namespace scores_server
