#pragma once

// Scores in one SQLite file (write-ahead log, prepared statements), with the order
// kept in memory by a RankIndex loaded at start. The file belongs to one server
// process: a second one on the same file fails to start.

#include <memory>
#include <mutex>
#include <string>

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
    bool Healthy() override { return true; }
    std::int64_t Players() override;
    std::string Describe() const override;

private:
    void Exec(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    void Load();
    [[noreturn]] void Fail(const std::string& what);

    std::string _path;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _upsert = nullptr;
    std::mutex _mutex;
    RankIndex _index;
    std::uint64_t _nextReached = 1;
};

}  // namespace scores_server
