#include "SqliteStorage.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <sqlite3.h>

#include "engine/core/Log.h"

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

// ---- The log's frames written together ----
//
// SQLite writes each frame of the write-ahead log in two calls, its 24-byte header and
// then its page, so a commit of k pages costs 2k writes to the log. The connections of
// this storage open their files through a VFS layered over the default one that holds
// a transaction's frames as they come and writes them in one call once the commit
// frame (the one whose header holds the database's size) is whole. Anything else done
// to the log first (a read, a sync, its size, a write elsewhere) writes what is held
// before it. So the whole commit is in the file, as before, before SQLite goes on to
// publish it in the log's index and returns: nothing that is answered waits in memory.

constexpr int kFrameHeaderBytes = 24;
constexpr std::size_t kMaxHeldBytes = 1 << 20;  // a long transaction's frames, at most
constexpr const char* kMergedLogVfs = "throng-merged-log";

struct MergedLog {
    sqlite3_file Base;
    sqlite3_file* Inner;      // the default VFS's file, in the same allocation
    std::vector<char>* Held;  // frames not yet written
    sqlite3_int64 HeldAt;     // the offset of the first
    bool Commit;              // the last header held is a commit frame's
};

constexpr std::size_t kMergedLogBytes = (sizeof(MergedLog) + 15) / 16 * 16;

MergedLog* Log(sqlite3_file* file) {
    return reinterpret_cast<MergedLog*>(file);
}

int WriteHeld(MergedLog* log) {
    if (log->Held->empty()) {
        return SQLITE_OK;
    }
    // In pieces that the default VFS writes whole (it takes the size of one write
    // modulo 128 KiB).
    constexpr std::size_t kPiece = 124 * 1024;
    int rc = SQLITE_OK;
    for (std::size_t done = 0; done < log->Held->size() && rc == SQLITE_OK; done += kPiece) {
        const std::size_t n = std::min(kPiece, log->Held->size() - done);
        rc = log->Inner->pMethods->xWrite(log->Inner, log->Held->data() + done, static_cast<int>(n),
                                          log->HeldAt + static_cast<sqlite3_int64>(done));
    }
    log->Held->clear();
    log->Commit = false;
    return rc;
}

int LogClose(sqlite3_file* file) {
    MergedLog* log = Log(file);
    const int written = WriteHeld(log);
    const int rc = log->Inner->pMethods->xClose(log->Inner);
    delete log->Held;
    log->Held = nullptr;
    return written != SQLITE_OK ? written : rc;
}

int LogRead(sqlite3_file* file, void* out, int n, sqlite3_int64 at) {
    MergedLog* log = Log(file);
    if (const int rc = WriteHeld(log); rc != SQLITE_OK) {
        return rc;
    }
    return log->Inner->pMethods->xRead(log->Inner, out, n, at);
}

int LogWrite(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
    MergedLog* log = Log(file);
    std::vector<char>& held = *log->Held;
    const bool follows =
        !held.empty() && at == log->HeldAt + static_cast<sqlite3_int64>(held.size());
    if (!follows) {
        if (const int rc = WriteHeld(log); rc != SQLITE_OK) {
            return rc;
        }
        if (n != kFrameHeaderBytes) {
            return log->Inner->pMethods->xWrite(log->Inner, data, n, at);  // not a frame's start
        }
        log->HeldAt = at;
    }
    const auto* bytes = static_cast<const char*>(data);
    if (n == kFrameHeaderBytes) {
        // Bytes 4-7 of a frame's header: the database's size in pages after a commit,
        // zero in the other frames.
        log->Commit = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
    }
    held.insert(held.end(), bytes, bytes + n);
    if (n != kFrameHeaderBytes && (log->Commit || held.size() >= kMaxHeldBytes)) {
        return WriteHeld(log);
    }
    return SQLITE_OK;
}

// The other calls: what is held is written first.
template <class... A>
int Then(sqlite3_file* file, int (*const sqlite3_io_methods::*method)(sqlite3_file*, A...),
         A... args) {
    MergedLog* log = Log(file);
    if (const int rc = WriteHeld(log); rc != SQLITE_OK) {
        return rc;
    }
    return (log->Inner->pMethods->*method)(log->Inner, args...);
}

const sqlite3_io_methods kMergedLogMethods = {
    3,
    &LogClose,
    &LogRead,
    &LogWrite,
    [](sqlite3_file* f, sqlite3_int64 size) {
        return Then(f, &sqlite3_io_methods::xTruncate, size);
    },
    [](sqlite3_file* f, int flags) { return Then(f, &sqlite3_io_methods::xSync, flags); },
    [](sqlite3_file* f, sqlite3_int64* size) {
        return Then(f, &sqlite3_io_methods::xFileSize, size);
    },
    [](sqlite3_file* f, int lock) { return Then(f, &sqlite3_io_methods::xLock, lock); },
    [](sqlite3_file* f, int lock) { return Then(f, &sqlite3_io_methods::xUnlock, lock); },
    [](sqlite3_file* f, int* out) { return Then(f, &sqlite3_io_methods::xCheckReservedLock, out); },
    [](sqlite3_file* f, int op, void* arg) {
        return Then(f, &sqlite3_io_methods::xFileControl, op, arg);
    },
    [](sqlite3_file* f) {
        const MergedLog* log = Log(f);
        return log->Inner->pMethods->xSectorSize(log->Inner);
    },
    [](sqlite3_file* f) {
        const MergedLog* log = Log(f);
        return log->Inner->pMethods->xDeviceCharacteristics(log->Inner);
    },
    [](sqlite3_file* f, int region, int bytes, int extend, void volatile** out) {
        return Then(f, &sqlite3_io_methods::xShmMap, region, bytes, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
        return Then(f, &sqlite3_io_methods::xShmLock, offset, n, flags);
    },
    [](sqlite3_file* f) {
        const MergedLog* log = Log(f);
        log->Inner->pMethods->xShmBarrier(log->Inner);
    },
    [](sqlite3_file* f, int deleteFlag) {
        return Then(f, &sqlite3_io_methods::xShmUnmap, deleteFlag);
    },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
        return Then(f, &sqlite3_io_methods::xFetch, at, n, out);
    },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) {
        return Then(f, &sqlite3_io_methods::xUnfetch, at, p);
    },
};

sqlite3_vfs* DefaultVfs(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int MergedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* inner = DefaultVfs(vfs);
    if ((flags & SQLITE_OPEN_WAL) == 0) {
        return inner->xOpen(inner, name, file, flags, outFlags);  // as the default VFS's own
    }
    MergedLog* log = Log(file);
    log->Base.pMethods = nullptr;
    log->Inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kMergedLogBytes);
    log->Inner->pMethods = nullptr;
    const int rc = inner->xOpen(inner, name, log->Inner, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (log->Inner->pMethods != nullptr) {
            log->Inner->pMethods->xClose(log->Inner);
        }
        return rc;
    }
    if (log->Inner->pMethods->iVersion < 3) {
        log->Inner->pMethods->xClose(log->Inner);  // (the default VFS has them all)
        return SQLITE_CANTOPEN;
    }
    log->Held = new std::vector<char>();
    log->Held->reserve(64 * 1024);
    log->HeldAt = 0;
    log->Commit = false;
    log->Base.pMethods = &kMergedLogMethods;
    return SQLITE_OK;
}

// The default VFS, its log files opened as MergedLog; registered once.
const char* MergedLogVfs() {
    static const bool registered = [] {
        static sqlite3_vfs vfs{};
        sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
        if (inner == nullptr || inner->iVersion < 3) {
            return false;
        }
        vfs.iVersion = 3;
        vfs.szOsFile = static_cast<int>(kMergedLogBytes) + inner->szOsFile;
        vfs.mxPathname = inner->mxPathname;
        vfs.zName = kMergedLogVfs;
        vfs.pAppData = inner;
        vfs.xOpen = &MergedOpen;
        vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
            return DefaultVfs(v)->xDelete(DefaultVfs(v), name, sync);
        };
        vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
            return DefaultVfs(v)->xAccess(DefaultVfs(v), name, flags, out);
        };
        vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
            return DefaultVfs(v)->xFullPathname(DefaultVfs(v), name, n, out);
        };
        vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) {
            return DefaultVfs(v)->xDlOpen(DefaultVfs(v), name);
        };
        vfs.xDlError = [](sqlite3_vfs* v, int n, char* out) {
            DefaultVfs(v)->xDlError(DefaultVfs(v), n, out);
        };
        vfs.xDlSym = [](sqlite3_vfs* v, void* lib, const char* sym) {
            return DefaultVfs(v)->xDlSym(DefaultVfs(v), lib, sym);
        };
        vfs.xDlClose = [](sqlite3_vfs* v, void* lib) {
            DefaultVfs(v)->xDlClose(DefaultVfs(v), lib);
        };
        vfs.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
            return DefaultVfs(v)->xRandomness(DefaultVfs(v), n, out);
        };
        vfs.xSleep = [](sqlite3_vfs* v, int us) {
            return DefaultVfs(v)->xSleep(DefaultVfs(v), us);
        };
        vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) {
            return DefaultVfs(v)->xCurrentTime(DefaultVfs(v), out);
        };
        vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
            return DefaultVfs(v)->xGetLastError(DefaultVfs(v), n, out);
        };
        vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            return DefaultVfs(v)->xCurrentTimeInt64(DefaultVfs(v), out);
        };
        vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
            return DefaultVfs(v)->xSetSystemCall(DefaultVfs(v), name, call);
        };
        vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* name) {
            return DefaultVfs(v)->xGetSystemCall(DefaultVfs(v), name);
        };
        vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* name) {
            return DefaultVfs(v)->xNextSystemCall(DefaultVfs(v), name);
        };
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? kMergedLogVfs : nullptr;  // (null: the default VFS as it is)
}

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path) : _path(path) {
    // One process owns the file: the order lives in this process's memory. (A lock of
    // its own, apart from SQLite's, so that a second connection of this process can
    // checkpoint while the first one writes.)
    _lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_lockFd < 0) {
        throw StorageError("SQLite " + path + ": cannot open: " + std::strerror(errno));
    }
    if (::flock(_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(_lockFd);
        throw StorageError("SQLite " + path + ": " +
                           (err == EWOULDBLOCK
                                ? "the file is in use (is another throng-scores "
                                  "using this file?)"
                                : std::string("cannot lock: ") + std::strerror(err)));
    }
    try {
        _db = OpenConnection();
        // The table of a million players is ~70 MB: its B-tree pages stay in memory
        // instead of being read again from the file for every upsert.
        Exec("PRAGMA cache_size = -262144");  // KiB
        Exec("BEGIN IMMEDIATE");
        Exec(kSchema);
        Exec("COMMIT");
        _upsert = Prepare(kUpsert);
        // (Prepared once: a batch's transaction costs no parsing.)
        _begin = Prepare("BEGIN");
        _commit = Prepare("COMMIT");
        Load();
        LoadVerified();
        // Checkpoints move to their own connection and thread (this replaces SQLite's
        // checkpoint inside the commit that fills the log).
        _checkpointDb = OpenConnection();
    } catch (...) {
        sqlite3_finalize(_upsert);
        sqlite3_finalize(_begin);
        sqlite3_finalize(_commit);
        sqlite3_close_v2(_db);
        sqlite3_close_v2(_checkpointDb);
        ::close(_lockFd);
        throw;
    }
    // What the directory names now is what must be there at every write.
    struct stat st {};
    if (::fstat(_lockFd, &st) == 0) {
        _file = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 true};
    }
    _walPath = _path + "-wal";
    if (::stat(_walPath.c_str(), &st) == 0) {
        _wal = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    }
    const std::filesystem::path folder = std::filesystem::path(_path).parent_path();
    _dir = folder.empty() ? std::string(".") : folder.string();
    sqlite3_wal_hook(_db, &SqliteStorage::OnCommit, this);
    // The checkpointer takes no signals: the process's own handling (a stop on SIGTERM)
    // stays with the threads that expect them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    _checkpointer = std::thread([this] { CheckpointLoop(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

sqlite3* SqliteStorage::OpenConnection() {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(_path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   MergedLogVfs());
    if (rc != SQLITE_OK) {
        const std::string msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw StorageError("SQLite " + _path + ": cannot open: " + msg);
    }
    // The writer and the checkpointer wait for each other instead of failing, in short
    // steps: SQLite's own timeout sleeps up to 100 ms at a time, long past the moment
    // the other side lets go.
    sqlite3_busy_handler(db, &SqliteStorage::OnBusy, nullptr);
    for (const char* pragma : {"PRAGMA journal_mode = WAL",
                               // In WAL mode a commit is in the log before it returns, so it
                               // survives a crash of this process; the log is synced to disk
                               // at checkpoints.
                               "PRAGMA synchronous = NORMAL"}) {
        char* err = nullptr;
        if (sqlite3_exec(db, pragma, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string text = err != nullptr ? err : "unknown error";
            sqlite3_free(err);
            sqlite3_close_v2(db);
            throw StorageError("SQLite " + _path + ": " + text);
        }
    }
    return db;
}

int SqliteStorage::OnBusy(void*, int tries) {
    constexpr int kTries = 100000;  // 10 s in steps of 100 us
    if (tries >= kTries) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 1;
}

int SqliteStorage::OnCommit(void* self, sqlite3*, const char*, int frames) {
    auto* storage = static_cast<SqliteStorage*>(self);
    std::lock_guard lock(storage->_checkpointMutex);
    storage->_walFrames = frames;
    if (frames < storage->_backfilled) {
        storage->_backfilled = 0;  // the log started again from its beginning
    }
    if (frames - storage->_backfilled >= storage->_checkpointAt) {
        storage->_checkpointWake.notify_one();
    }
    return SQLITE_OK;
}

void SqliteStorage::CheckpointLoop() {
    std::unique_lock lock(_checkpointMutex);
    for (;;) {
        // At least once a second (ten times while the disk is full): a file deleted
        // under the server, or space freed on a full disk, is noticed (and logged) even
        // while no one writes.
        const auto pause = _writeState.load() == WriteState::DiskFull
                               ? std::chrono::milliseconds(100)
                               : std::chrono::milliseconds(1000);
        _checkpointWake.wait_for(lock, pause, [this] {
            return _checkpointStop || _checkpointNow || _walFrames - _backfilled >= _checkpointAt;
        });
        if (_checkpointStop) {
            return;
        }
        _checkpointNow = false;
        lock.unlock();
        const WriteState state = CheckWrites(true);
        const bool full = state == WriteState::DiskFull;
        const bool lowSpace = full || FreeBytes() < kLowSpace;
        lock.lock();
        // Short of space, the log is checkpointed and started again while it is short.
        _checkpointAt = lowSpace ? kLowSpaceFrames : kCheckpointFrames;
        if (_walFrames - _backfilled < _checkpointAt && !full) {
            continue;
        }
        // Passive checkpoints copy the log into the file beside the writer, syncs
        // included. Under steady writes they never catch up with the end of the log,
        // so a long log is checkpointed once in full and started again (the writer
        // waits for that one, which has little left to copy). Short of space, every
        // checkpoint starts the log again. A full disk first has the whole log copied
        // into the file and the log emptied (which gives its space back); writing starts
        // again only after that, so that the log does not grow into the freed space
        // with pages that the file then has no room for.
        int mode = SQLITE_CHECKPOINT_PASSIVE;
        if (full) {
            mode = SQLITE_CHECKPOINT_TRUNCATE;
        } else if (lowSpace || _walFrames >= kRestartFrames) {
            mode = SQLITE_CHECKPOINT_RESTART;
        }
        lock.unlock();
        int logFrames = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(_checkpointDb, nullptr, mode, &logFrames, &copied);
        if (full && rc == SQLITE_OK) {
            _logEmptied = true;
            CheckWrites(false);
        }
        lock.lock();
        if (rc == SQLITE_OK || rc == SQLITE_BUSY) {
            _backfilled = std::max(_backfilled, copied);
            if (mode != SQLITE_CHECKPOINT_PASSIVE && rc == SQLITE_OK) {
                _backfilled = 0;
                _walFrames = 0;  // the next commit starts the log again
            }
        } else if (!full) {
            const std::string msg = sqlite3_errmsg(_checkpointDb);
            lock.unlock();
            std::uint64_t suppressed = 0;
            if (_log.Allow("checkpoint failed", suppressed)) {
                engine::Log::Error("SQLite {}: checkpoint failed: {}", _path, msg);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            lock.lock();
        }
        if (rc != SQLITE_OK && !full && _walFrames - _backfilled >= _checkpointAt) {
            // Busy (the writer held the log): wait a moment rather than spin.
            _checkpointWake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
}

bool SqliteStorage::FileIntact() const {
    const auto same = [](const struct stat& st, const FileId& id) {
        return static_cast<std::uint64_t>(st.st_dev) == id.Dev &&
               static_cast<std::uint64_t>(st.st_ino) == id.Ino;
    };
    if (!_file.Known) {
        return true;
    }
    struct stat st {};
    // Renamed over, unlinked, or its folder moved away: the path names something else
    // now, or nothing. (When it names the very file this server has open, that file
    // has a name: no need to ask the open file too.)
    if (::stat(_path.c_str(), &st) == 0) {
        if (!same(st, _file)) {
            return false;
        }
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    } else if (::fstat(_lockFd, &st) != 0 || st.st_nlink == 0) {
        return false;  // the path cannot be read; the open file has no name left
    }
    if (_wal.Known && (::stat(_walPath.c_str(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR
                                                          : !same(st, _wal))) {
        return false;
    }
    return true;
}

std::uint64_t SqliteStorage::FreeBytes() const {
    struct statvfs vfs {};
    if (::statvfs(_dir.c_str(), &vfs) != 0) {
        return UINT64_MAX;  // cannot tell: assume there is room
    }
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

WriteState SqliteStorage::CheckWrites(bool checkFile) {
    const WriteState state = _writeState.load();
    if (state == WriteState::FileLost) {
        return state;
    }
    if (checkFile && !FileIntact()) {
        EnterState(WriteState::FileLost, "");
        return WriteState::FileLost;
    }
    if (state == WriteState::DiskFull && _logEmptied && FreeBytes() >= kResumeSpace) {
        EnterState(WriteState::Ok, "");
        return WriteState::Ok;
    }
    return state;
}

WriteState SqliteStorage::Writable() {
    return CheckWrites(true);
}

void SqliteStorage::EnterState(WriteState state, const std::string& why) {
    std::lock_guard lock(_stateMutex);
    const WriteState was = _writeState.load();
    if (was == state || was == WriteState::FileLost) {
        return;  // lost stays lost: only a restart opens a file again
    }
    _writeState = state;
    if (state == WriteState::DiskFull) {
        _logEmptied = false;
    }
    std::uint64_t suppressed = 0;
    switch (state) {
        case WriteState::FileLost:
            engine::Log::Error(
                "SQLite {}: the database file was deleted or replaced while the server "
                "runs: writes are refused (503) until it is restarted",
                _path);
            break;
        case WriteState::DiskFull:
            if (_log.Allow("disk full", suppressed)) {
                engine::Log::Error(
                    "SQLite {}: the disk is full ({}): writes are refused (503) until space "
                    "is free{}",
                    _path, why,
                    suppressed > 0 ? " (" + std::to_string(suppressed) + " more times since)"
                                   : std::string());
            }
            break;
        case WriteState::Ok:
            if (_log.Allow("writing again", suppressed)) {
                engine::Log::Info("SQLite {}: space is free again: writing", _path);
            }
            break;
    }
}

SqliteStorage::~SqliteStorage() {
    // A writer empties the queue before it stops being one; wait for one at work.
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return !_writing; });
    lock.unlock();
    {
        std::lock_guard stop(_checkpointMutex);
        _checkpointStop = true;
        _checkpointWake.notify_one();
    }
    _checkpointer.join();
    sqlite3_finalize(_upsert);
    sqlite3_finalize(_begin);
    sqlite3_finalize(_commit);
    CloseVerified();
    sqlite3_close_v2(_checkpointDb);
    sqlite3_close_v2(_db);
    ::close(_lockFd);  // after SQLite has let go of the file
}

std::size_t SqliteStorage::UserHashHasher::operator()(const UserHash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);  // a cryptographic hash: any 8 bytes are uniform
    return v;
}

std::uint64_t SqliteStorage::Commits() const {
    std::lock_guard lock(_mutex);
    return _commits;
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
    std::shared_lock lock(_orderMutex);
    return static_cast<std::int64_t>(_index.Size());
}

std::string SqliteStorage::Describe() const {
    std::shared_lock lock(_orderMutex);
    return "SQLite " + _path + " (" + std::to_string(_index.Size()) + " players)";
}

SubmitResult SqliteStorage::Submit(const Submission& s) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    SubmitResult out;
    std::exception_ptr failure;
    SubmitAsync(s, [&](SubmitResult result, std::exception_ptr error) {
        std::lock_guard lock(m);
        out = std::move(result);
        failure = error;
        finished = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
    if (failure) {
        std::rethrow_exception(failure);
    }
    return out;
}

bool SqliteStorage::QueueLocked(const Submission& s, SubmitDone& done) {
    // What the player is once the rows queued before this one are written. A player
    // that is not queued has its committed state in the order: the writer puts a batch
    // into the order before it takes the batch's players off the queue.
    double knownBest = 0.0;
    std::uint64_t knownReached = 0;
    bool known = false;
    bool sameName = false;
    bool queued = false;
    if (const auto q = _queued.find(s.User); q != _queued.end()) {
        known = true;
        queued = true;
        knownBest = q->second.Best;
        knownReached = q->second.Reached;
    } else {
        std::shared_lock order(_orderMutex);
        if (const RankIndex::Player* p = _index.Find(s.User)) {
            known = true;
            knownBest = p->Best;
            knownReached = p->Reached;
            sameName = p->Name == s.Name;
        }
    }
    const bool raised = !known || s.BestScore > knownBest;
    if (!raised && sameName && !queued) {
        // Nothing to write: answered from what is committed. (A player with rows still
        // queued waits for them, so that its answer shows them.)
        return false;
    }
    Write w;
    w.Request = s;
    w.Best = raised ? s.BestScore : knownBest;
    w.Reached = raised ? _nextReached++ : knownReached;
    w.Done = std::move(done);
    Queued& q = _queued[s.User];
    q.Best = w.Best;
    q.Reached = w.Reached;
    q.Name = s.Name;
    ++q.Rows;
    _queue.push_back(std::move(w));
    return true;
}

void SqliteStorage::SubmitAsync(const Submission& s, SubmitDone done) {
    std::unique_lock lock(_mutex);
    if (!QueueLocked(s, done)) {
        lock.unlock();
        SubmitResult result;
        {
            std::shared_lock order(_orderMutex);
            result = AnswerLocked(s);
        }
        done(std::move(result), nullptr);
        return;
    }
    if (_writing) {
        return;  // the thread writing now takes it with its next batch
    }
    // No one is writing: this thread writes, this row and whatever queues meanwhile.
    _writing = true;
    WriteQueued(lock);
}

void SqliteStorage::SubmitManyAsync(std::vector<Pending> many) {
    std::unique_lock lock(_mutex);
    std::vector<Pending*> unchanged;  // answered from the order, at once
    for (Pending& p : many) {
        if (!QueueLocked(p.Request, p.Done)) {
            unchanged.push_back(&p);
        }
    }
    const bool write = !_writing && !_queue.empty();
    if (write) {
        _writing = true;  // this thread writes (below), once the others are answered
    }
    lock.unlock();
    if (!unchanged.empty()) {
        std::vector<SubmitResult> results;
        results.reserve(unchanged.size());
        {
            std::shared_lock order(_orderMutex);
            for (const Pending* p : unchanged) {
                results.push_back(AnswerLocked(p->Request));
            }
        }
        for (std::size_t i = 0; i < unchanged.size(); ++i) {
            unchanged[i]->Done(std::move(results[i]), nullptr);
        }
    }
    if (write) {
        // The rows of all of them (and whatever queued meanwhile) in one transaction.
        lock.lock();
        WriteQueued(lock);
    }
}

namespace {

// The last failure on `db` was for want of space (or of a file-size limit).
bool OutOfSpace(sqlite3* db) {
    const int err = sqlite3_system_errno(db);
    return (sqlite3_errcode(db) & 0xFF) == SQLITE_FULL || err == ENOSPC || err == EDQUOT ||
           err == EFBIG;
}

}  // namespace

bool SqliteStorage::WriteBatch(const std::vector<Write>& batch, std::string& error, bool& full) {
    full = false;
    if (sqlite3_step(_begin) != SQLITE_DONE) {
        error = std::string("cannot begin: ") + sqlite3_errmsg(_db);
        full = OutOfSpace(_db);
        sqlite3_reset(_begin);
        return false;
    }
    sqlite3_reset(_begin);
    for (const Write& w : batch) {
        sqlite3_reset(_upsert);
        sqlite3_bind_blob(_upsert, 1, w.Request.User.data(),
                          static_cast<int>(w.Request.User.size()), SQLITE_STATIC);
        sqlite3_bind_text(_upsert, 2, w.Request.Name.data(),
                          static_cast<int>(w.Request.Name.size()), SQLITE_STATIC);
        sqlite3_bind_double(_upsert, 3, w.Best);
        sqlite3_bind_int64(_upsert, 4, static_cast<sqlite3_int64>(w.Reached));
        const int rc = sqlite3_step(_upsert);
        sqlite3_reset(_upsert);
        sqlite3_clear_bindings(_upsert);
        if (rc != SQLITE_DONE) {
            error = std::string("cannot store a score: ") + sqlite3_errmsg(_db);
            full = OutOfSpace(_db);
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    const int committed = sqlite3_step(_commit);
    if (committed != SQLITE_DONE) {
        error = std::string("cannot commit: ") + sqlite3_errmsg(_db);
        full = OutOfSpace(_db);
        sqlite3_reset(_commit);
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    sqlite3_reset(_commit);
    return true;
}

void SqliteStorage::WriteQueued(std::unique_lock<std::mutex>& lock) {
    std::vector<Write> batch;
    std::vector<SubmitResult> answers;
    while (!_queue.empty()) {
        batch.swap(_queue);
        lock.unlock();
        // Only the writer touches the file: no lock while writing.
        std::string error;
        // (The file is checked after the commit, before anyone is answered.)
        WriteState refused = CheckWrites(false);
        bool ok = false;
        if (refused == WriteState::Ok) {
            bool full = false;
            ok = WriteBatch(batch, error, full);
            if (ok && !FileIntact()) {
                // Committed into a file that no longer has its name: not answered.
                ok = false;
                EnterState(WriteState::FileLost, "");
                refused = WriteState::FileLost;
            } else if (!ok && full) {
                EnterState(WriteState::DiskFull, error);
                refused = WriteState::DiskFull;
                std::lock_guard wake(_checkpointMutex);
                _checkpointNow = true;  // the log emptied, once it can be
                _checkpointWake.notify_one();
            }
        }
        if (refused != WriteState::Ok) {
            error = scores_server::Describe(refused);
        }
        if (ok) {
            // Into the order before the players leave the queue: a player that is not
            // queued has its committed state in the order. (One that submits again in
            // between still finds itself queued, and waits for a row that changes
            // nothing but its name.) The queue's lock is not held here, so that
            // submissions go on queuing while the readers drain.
            std::unique_lock order(_orderMutex);
            for (const Write& w : batch) {
                _index.Put(w.Request.User, w.Best, w.Reached, w.Request.Name);
                RenameVerified(w.Request.User, w.Request.Name);
            }
        }
        lock.lock();
        for (const Write& w : batch) {
            const auto q = _queued.find(w.Request.User);
            if (q != _queued.end() && --q->second.Rows == 0) {
                _queued.erase(q);
            }
        }
        if (ok) {
            ++_commits;
        }
        lock.unlock();
        answers.clear();
        if (ok) {
            // Read beside the other threads' answers; the order may already hold later
            // commits, never less than this batch.
            std::shared_lock order(_orderMutex);
            for (const Write& w : batch) {
                answers.push_back(AnswerLocked(w.Request));
            }
        }
        std::exception_ptr failure;
        if (refused != WriteState::Ok) {
            failure = std::make_exception_ptr(
                StorageCannotWrite(refused, "SQLite " + _path + ": " + error));
        } else if (!ok) {
            failure = std::make_exception_ptr(StorageError("SQLite " + _path + ": " + error));
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i].Done(ok ? std::move(answers[i]) : SubmitResult{}, failure);
        }
        batch.clear();
        lock.lock();
    }
    _writing = false;
    _idle.notify_all();
}

SubmitResult SqliteStorage::AnswerLocked(const Submission& s) const {
    SubmitResult result;
    const RankIndex& order = _verifiedOnly ? _verifiedIndex : _index;
    result.PlayerPlace = order.PlaceOf(s.User);
    if (result.PlayerPlace < 0) {
        // Not ranked (no verified game): below everyone who is.
        result.PlayerPlace = static_cast<std::int64_t>(order.Size());
    }
    const std::int64_t first = static_cast<std::int64_t>(s.Page) * kPageSize;
    result.Rows.reserve(kPageSize);
    order.ForRange(first, kPageSize,
                   [&](std::int64_t place, const UserHash& user, const RankIndex::Player& p) {
                       result.Rows.push_back({place, p.Name, p.Best, user == s.User, false, {}});
                       MarkVerified(user, result.Rows.back());
                   });
    return result;
}

// ---- Verified games: one row per player in a table beside the players, written by
// the storage's writer (so that a verified best and a /score best of the same player are
// never written at once), read on a connection of its own. ----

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
        _verifiedOwners[g.ReplayId] = id;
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
    if (_verified.empty()) {
        return;
    }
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
    bool copied = false;
    {
        std::shared_lock order(_orderMutex);
        const auto owner = _verifiedOwners.find(replayId);
        copied = owner != _verifiedOwners.end() && owner->second != user;
    }
    // The file as the submissions find it: gone or full refuses this write as theirs.
    const WriteState writes = CheckWrites(true);
    if (writes != WriteState::Ok || copied || (known && score < best)) {
        if (!_queue.empty()) {
            WriteQueued(lock);  // what queued meanwhile; clears _writing
        } else {
            _writing = false;
            _idle.notify_all();
        }
        if (writes != WriteState::Ok) {
            throw StorageCannotWrite(writes, "SQLite " + _path + ": cannot keep a verified game: " +
                                                 scores_server::Describe(writes));
        }
        return copied ? KeepResult::Copied : KeepResult::BelowBest;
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
        if (const auto old = _verified.find(user); old != _verified.end()) {
            _verifiedOwners.erase(old->second.ReplayId);
        }
        _verifiedOwners[replayId] = user;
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
