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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScoreStorage.h"

struct redisContext;

namespace scores_server {

class RedisStorage : public IScoreStorage {
public:
    // "HOST:PORT". Connects once to check the server and load the script; throws
    // StorageError.
    explicit RedisStorage(const std::string& address);
    ~RedisStorage() override;

    SubmitResult Submit(const Submission& submission) override;
    bool Healthy() override;
    std::string Describe() const override;

private:
    struct ContextDeleter {
        void operator()(redisContext* c) const;
    };
    using Context = std::unique_ptr<redisContext, ContextDeleter>;

    // A pooled connection (`reused` true) or a new one.
    Context Acquire(bool* reused);
    void Release(Context c);
    Context Connect() const;
    void LoadScript(redisContext* c);

    std::string _host;
    int _port = 6379;
    std::string _scriptSha;
    std::mutex _mutex;  // guards _idle and _scriptSha
    std::vector<Context> _idle;
};

}  // namespace scores_server
