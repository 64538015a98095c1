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
// once from the order in memory. The server hands over together the submissions that one
// I/O thread read in one turn of its loop (SubmitManyAsync): their rows queue at once and
// go in one transaction. The log's frames of a commit reach the file in one write (a VFS
// over the default one, in SqliteStorage.cpp), before the commit returns.
//
// Every batch checks after its commit, before anyone is answered, that the path still
// names the file (and log) this server opened, and so does a check once a second: a file deleted
// or replaced under the server would take the answered rows with it at the next
// start, so from then on writes are refused (StorageCannotWrite, FileLost) until a
// restart. A disk that fills refuses writes the same way (DiskFull) until the log has
// been copied into the file and emptied, and space is free again; short of space the
// checkpointer keeps the log short, so that it does not grow into the freed space. Submissions that
// change nothing are still answered in both cases.
//
// Two locks: the queue's (held for a few instructions per request) and the order's, a
// reader-writer lock held exclusively only while a committed batch goes into it, so
// that answers (place and page) are read by all threads at once, the writer's
// included. The writer never holds both; a submission may take the order's inside the
// queue's.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LogLimiter.h"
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
    // One writer's turn for all of `many`: what changes nothing is answered first, then
    // the rows of the others go in one transaction (unless a writer at work takes them).
    void SubmitManyAsync(std::vector<Pending> many) override;
    bool SubmitsWithoutBlocking() const override { return true; }
    bool Healthy() override { return true; }
    WriteState Writable() override;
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

    // A file as the directory named it when it was opened.
    struct FileId {
        std::uint64_t Dev = 0;
        std::uint64_t Ino = 0;
        bool Known = false;
    };
    // The path (and its log's) still name the files this server opened.
    bool FileIntact() const;
    std::uint64_t FreeBytes() const;
    // Checks the file (with `checkFile`) and, while the disk is full, the free space,
    // and answers the state writes are in now; a change is logged once.
    WriteState CheckWrites(bool checkFile);
    void EnterState(WriteState state, const std::string& why);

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
    // Queues the row of a submission that changes its player (taking `done`); false,
    // with `done` left, when it changes nothing and is answered from the order. `_mutex`
    // held.
    bool QueueLocked(const Submission& submission, SubmitDone& done);
    // Writes batches until the queue is empty; `lock` holds _mutex on entry and exit.
    void WriteQueued(std::unique_lock<std::mutex>& lock);
    // Writes a batch in one transaction; false (rolled back) on failure, with `error`,
    // and `full` when the failure was for want of space.
    bool WriteBatch(const std::vector<Write>& batch, std::string& error, bool& full);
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
    // the file (16 MiB of log); a log this long is checkpointed in full and started
    // again. A page written several times meanwhile is copied once: with a thousand
    // frames a checkpoint copied nearly one page per frame under random upserts, with
    // four thousand about half as many.
    static constexpr int kCheckpointFrames = 4000;
    static constexpr int kRestartFrames = 32768;
    // Below this much free space a checkpoint starts once kLowSpaceFrames pages are in
    // the log, and starts the log again (it stays near 1 MiB instead of growing to
    // kRestartFrames pages).
    static constexpr std::uint64_t kLowSpace = 256ull << 20;
    static constexpr int kLowSpaceFrames = 256;
    // After a full disk, writes start again once this much is free.
    static constexpr std::uint64_t kResumeSpace = 1ull << 20;

    std::string _dir;  // the file's folder, for its free space
    FileId _file;
    FileId _wal;
    std::atomic<WriteState> _writeState{WriteState::Ok};
    // While the disk is full: the log has been copied into the file and emptied since.
    std::atomic<bool> _logEmptied{false};
    std::mutex _stateMutex;  // one change of state (and its log line) at a time
    LogLimiter _log{2, std::chrono::seconds(10)};

    std::string _path;
    std::string _walPath;  // its log
    int _lockFd = -1;
    sqlite3* _db = nullptr;
    sqlite3* _checkpointDb = nullptr;
    std::thread _checkpointer;
    std::mutex _checkpointMutex;  // guards the five below
    std::condition_variable _checkpointWake;
    int _checkpointAt = kCheckpointFrames;  // frames not yet copied that start a checkpoint
    int _walFrames = 0;                     // in the log after the last commit
    int _backfilled = 0;                    // of those, copied into the file
    bool _checkpointStop = false;
    bool _checkpointNow = false;  // the disk just filled: try to empty the log at once
    sqlite3_stmt* _upsert = nullptr;
    sqlite3_stmt* _begin = nullptr;
    sqlite3_stmt* _commit = nullptr;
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
