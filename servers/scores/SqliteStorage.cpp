#include "SqliteStorage.h"

#include <cstring>

#include <sqlite3.h>

namespace scores_server {

namespace {

// `reached` numbers the moments players reached their best; the lower ranks first
// among equal bests.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS players ("
    " id BLOB PRIMARY KEY NOT NULL,"  // SHA-256 of the player's identity
    " name TEXT NOT NULL,"
    " best REAL NOT NULL,"
    " reached INTEGER NOT NULL"
    ") WITHOUT ROWID";

constexpr const char* kUpsert =
    "INSERT INTO players (id, name, best, reached) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (id) DO UPDATE SET name = excluded.name, best = excluded.best, "
    "reached = excluded.reached";

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path) : _path(path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Fail("cannot open");
    }
    // One process owns the file: the order lives in this process's memory.
    Exec("PRAGMA locking_mode = EXCLUSIVE");
    Exec("PRAGMA journal_mode = WAL");
    // In WAL mode a commit is in the log before it returns, so it survives a crash of
    // this process; the log is synced to disk at checkpoints.
    Exec("PRAGMA synchronous = NORMAL");
    Exec("BEGIN IMMEDIATE");  // takes the exclusive lock now, not at the first score
    Exec(kSchema);
    Exec("COMMIT");
    _upsert = Prepare(kUpsert);
    Load();
}

SqliteStorage::~SqliteStorage() {
    sqlite3_finalize(_upsert);
    sqlite3_close_v2(_db);
}

void SqliteStorage::Fail(const std::string& what) {
    const char* msg = _db != nullptr ? sqlite3_errmsg(_db) : "out of memory";
    throw StorageError("SQLite " + _path + ": " + what + ": " + msg);
}

void SqliteStorage::Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = err != nullptr ? err : "unknown error";
        sqlite3_free(err);
        if (sqlite3_errcode(_db) == SQLITE_BUSY || sqlite3_errcode(_db) == SQLITE_LOCKED) {
            text += " (is another throng-scores using this file?)";
        }
        throw StorageError("SQLite " + _path + ": " + text);
    }
}

sqlite3_stmt* SqliteStorage::Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        Fail("cannot prepare a statement");
    }
    return stmt;
}

void SqliteStorage::Load() {
    sqlite3_stmt* select = Prepare("SELECT id, name, best, reached FROM players");
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        UserHash id{};
        if (sqlite3_column_type(select, 0) != SQLITE_BLOB ||
            sqlite3_column_bytes(select, 0) != static_cast<int>(id.size())) {
            sqlite3_finalize(select);
            throw StorageError("SQLite " + _path + ": a player row has a malformed id");
        }
        std::memcpy(id.data(), sqlite3_column_blob(select, 0), id.size());
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        const double best = sqlite3_column_double(select, 2);
        const auto reached = static_cast<std::uint64_t>(sqlite3_column_int64(select, 3));
        _index.Put(id, best, reached, name != nullptr ? name : "");
        if (reached >= _nextReached) {
            _nextReached = reached + 1;
        }
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        Fail("cannot read the players");
    }
}

std::int64_t SqliteStorage::Players() {
    std::lock_guard lock(_mutex);
    return static_cast<std::int64_t>(_index.Size());
}

std::string SqliteStorage::Describe() const {
    return "SQLite " + _path + " (" + std::to_string(_index.Size()) + " players)";
}

SubmitResult SqliteStorage::Submit(const Submission& s) {
    std::lock_guard lock(_mutex);
    const RankIndex::Player* known = _index.Find(s.User);
    const bool raised = known == nullptr || s.BestScore > known->Best;
    const double best = raised ? s.BestScore : known->Best;
    const std::uint64_t reached = raised ? _nextReached : known->Reached;

    if (raised || known->Name != s.Name) {
        // Durable first: the index changes only once the row is committed.
        sqlite3_reset(_upsert);
        sqlite3_bind_blob(_upsert, 1, s.User.data(), static_cast<int>(s.User.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(_upsert, 2, s.Name.data(), static_cast<int>(s.Name.size()),
                          SQLITE_STATIC);
        sqlite3_bind_double(_upsert, 3, best);
        sqlite3_bind_int64(_upsert, 4, static_cast<sqlite3_int64>(reached));
        const int rc = sqlite3_step(_upsert);
        sqlite3_reset(_upsert);
        sqlite3_clear_bindings(_upsert);
        if (rc != SQLITE_DONE) {
            Fail("cannot store a score");
        }
        if (raised) {
            ++_nextReached;
        }
        _index.Put(s.User, best, reached, s.Name);
    }

    SubmitResult result;
    result.PlayerPlace = _index.PlaceOf(s.User);
    const std::int64_t first = static_cast<std::int64_t>(s.Page) * kPageSize;
    _index.ForRange(first, kPageSize,
                    [&](std::int64_t place, const UserHash& user, const RankIndex::Player& p) {
                        result.Rows.push_back({place, p.Name, p.Best, user == s.User});
                    });
    return result;
}

}  // namespace scores_server
