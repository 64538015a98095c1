// SqliteStorage's verified games: one row per player in a table beside the players,
// written by the storage's writer (so that a verified best and a /score best of the same
// player are never written at once), read on a connection of its own.

#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include <sqlite3.h>

#include "SqliteStorage.h"

namespace scores_server {

namespace {

constexpr const char* kVerifiedSchema =
    "CREATE TABLE IF NOT EXISTS verified ("
    " id BLOB PRIMARY KEY NOT NULL,"  // SHA-256 of the player's identity, as in players
    " score REAL NOT NULL,"
    " reached INTEGER NOT NULL,"
    " replay_id TEXT NOT NULL UNIQUE,"
    " replay BLOB NOT NULL"
    ") WITHOUT ROWID";

// Runs one statement with its arguments bound; false with `error` on failure.
bool Step(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
          std::string& error) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    bind(stmt);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace

void SqliteStorage::LoadVerified() {
    Exec(kVerifiedSchema);
    sqlite3_stmt* select = Prepare("SELECT id, score, reached, replay_id FROM verified");
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        UserHash id{};
        if (sqlite3_column_bytes(select, 0) != static_cast<int>(id.size())) {
            sqlite3_finalize(select);
            throw StorageError("SQLite " + _path + ": a verified game has a malformed id");
        }
        std::memcpy(id.data(), sqlite3_column_blob(select, 0), id.size());
        VerifiedGame g;
        g.Score = sqlite3_column_double(select, 1);
        g.Reached = static_cast<std::uint64_t>(sqlite3_column_int64(select, 2));
        const auto* replayId = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
        g.ReplayId = replayId != nullptr ? replayId : "";
        const RankIndex::Player* p = _index.Find(id);
        _verifiedIndex.Put(id, g.Score, g.Reached, p != nullptr ? p->Name : "");
        _verified[id] = std::move(g);
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        Fail("cannot read the verified games");
    }
    _readDb = OpenConnection();
}

void SqliteStorage::CloseVerified() {
    sqlite3_close_v2(_readDb);
    _readDb = nullptr;
}

void SqliteStorage::MarkVerified(const UserHash& user, PageRow& row) const {
    const auto v = _verified.find(user);
    if (v == _verified.end()) {
        return;
    }
    row.Verified = v->second.Score >= row.Best;
    row.ReplayId = v->second.ReplayId;
}

void SqliteStorage::RenameVerified(const UserHash& user, const std::string& name) {
    const auto v = _verified.find(user);
    if (v != _verified.end()) {
        _verifiedIndex.Put(user, v->second.Score, v->second.Reached, name);
    }
}

IScoreStorage::KeepResult SqliteStorage::KeepVerified(const UserHash& user, double score,
                                                      const std::string& replayId,
                                                      const std::string& replay) {
    std::unique_lock lock(_mutex);
    // Become the writer: the file is written by one thread at a time.
    _idle.wait(lock, [this] { return !_writing; });
    _writing = true;
    // The player as the rows queued before are going to leave it (none are: the queue
    // is written by the writer, and there was none), else as committed.
    double best = 0.0;
    std::uint64_t reached = 0;
    std::string name;
    bool known = false;
    {
        std::shared_lock order(_orderMutex);
        if (const RankIndex::Player* p = _index.Find(user)) {
            known = true;
            best = p->Best;
            reached = p->Reached;
            name = p->Name;
        }
    }
    if (known && score < best) {
        if (!_queue.empty()) {
            WriteQueued(lock);  // what queued meanwhile; clears _writing
        } else {
            _writing = false;
            _idle.notify_all();
        }
        return KeepResult::BelowBest;
    }
    const bool raised = !known || score > best;
    if (raised) {
        best = score;
        reached = _nextReached++;
    }
    // A /score submission of this player arriving now must see the raised best, or its
    // row (written after this one) would take the best down again.
    Queued& q = _queued[user];
    q.Best = best;
    q.Reached = reached;
    q.Name = name;
    ++q.Rows;
    const std::uint64_t verifiedReached = _nextReached++;
    lock.unlock();

    std::string error;
    bool ok = sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && raised) {
        ok = Step(
            _db,
            "INSERT INTO players (id, name, best, reached) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (id) DO UPDATE SET best = excluded.best, reached = excluded.reached",
            [&](sqlite3_stmt* s) {
                sqlite3_bind_blob(s, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
                sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
                sqlite3_bind_double(s, 3, best);
                sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(reached));
            },
            error);
    }
    if (ok) {
        ok = Step(
            _db,
            "INSERT OR REPLACE INTO verified (id, score, reached, replay_id, replay) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            [&](sqlite3_stmt* s) {
                sqlite3_bind_blob(s, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
                sqlite3_bind_double(s, 2, score);
                sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(verifiedReached));
                sqlite3_bind_text(s, 4, replayId.data(), static_cast<int>(replayId.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_blob(s, 5, replay.data(), static_cast<int>(replay.size()),
                                  SQLITE_STATIC);
            },
            error);
    }
    if (ok && sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(_db);
        ok = false;
    }
    if (!ok) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        std::unique_lock order(_orderMutex);
        if (raised) {
            _index.Put(user, best, reached, name);
        }
        _verified[user] = VerifiedGame{score, verifiedReached, replayId};
        _verifiedIndex.Put(user, score, verifiedReached, name);
    }
    lock.lock();
    if (const auto it = _queued.find(user); it != _queued.end() && --it->second.Rows == 0) {
        _queued.erase(it);
    }
    if (ok) {
        ++_commits;
    }
    if (!_queue.empty()) {
        WriteQueued(lock);
    } else {
        _writing = false;
        _idle.notify_all();
    }
    lock.unlock();
    if (!ok) {
        throw StorageError("SQLite " + _path + ": cannot keep a verified game: " + error);
    }
    return KeepResult::Kept;
}

std::string SqliteStorage::VerifiedReplay(const std::string& replayId) {
    std::lock_guard lock(_readMutex);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(_readDb, "SELECT replay FROM verified WHERE replay_id = ?1", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        throw StorageError("SQLite " + _path + ": " + sqlite3_errmsg(_readDb));
    }
    sqlite3_bind_text(stmt, 1, replayId.data(), static_cast<int>(replayId.size()), SQLITE_STATIC);
    std::string bytes;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        bytes.assign(blob != nullptr ? blob : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw StorageError("SQLite " + _path + ": cannot read a verified game");
    }
    return bytes;
}

}  // namespace scores_server
