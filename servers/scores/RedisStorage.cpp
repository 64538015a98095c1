#include "RedisStorage.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <charconv>
#include <cstdlib>

#include <hiredis/hiredis.h>

#include "engine/core/Log.h"

namespace scores_server {

namespace {

constexpr const char* kRanksKey = "throng:ranks";
constexpr const char* kReachedKey = "throng:reached";
constexpr const char* kPlayerPrefix = "throng:player:";
// Verified games (at the end of this file): by player a hash (score, replay id, member in
// their own order), the order of verified bests, and the games' bytes by id.
constexpr const char* kVerifiedPrefix = "throng:verified:";
constexpr const char* kVerifiedRanksKey = "throng:vranks";

// KEYS: ranks, reached counter, this player's hash.
// ARGV: player id (hex), name, best (decimal text), first place, row count, the
// prefix of the player hashes.
// Answers { place, id1, name1, best1, id2, ... } for the rows of the page. Numbers
// travel as the decimal texts Redis keeps, so no precision is lost in Lua.
constexpr const char* kSubmitScript = R"lua(
local ranks, reachedKey, playerKey = KEYS[1], KEYS[2], KEYS[3]
local id, name, best = ARGV[1], ARGV[2], ARGV[3]
local first, count, playerPrefix = tonumber(ARGV[4]), tonumber(ARGV[5]), ARGV[6]
local known = redis.call('HMGET', playerKey, 'best', 'member')
local member = known[2]
if (not member) or (not known[1]) or tonumber(best) > tonumber(known[1]) then
  local reached = redis.call('INCR', reachedKey)
  local tag = string.format('%016x', 9007199254740991 - reached)
  if member then
    redis.call('ZREM', ranks, member)
  end
  member = tag .. id
  redis.call('ZADD', ranks, best, member)
  redis.call('HSET', playerKey, 'name', name, 'best', best, 'member', member)
else
  redis.call('HSET', playerKey, 'name', name)
end
local verifiedPrefix, order = ARGV[7], ranks
if ARGV[8] == '1' then
  -- Only verified bests are ranked: the page and the place come from their own order.
  order = KEYS[4]
  member = redis.call('HGET', verifiedPrefix .. id, 'member')
end
local out = { member and redis.call('ZREVRANK', order, member) or redis.call('ZCARD', order) }
local rows = redis.call('ZREVRANGE', order, first, first + count - 1, 'WITHSCORES')
for i = 1, #rows, 2 do
  local rowId = string.sub(rows[i], 17)
  local rowName = redis.call('HGET', playerPrefix .. rowId, 'name')
  local verified = redis.call('HMGET', verifiedPrefix .. rowId, 'score', 'replay')
  out[#out + 1] = rowId
  out[#out + 1] = rowName or ''
  out[#out + 1] = rows[i + 1]
  out[#out + 1] = verified[1] or ''
  out[#out + 1] = verified[2] or ''
end
return out
)lua";

struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Sends one command and waits for its answer, up to the context's timeout. Arguments travel with
// their lengths, so a name with spaces or zero bytes stays one argument. Null means the connection
// failed, with the cause in c->errstr, and hiredis can't use that context again; an error sent by
// Redis is a normal reply with an error type.
Reply Command(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
}

// Copies by length, as the text may hold zero bytes; replies without text, such as integers, give
// an empty string.
std::string ReplyText(const redisReply* r) {
    return r->str != nullptr ? std::string(r->str, r->len) : std::string();
}

// The time left before `deadline` for a hiredis timeout; at least a millisecond, so
// that an exhausted budget fails at once instead of blocking.
timeval Left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::microseconds(1000));
    return timeval{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
}

// The shortest text that reads back as the same double: 0.1 stays "0.1" and 100000 becomes
// "1e+05", which Lua's tonumber and ZADD both accept.
std::string DecimalText(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

void RedisStorage::ContextDeleter::operator()(redisContext* c) const {
    redisFree(c);
}

RedisStorage::RedisStorage(const std::string& address, RedisOptions options) : _options(options) {
    // The last colon starts the port, so a host with colons of its own, as in "::1:6379", keeps
    // them.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw StorageError("Redis address must be HOST:PORT, not " + address);
    }
    _host = address.substr(0, colon);
    const std::string portText = address.substr(colon + 1);
    int port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character it can't use: "6379x" yields 6379 and is caught by
    // the end check, while an empty port sets ec.
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
        throw StorageError("Redis address must be HOST:PORT, not " + address);
    }
    _port = port;
    WaitUntilReady();
}

RedisStorage::~RedisStorage() = default;

std::string RedisStorage::Name() const {
    return "Redis " + _host + ":" + std::to_string(_port);
}

// Repeats connect, PING and script load, with 250 ms between attempts, until one attempt passes
// all three. A missing or error reply to PING leads to another attempt, but a script that Redis
// refuses throws a StorageError that is not caught here. The limit is checked after an attempt, so
// a StartWait of 0 still makes one.
void RedisStorage::WaitUntilReady() {
    const auto start = Clock::now();
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(_options.StartWait));
    // Equal to start until the first waiting line is logged, so the success branch reports
    // readiness only if a wait was announced.
    auto nextLog = start;
    for (;;) {
        std::string why;
        try {
            // A start-up check may take longer than a request's budget.
            Context c = Connect(Clock::now() + std::chrono::seconds(2));
            Reply ping = Command(c.get(), {"PING"});
            if (!ping) {
                why = c->errstr;
            } else if (ping->type == REDIS_REPLY_ERROR) {
                why = ReplyText(ping.get());  // "LOADING ..." while it reads its data
            } else {
                LoadScript(c.get());
                Release(std::move(c));
                if (start != nextLog) {
                    engine::Log::Info("{} is ready", Name());
                }
                return;
            }
        } catch (const StorageUnavailable& ex) {
            why = ex.what();
        }
        const auto now = Clock::now();
        if (now >= limit) {
            throw StorageError(Name() + ": not ready after " + DecimalText(_options.StartWait) +
                               " s (" + why + "); --redis-wait sets how long to wait");
        }
        if (now >= nextLog) {
            engine::Log::Info("Waiting for {} to be ready: {}", Name(), why);
            nextLog = now + std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

RedisStorage::Context RedisStorage::Connect(Clock::time_point deadline) const {
    Context c(redisConnectWithTimeout(_host.c_str(), _port, Left(deadline)));
    if (!c) {
        throw StorageUnavailable(Name() + ": out of memory");
    }
    if (c->err != 0) {
        throw StorageUnavailable(Name() + ": " + c->errstr);
    }
    // The timeout above covers the connect alone; commands get what is left of the budget by now.
    redisSetTimeout(c.get(), Left(deadline));
    return c;
}

// Redis answers SCRIPT LOAD with the hash that EVALSHA takes. The caller must not hold _mutex,
// which is not recursive and is locked here to store it.
void RedisStorage::LoadScript(redisContext* c) {
    Reply r = Command(c, {"SCRIPT", "LOAD", kSubmitScript});
    if (!r) {
        throw StorageUnavailable(std::string("Redis: ") + c->errstr);
    }
    if (r->type != REDIS_REPLY_STRING) {
        throw StorageError("Redis: cannot load the script: " + ReplyText(r.get()));
    }
    std::lock_guard lock(_mutex);
    _scriptSha = ReplyText(r.get());
}

// Takes the connection released last. With `reused` true a missing answer may only mean that the
// connection went stale while idle, so callers retry in that case alone.
RedisStorage::Context RedisStorage::Acquire(bool* reused, Clock::time_point deadline) {
    {
        std::lock_guard lock(_mutex);
        if (!_idle.empty()) {
            Context c = std::move(_idle.back());
            _idle.pop_back();
            *reused = true;
            return c;
        }
    }
    *reused = false;
    return Connect(deadline);
}

// A context with an error is closed as the parameter goes out of scope. The pool needs no limit:
// connections are opened when none is idle or to replace a failed one, so it holds at most the
// peak of calls running at once.
void RedisStorage::Release(Context c) {
    if (c && c->err == 0) {
        std::lock_guard lock(_mutex);
        _idle.push_back(std::move(c));
    }
}

SubmitResult RedisStorage::Submit(const Submission& s) {
    const std::string id = ToHex(s.User);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(_options.Budget));
    bool reused = false;
    Context c = Acquire(&reused, deadline);
    redisSetTimeout(c.get(), Left(deadline));
    std::string sha;
    {
        std::lock_guard lock(_mutex);
        sha = _scriptSha;
    }
    auto run = [&](const std::string& scriptSha) {
        return Command(
            c.get(),
            {"EVALSHA", scriptSha, "4", kRanksKey, kReachedKey, kPlayerPrefix + id,
             kVerifiedRanksKey, id, s.Name, DecimalText(s.BestScore),
             std::to_string(static_cast<std::int64_t>(s.Page) * kPageSize),
             std::to_string(kPageSize), kPlayerPrefix, kVerifiedPrefix, _verifiedOnly ? "1" : "0"});
    };
    Reply r = run(sha);
    if (!r && reused && Clock::now() < deadline) {
        // A connection that waited in the pool may have been closed by Redis (or Redis
        // restarted): once more on a new one, within what is left of the budget. A
        // timeout is not tried again. Running the script twice is harmless: the second
        // run finds the best already taken.
        c = Connect(deadline);
        r = run(sha);
    }
    if (r && r->type == REDIS_REPLY_ERROR && ReplyText(r.get()).rfind("NOSCRIPT", 0) == 0) {
        // Redis lost its script cache (restarted or flushed): load it again, once.
        LoadScript(c.get());
        {
            std::lock_guard lock(_mutex);
            sha = _scriptSha;
        }
        r = run(sha);
    }
    if (!r) {
        // The context is dropped: a late answer must not be read by the next request.
        throw StorageUnavailable(std::string("Redis: ") + c->errstr);
    }
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 1 ||
        r->element[0]->type != REDIS_REPLY_INTEGER || (r->elements - 1) % 5 != 0) {
        const std::string text = r->type == REDIS_REPLY_ERROR ? ReplyText(r.get()) : "bad reply";
        Release(std::move(c));
        throw StorageError("Redis: " + text);
    }
    SubmitResult result;
    result.PlayerPlace = r->element[0]->integer;
    const std::int64_t first = static_cast<std::int64_t>(s.Page) * kPageSize;
    for (size_t i = 1; i + 4 < r->elements; i += 5) {
        PageRow row;
        row.Place = first + static_cast<std::int64_t>((i - 1) / 5);
        const std::string rowId = ReplyText(r->element[i]);
        row.Name = ReplyText(r->element[i + 1]);
        row.Best = std::strtod(ReplyText(r->element[i + 2]).c_str(), nullptr);
        row.IsPlayer = rowId == id;
        // The player's verified game, if any: it marks the row while it holds the best.
        const std::string verified = ReplyText(r->element[i + 3]);
        if (!verified.empty()) {
            row.Verified = std::strtod(verified.c_str(), nullptr) >= row.Best;
            row.ReplayId = ReplyText(r->element[i + 4]);
        }
        result.Rows.push_back(std::move(row));
    }
    Release(std::move(c));
    return result;
}

bool RedisStorage::Healthy() {
    try {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(_options.Budget));
        bool reused = false;
        Context c = Acquire(&reused, deadline);
        redisSetTimeout(c.get(), Left(deadline));
        Reply r = Command(c.get(), {"PING"});
        if (!r && reused && Clock::now() < deadline) {
            c = Connect(deadline);
            r = Command(c.get(), {"PING"});
        }
        // PONG arrives as a status reply; an error such as LOADING has another type and counts as
        // unhealthy.
        const bool ok = r && r->type == REDIS_REPLY_STATUS;
        Release(std::move(c));
        return ok;
    } catch (const StorageError&) {
        return false;
    }
}

std::int64_t RedisStorage::Players() {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(_options.Budget));
    bool reused = false;
    Context c = Acquire(&reused, deadline);
    redisSetTimeout(c.get(), Left(deadline));
    Reply r = Command(c.get(), {"ZCARD", kRanksKey});
    if (!r && reused && Clock::now() < deadline) {
        c = Connect(deadline);
        r = Command(c.get(), {"ZCARD", kRanksKey});
    }
    // An empty leaderboard doesn't end here: ZCARD answers 0 for a missing key.
    if (!r) {
        throw StorageUnavailable(std::string("Redis: ") + c->errstr);
    }
    if (r->type != REDIS_REPLY_INTEGER) {
        const std::string text = ReplyText(r.get());
        Release(std::move(c));
        throw StorageError("Redis: ZCARD: " + text);
    }
    const std::int64_t players = r->integer;
    Release(std::move(c));
    return players;
}

std::string RedisStorage::Describe() const {
    return Name();
}

// ---- Verified games ----

namespace {

// Keeps a verified game if its score is at least the player's best, raising the best
// (as a submission does) when higher; drops the game it replaces. 1 kept, 0 below.
constexpr const char* kKeepVerifiedScript = R"lua(
local ranks, reachedKey, playerKey, vranks, verifiedKey = KEYS[1], KEYS[2], KEYS[3], KEYS[4], KEYS[5]
local id, score, replayId, replay, gamePrefix = ARGV[1], ARGV[2], ARGV[3], ARGV[4], ARGV[5]
local owner = redis.call('GET', gamePrefix .. replayId .. ':owner')
if owner and owner ~= id then
  return 2
end
local known = redis.call('HMGET', playerKey, 'best', 'member', 'name')
if known[1] and tonumber(score) < tonumber(known[1]) then
  return 0
end
if (not known[2]) or (not known[1]) or tonumber(score) > tonumber(known[1]) then
  local reached = redis.call('INCR', reachedKey)
  local member = string.format('%016x', 9007199254740991 - reached) .. id
  if known[2] then
    redis.call('ZREM', ranks, known[2])
  end
  redis.call('ZADD', ranks, score, member)
  redis.call('HSET', playerKey, 'name', known[3] or '', 'best', score, 'member', member)
end
local old = redis.call('HMGET', verifiedKey, 'replay', 'member')
if old[1] then
  redis.call('DEL', gamePrefix .. old[1], gamePrefix .. old[1] .. ':owner')
end
if old[2] then
  redis.call('ZREM', vranks, old[2])
end
local reached = redis.call('INCR', reachedKey)
local vmember = string.format('%016x', 9007199254740991 - reached) .. id
redis.call('ZADD', vranks, score, vmember)
redis.call('HSET', verifiedKey, 'score', score, 'replay', replayId, 'member', vmember)
redis.call('SET', gamePrefix .. replayId, replay)
redis.call('SET', gamePrefix .. replayId .. ':owner', id)
return 1
)lua";

constexpr const char* kGamePrefix = "throng:game:";
// A game is up to a few MB: more time than a page request.
constexpr double kGameBudget = 5.0;

}  // namespace

IScoreStorage::KeepResult RedisStorage::KeepVerified(const UserHash& user, double score,
                                                     const std::string& replayId,
                                                     const std::string& replay) {
    const std::string id = ToHex(user);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kGameBudget));
    bool reused = false;
    Context c = Acquire(&reused, deadline);
    redisSetTimeout(c.get(), Left(deadline));
    Reply r = Command(c.get(), {"EVAL", kKeepVerifiedScript, "5", kRanksKey, kReachedKey,
                                kPlayerPrefix + id, kVerifiedRanksKey, kVerifiedPrefix + id, id,
                                DecimalText(score), replayId, replay, kGamePrefix});
    if (!r) {
        throw StorageUnavailable(std::string("Redis: ") + c->errstr);
    }
    if (r->type != REDIS_REPLY_INTEGER) {
        const std::string text = r->type == REDIS_REPLY_ERROR ? ReplyText(r.get()) : "bad reply";
        Release(std::move(c));
        throw StorageError("Redis: " + text);
    }
    const long long kept = r->integer;
    Release(std::move(c));
    return kept == 1 ? KeepResult::Kept : kept == 2 ? KeepResult::Copied : KeepResult::BelowBest;
}

std::string RedisStorage::VerifiedReplay(const std::string& replayId) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kGameBudget));
    bool reused = false;
    Context c = Acquire(&reused, deadline);
    redisSetTimeout(c.get(), Left(deadline));
    Reply r = Command(c.get(), {"GET", kGamePrefix + replayId});
    if (!r) {
        throw StorageUnavailable(std::string("Redis: ") + c->errstr);
    }
    std::string bytes;
    if (r->type == REDIS_REPLY_STRING) {
        bytes.assign(r->str, r->len);
    } else if (r->type != REDIS_REPLY_NIL) {
        const std::string text = r->type == REDIS_REPLY_ERROR ? ReplyText(r.get()) : "bad reply";
        Release(std::move(c));
        throw StorageError("Redis: " + text);
    }
    Release(std::move(c));
    return bytes;
}

}  // namespace scores_server
