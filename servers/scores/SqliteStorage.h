#pragma once

// Scores in one SQLite file (write-ahead log, prepared statements), with the order
// kept in memory by a RankIndex loaded at start. The file belongs to one server
// process: a second one on the same file fails to start.
//
// Group commit: submissions that change a row are queued for one writer thread, which
// writes every queued row in one transaction and, once it is committed, updates the
// order and hands each submission its answer. No answer reports a row that is not on
// disk, and one commit serves many requests. Submissions that change nothing are
// answered at once from the order in memory.

#include <condition_variable>
#include <memory>
#include <mutex>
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

    void Exec(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    void Load();
    [[noreturn]] void Fail(const std::string& what);
    void WriterLoop();
    // Writes a batch in one transaction; false (rolled back) on failure, with `error`.
    bool WriteBatch(const std::vector<Write>& batch, std::string& error);
    SubmitResult AnswerLocked(const Submission& s) const;

    std::string _path;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _upsert = nullptr;
    mutable std::mutex _mutex;  // guards everything below
    std::condition_variable _wake;
    RankIndex _index;
    std::uint64_t _nextReached = 1;
    std::vector<Write> _queue;
    std::unordered_map<UserHash, Queued, UserHashHasher> _queued;
    std::uint64_t _commits = 0;
    bool _stopping = false;
    std::thread _writer;  // last: started when everything else is ready
};

}  // namespace scores_server
