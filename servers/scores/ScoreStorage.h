#pragma once

// What the score server keeps, whatever stores it: one entry per player (the SHA-256
// of the player's identity, never the identity itself), holding the name from the
// player's last request, the best score ever posted, and the order in which players
// reached their best, which breaks ties (the earlier first).

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scores_server {

using UserHash = std::array<std::uint8_t, 32>;

constexpr int kPageSize = 10;

// A checked request.
struct Submission {
    UserHash User{};
    std::string Name;        // already cleaned
    double BestScore = 0.0;  // finite, 0 ... 4294967295
    std::int32_t Page = 0;   // >= 0
};

struct PageRow {
    std::int64_t Place = 0;
    std::string Name;
    double Best = 0.0;
    bool IsPlayer = false;
    bool Verified = false;   // the best is the score of a verified game
    std::string ReplayId{};  // the player's verified game (GET /replay?id=), or empty
};

struct SubmitResult {
    std::int64_t PlayerPlace = 0;
    std::vector<PageRow> Rows;  // places Page*10 ... Page*10+9 that exist
};

// A storage failure: the request is answered with 500 and has changed nothing.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The storage cannot be reached or did not answer in time (as opposed to refusing a
// request): the request may be tried again once it is back.
class StorageUnavailable : public StorageError {
public:
    using StorageError::StorageError;
};

// Whether the storage can write now. While it cannot, submissions that would change
// the board are refused (503) and the others are still answered.
enum class WriteState {
    Ok,
    DiskFull,  // passes by itself once space is freed
    FileLost,  // the file was deleted or replaced under the server: passes only with a restart
};

const char* Describe(WriteState state);

// A write refused because the storage cannot write now (see WriteState).
class StorageCannotWrite : public StorageError {
public:
    StorageCannotWrite(WriteState state, const std::string& what)
        : StorageError(what), _state(state) {}
    WriteState State() const { return _state; }

private:
    WriteState _state;
};

class IScoreStorage {
public:
    virtual ~IScoreStorage() = default;
    // Records the submission durably (the best only rises, the name is replaced), then
    // answers the player's place and the requested page. Safe to call from several
    // threads. Throws StorageError.
    virtual SubmitResult Submit(const Submission& submission) = 0;

    // The answer of a submission, or (with an empty result) why it failed.
    using SubmitDone = std::function<void(SubmitResult result, std::exception_ptr error)>;
    // Submit with the answer handed to `done`, on whatever thread has it once the
    // submission is durable. This one runs Submit on the calling thread.
    virtual void SubmitAsync(const Submission& submission, SubmitDone done) {
        SubmitResult result;
        try {
            result = Submit(submission);
        } catch (...) {
            done({}, std::current_exception());
            return;
        }
        done(std::move(result), nullptr);
    }
    // A submission with the call that takes its answer.
    struct Pending {
        Submission Request;
        SubmitDone Done;
    };
    // SubmitAsync for each of `many`, which a storage that writes in batches may commit
    // together (one transaction for all of them instead of one each). Each answer goes to
    // its own Done as SubmitAsync's would. This one calls SubmitAsync for each in turn.
    virtual void SubmitManyAsync(std::vector<Pending> many) {
        for (Pending& p : many) {
            SubmitAsync(p.Request, std::move(p.Done));
        }
    }
    // True if SubmitAsync returns without waiting for the storage (the work is done on
    // a thread of its own).
    virtual bool SubmitsWithoutBlocking() const { return false; }
    // The storage answers (for GET /health).
    virtual bool Healthy() = 0;
    // Whether writes can be made now (for GET /health and the metrics); checks afresh.
    virtual WriteState Writable() { return WriteState::Ok; }
    // Players on the leaderboard (for the metrics), -1 when this storage cannot tell.
    // Throws StorageError.
    virtual std::int64_t Players() { return -1; }
    // For the start-up log line.
    virtual std::string Describe() const = 0;

    // ---- Verified games (POST /replay, GET /replay) ----

    enum class KeepResult { Kept, BelowBest, Copied };
    // Keeps `replay` as the player's verified game with the score it was verified at,
    // if that score is at least the player's best (which it raises when higher; a
    // player not on the board yet joins with an empty name); the game it replaces is
    // dropped. Durable before it returns. Throws StorageError; BelowBest and Copied (the
    // same game, by its id, is another player's verified game: a replay names no
    // player, so a watched game could be uploaded again as one's own) change nothing.
    virtual KeepResult KeepVerified(const UserHash& /*user*/, double /*score*/,
                                    const std::string& /*replayId*/,
                                    const std::string& /*replay*/) {
        throw StorageError("this storage keeps no verified games");
    }
    // The bytes of the verified game with this id, or empty when there is none (a better
    // game replaced it). Throws StorageError.
    virtual std::string VerifiedReplay(const std::string& /*replayId*/) {
        throw StorageError("this storage keeps no verified games");
    }
    // Only verified bests are ranked (set before serving): a best without a verified game
    // still updates the name and answers the page, and is not on it.
    virtual void SetVerifiedOnly(bool /*on*/) {}
};

std::string ToHex(const UserHash& hash);

}  // namespace scores_server
