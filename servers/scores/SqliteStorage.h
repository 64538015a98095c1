#pragma once

// Scores in one SQLite file (write-ahead log, prepared statements), with the order
// kept in memory by a RankIndex loaded at start. The file belongs to one server
// process: a second one on the same file fails to start. The log is checkpointed by a
// thread and connection of its own, so that its syncs to disk do not hold up commits.
//
// Group commit: a submission that changes a row queues it. If no thread is writing,
// the submitting thread becomes the writer: it writes every queued row in one
// transaction and, once that is committed, updates the order and hands each
// submission its answer, and goes on while rows keep queuing. No answer reports a row
// that is not on disk, one commit serves many requests, and a lone request is written
// by its own thread without a hand-off. Submissions that change nothing are answered at
// once from the order in memory.
//
// Two locks: the queue's (held for a few instructions per request) and the order's, a
// reader-writer lock held exclusively only while a committed batch goes into it, so
// that answers (place and page) are read by all threads at once, the writer's
// included. The writer never holds both; a submission may take the order's inside the
// queue's.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "RankIndex.h"
#include "ScoreStorage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace scores_server {

class SqliteStorage : public IScoreStorage {
public:
    // Opens (or creates) the file and loads every player. Throws StorageError.
    explicit SqliteStorage(const std::string& path);
    ~SqliteStorage() override;

    SubmitResult Submit(const Submission& submission) override;
    void SubmitAsync(const Submission& submission, SubmitDone done) override;
    bool SubmitsWithoutBlocking() const override { return true; }
    bool Healthy() override { return true; }
    std::int64_t Players() override;
    std::string Describe() const override;

    // Commits so far, and rows written in them (for tests and the load tools).
    std::uint64_t Commits() const;

    // Verified games (at the end of SqliteStorage.cpp): a table of their own beside the players.
    KeepResult KeepVerified(const UserHash& user, double score, const std::string& replayId,
                            const std::string& replay) override;
    std::string VerifiedReplay(const std::string& replayId) override;
    void SetVerifiedOnly(bool on) override { _verifiedOnly = on; }

private:
    struct Write {
        Submission Request;
        double Best = 0.0;
        std::uint64_t Reached = 0;
        SubmitDone Done;
    };
    // What a player will be once its queued rows are written.
    struct Queued {
        double Best = 0.0;
        std::uint64_t Reached = 0;
        std::string Name;
        int Rows = 0;  // queued and not yet committed
    };
    struct UserHashHasher {
        std::size_t operator()(const UserHash& h) const noexcept;
    };

    sqlite3* OpenConnection();
    // SQLite's hook after every commit: `frames` in the log.
    static int OnCommit(void* self, sqlite3* db, const char* name, int frames);
    // SQLite's busy handler: true to try again.
    static int OnBusy(void* unused, int tries);
    void CheckpointLoop();
    void Exec(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    void Load();
    [[noreturn]] void Fail(const std::string& what);
    // Writes batches until the queue is empty; `lock` holds _mutex on entry and exit.
    void WriteQueued(std::unique_lock<std::mutex>& lock);
    // Writes a batch in one transaction; false (rolled back) on failure, with `error`.
    bool WriteBatch(const std::vector<Write>& batch, std::string& error);
    // Place and page from the order; `_orderMutex` held (shared at least).
    SubmitResult AnswerLocked(const Submission& s) const;

    // ---- Verified games (at the end of SqliteStorage.cpp) ----
    struct VerifiedGame {
        double Score = 0.0;
        std::uint64_t Reached = 0;
        std::string ReplayId;
    };
    // Makes the table and loads the games into _verified and _verifiedIndex.
    void LoadVerified();
    void CloseVerified();
    // The row's verified flag and game; `_orderMutex` held.
    void MarkVerified(const UserHash& user, PageRow& row) const;
    // After a committed name change; `_orderMutex` held exclusively.
    void RenameVerified(const UserHash& user, const std::string& name);

    // A checkpoint starts once this many frames (pages) are in the log and not yet in
    // the file; a log this long is checkpointed in full and started again.
    static constexpr int kCheckpointFrames = 1000;
    static constexpr int kRestartFrames = 32768;

    std::string _path;
    int _lockFd = -1;
    sqlite3* _db = nullptr;
    sqlite3* _checkpointDb = nullptr;
    std::thread _checkpointer;
    std::mutex _checkpointMutex;  // guards the three below
    std::condition_variable _checkpointWake;
    int _walFrames = 0;   // in the log after the last commit
    int _backfilled = 0;  // of those, copied into the file
    bool _checkpointStop = false;
    sqlite3_stmt* _upsert = nullptr;
    mutable std::shared_mutex _orderMutex;  // guards _index
    RankIndex _index;
    mutable std::mutex _mutex;      // guards everything below
    std::condition_variable _idle;  // no writer at work
    std::uint64_t _nextReached = 1;
    std::vector<Write> _queue;
    std::unordered_map<UserHash, Queued, UserHashHasher> _queued;
    std::uint64_t _commits = 0;
    bool _writing = false;

    // Verified games: by player, and their own order (with --verified-only), both under
    // _orderMutex; replays are read on a connection of their own.
    std::unordered_map<UserHash, VerifiedGame, UserHashHasher> _verified;
    std::unordered_map<std::string, UserHash> _verifiedOwners;  // replay id -> player
    RankIndex _verifiedIndex;
    bool _verifiedOnly = false;
    sqlite3* _readDb = nullptr;
    std::mutex _readMutex;  // guards _readDb
};

}  // namespace scores_server
