#include "engine/platform/FilePreferenceStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/RegularFile.h"

namespace engine {

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Creates every missing folder of `dir`, each readable by the owner only.
bool MakeFolders(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) {
        return true;
    }
    if (!MakeFolders(dir.parent_path(), error)) {
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir.string() + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "write failed: " + ErrnoText(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class FileState { Missing, Good, Bad };

// Reads the preference file at `path` into `values`; `text` receives what was read (for
// recovery), `problem` what is wrong with a bad file.
FileState ReadPreferenceFile(const std::string& path,
                             std::map<std::string, MemoryPreferenceStore::Value>& values,
                             std::string& text, std::string& problem) {
    values.clear();
    text.clear();
    // Only a regular file, opened without blocking and read up to the cap: a FIFO or a
    // device in its place neither hangs the game nor fills its memory. A larger file is
    // bad, and its start is kept in `text` for what can be recovered from it.
    try {
        FileHead head = ReadRegularFileHead(path, FilePreferenceStore::MaxFileBytes);
        text = std::move(head.Text);
        if (head.Larger) {
            problem = "larger than " + std::to_string(FilePreferenceStore::MaxFileBytes) + " bytes";
            return FileState::Bad;
        }
    } catch (const FileReadError& e) {
        if (e.Error() == ENOENT) {
            return FileState::Missing;
        }
        problem = e.Reason();
        return FileState::Bad;
    }
    try {
        const auto doc = nlohmann::json::parse(text);
        if (!doc.is_object()) {
            problem = "not a JSON object";
            return FileState::Bad;
        }
        for (const auto& [key, value] : doc.items()) {
            if (key.size() > MaxPreferenceStringBytes) {
                problem = "a key is too long";
                return FileState::Bad;
            }
            if (value.is_number_integer()) {
                const auto wide = value.get<long long>();
                if (wide < INT_MIN || wide > INT_MAX) {
                    problem = "value of \"" + key + "\" is too large";
                    return FileState::Bad;
                }
                values[key] = static_cast<int>(wide);
            } else if (value.is_number_float()) {
                values[key] = value.get<float>();
            } else if (value.is_string()) {
                values[key] = StorableString(value.get_ref<const std::string&>());
            } else {
                problem = "value of \"" + key + "\" is neither a number nor a string";
                return FileState::Bad;
            }
        }
    } catch (const std::exception& e) {
        problem = e.what();
        return FileState::Bad;
    }
    return FileState::Good;
}

// The text after `"key"` and a colon in a file that does not parse as a whole; empty
// when the key is not there.
std::string_view AfterKey(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    const std::size_t at = text.find(quoted);
    if (at == std::string_view::npos) {
        return {};
    }
    std::string_view rest = text.substr(at + quoted.size());
    const auto skipSpace = [&] {
        while (!rest.empty() &&
               (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r')) {
            rest.remove_prefix(1);
        }
    };
    skipSpace();
    if (rest.empty() || rest[0] != ':') {
        return {};
    }
    rest.remove_prefix(1);
    skipSpace();
    return rest;
}

// A finite decimal number at the start of `text` (JSON's number characters only), read
// the same whatever the process's locale.
bool ReadNumber(std::string_view text, float& value) {
    std::size_t length = 0;
    while (length < text.size() && length < 64 &&
           std::strchr("0123456789+-.eE", text[length]) != nullptr && text[length] != '\0') {
        ++length;
    }
    if (length == 0) {
        return false;
    }
    std::istringstream in{std::string(text.substr(0, length))};
    in.imbue(std::locale::classic());
    double number = 0.0;
    in >> number;
    if (in.fail() || !std::isfinite(number) || std::fabs(number) > 3.4e38) {
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

// The leaderboard identity and the best score out of a damaged file, where they can
// still be read: the two values whose loss costs the player most.
void SalvageFrom(std::string_view text,
                 std::map<std::string, MemoryPreferenceStore::Value>& values) {
    std::string_view key = AfterKey(text, "_userKey");
    if (key.size() > 37 && key[0] == '"' && key[37] == '"') {
        const std::string_view guid = key.substr(1, 36);
        const bool wellFormed = std::all_of(guid.begin(), guid.end(), [](char c) {
            return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (wellFormed) {
            values["_userKey"] = std::string(guid);
        }
    }
    const std::string_view best = AfterKey(text, "_bestScore");
    float score = 0.0f;
    if (ReadNumber(best, score)) {
        values["_bestScore"] = score;
    }
}

// An advisory lock on `path` + ".lock", held while it lives. Without a lock file (a
// folder that cannot be written) it holds nothing, and what follows fails on its own.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        _fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (_fd >= 0) {
            while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (_fd >= 0) {
            ::close(_fd);  // releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int _fd = -1;
};

}  // namespace

FilePreferenceStore::FilePreferenceStore(std::string path) : _path(std::move(path)) {
    Load();
}

std::string DataFolder() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && home[0] ? home : ".") / ".local" / "share";
    }
    return (base / "throng").string();
}

std::string FilePreferenceStore::DefaultPath() {
    return (std::filesystem::path(DataFolder()) / "preferences.json").string();
}

void FilePreferenceStore::SetInt(const std::string& key, int value) {
    MemoryPreferenceStore::SetInt(key, value);
    std::lock_guard lock(_mutex);
    _changed.insert(key);
}

void FilePreferenceStore::SetFloat(const std::string& key, float value) {
    MemoryPreferenceStore::SetFloat(key, value);
    std::lock_guard lock(_mutex);
    _changed.insert(key);
}

void FilePreferenceStore::SetString(const std::string& key, const std::string& value) {
    MemoryPreferenceStore::SetString(key, value);
    std::lock_guard lock(_mutex);
    _changed.insert(key);
}

void FilePreferenceStore::DeleteKey(const std::string& key) {
    MemoryPreferenceStore::DeleteKey(key);
    std::lock_guard lock(_mutex);
    _changed.insert(key);
}

void FilePreferenceStore::Load() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(_path).parent_path();
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        return;  // first run: nothing stored yet
    }
    const FileLock lock(_path);
    std::map<std::string, Value> loaded;
    std::string text, problem;
    const FileState state = ReadPreferenceFile(_path, loaded, text, problem);
    if (state == FileState::Missing) {
        return;
    }
    if (state == FileState::Good) {
        std::lock_guard guard(_mutex);
        _values = std::move(loaded);
        return;
    }

    const std::string bad = _path + ".bad";
    if (std::rename(_path.c_str(), bad.c_str()) == 0) {
        Log::Error(
            "Preferences file {} is unreadable ({}); it was kept as {} and the "
            "preferences start from what could be recovered",
            _path, problem, bad);
    } else {
        Log::Error(
            "Preferences file {} is unreadable ({}) and could not be kept as {} ({}); "
            "the preferences start from what could be recovered",
            _path, problem, bad, ErrnoText(errno));
    }
    // The last good copy first, then what the damaged file still shows (it is newer).
    std::map<std::string, Value> recovered;
    std::string backupText, backupProblem;
    if (ReadPreferenceFile(_path + ".bak", recovered, backupText, backupProblem) !=
        FileState::Good) {
        recovered.clear();
    }
    SalvageFrom(text, recovered);
    if (!recovered.empty()) {
        std::string keys;
        for (const auto& [key, value] : recovered) {
            keys += (keys.empty() ? "" : ", ") + key;
        }
        Log::Info("Preferences recovered: {}", keys);
    }
    {
        std::lock_guard guard(_mutex);
        _values = std::move(recovered);
        for (const auto& [key, value] : _values) {
            _changed.insert(key);
        }
        if (_values.empty()) {
            return;
        }
    }
    // What was recovered is written at once: a game that ends before its next flush must
    // not start again without its identity and its best.
    std::string error;
    if (!WriteLocked(error)) {
        Log::Error("Could not save the recovered preferences to {}: {}", _path, error);
    }
}

std::string FilePreferenceStore::GetOrCreateString(const std::string& key,
                                                   const std::function<std::string()>& make) {
    if (std::string held = GetString(key, ""); !held.empty()) {
        return held;
    }
    std::string error;
    if (!MakeFolders(std::filesystem::path(_path).parent_path(), error)) {
        Log::Error("Could not save preferences to {}: {}", _path, error);
        return IPreferenceStore::GetOrCreateString(key, make);
    }
    // Under the file's lock: another process that made the value first has written it,
    // and this one takes it over instead of making a second.
    const FileLock fileLock(_path);
    std::map<std::string, Value> onDisk;
    std::string text, problem;
    if (ReadPreferenceFile(_path, onDisk, text, problem) == FileState::Good) {
        const auto it = onDisk.find(key);
        if (it != onDisk.end()) {
            if (const std::string* stored = std::get_if<std::string>(&it->second);
                stored && !stored->empty()) {
                std::lock_guard lock(_mutex);
                _values[key] = *stored;
                _changed.erase(key);
                return *stored;
            }
        }
    }
    MemoryPreferenceStore::SetString(key, make());
    {
        std::lock_guard lock(_mutex);
        _changed.insert(key);
    }
    if (!WriteLocked(error)) {
        Log::Error("Could not save preferences to {}: {}", _path, error);
    }
    return GetString(key, "");
}

void FilePreferenceStore::KeepHighest(const std::string& key) {
    std::lock_guard lock(_mutex);
    _highest.insert(key);
}

bool FilePreferenceStore::Flush() {
    std::string error;
    bool flushed = false;
    try {
        flushed = FlushLocked(error);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    if (!flushed) {
        Log::Error("Could not save preferences to {}: {}", _path, error);
    }
    return flushed;
}

bool FilePreferenceStore::FlushLocked(std::string& error) {
    if (!MakeFolders(std::filesystem::path(_path).parent_path(), error)) {
        return false;
    }
    const FileLock fileLock(_path);
    return WriteLocked(error);
}

bool FilePreferenceStore::WriteLocked(std::string& error) {
    {
        std::lock_guard lock(_mutex);
        ++_flushes;
    }
    const std::filesystem::path dir = std::filesystem::path(_path).parent_path();

    // What another process wrote since: its values stand for every key not changed here.
    std::map<std::string, Value> onDisk;
    std::string text, problem;
    const bool goodOnDisk = ReadPreferenceFile(_path, onDisk, text, problem) == FileState::Good;
    nlohmann::json doc = nlohmann::json::object();
    {
        std::lock_guard lock(_mutex);
        if (goodOnDisk) {
            for (auto it = _values.begin(); it != _values.end();) {
                if (!_changed.contains(it->first) && !onDisk.contains(it->first)) {
                    it = _values.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& [key, value] : onDisk) {
                if (!_changed.contains(key)) {
                    _values[key] = std::move(value);
                } else if (_highest.contains(key)) {
                    // Another process's higher value stands against a lower one of ours.
                    const float* theirs = std::get_if<float>(&value);
                    const float* ours = std::get_if<float>(&_values[key]);
                    if (theirs && ours && *theirs > *ours) {
                        _values[key] = *theirs;
                    }
                }
            }
        }
        for (const auto& [key, value] : _values) {
            if (const int* i = std::get_if<int>(&value)) {
                doc[key] = *i;
            } else if (const float* f = std::get_if<float>(&value)) {
                // JSON has no infinities or NaN; such a value is stored as 0.
                doc[key] = std::isfinite(*f) ? static_cast<double>(*f) : 0.0;
            } else {
                doc[key] = std::get<std::string>(value);
            }
        }
    }
    // Stored strings are valid UTF-8 already; replacing is only the last safeguard.
    const std::string out =
        doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    // A temporary file of this write alone: another writer's is never touched.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = _path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = "cannot create " + temp + ": " + ErrnoText(errno);
        return false;
    }
    auto fail = [&](int openFd) {
        if (openFd >= 0) {
            ::close(openFd);
        }
        ::unlink(temp.c_str());
        return false;
    };
    if (::fchmod(fd, 0600) != 0) {  // a umask cannot widen it, but be explicit
        error = "cannot restrict " + temp + ": " + ErrnoText(errno);
        return fail(fd);
    }
    if (!WriteAll(fd, out.data(), out.size(), error)) {
        return fail(fd);
    }
    if (::fsync(fd) != 0) {
        error = "fsync failed: " + ErrnoText(errno);
        return fail(fd);
    }
    if (::close(fd) != 0) {
        error = "close failed: " + ErrnoText(errno);
        return fail(-1);
    }
    if (goodOnDisk) {
        // The file about to be replaced is good: it stays beside as the last good copy.
        const std::string backup = _path + ".bak";
        ::unlink(backup.c_str());
        ::link(_path.c_str(), backup.c_str());
    }
    if (std::rename(temp.c_str(), _path.c_str()) != 0) {
        error = "cannot replace the file: " + ErrnoText(errno);
        return fail(-1);
    }
    // The rename is durable only once the folder itself is on disk.
    const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    std::lock_guard lock(_mutex);
    _changed.clear();
    return true;
}

}  // namespace engine
