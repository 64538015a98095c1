#include "engine/platform/FilePreferenceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"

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

void FilePreferenceStore::Load() {
    std::error_code ec;
    if (!std::filesystem::exists(_path, ec) && !ec) {
        return;  // first run: nothing stored yet
    }

    std::string problem;
    std::map<std::string, Value> loaded;
    std::ifstream in(_path, std::ios::binary);
    if (!in) {
        problem = "cannot open: " + ErrnoText(errno);
    } else {
        std::stringstream text;
        text << in.rdbuf();
        try {
            const auto doc = nlohmann::json::parse(text.str());
            if (!doc.is_object()) {
                problem = "not a JSON object";
            } else {
                for (const auto& [key, value] : doc.items()) {
                    if (value.is_number_integer()) {
                        const auto wide = value.get<long long>();
                        if (wide < INT_MIN || wide > INT_MAX) {
                            problem = "value of \"" + key + "\" is too large";
                            break;
                        }
                        loaded[key] = static_cast<int>(wide);
                    } else if (value.is_number_float()) {
                        loaded[key] = value.get<float>();
                    } else if (value.is_string()) {
                        loaded[key] = value.get<std::string>();
                    } else {
                        problem = "value of \"" + key + "\" is neither a number nor a string";
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }

    if (problem.empty()) {
        std::lock_guard lock(_mutex);
        _values = std::move(loaded);
        return;
    }
    const std::string bad = _path + ".bad";
    if (std::rename(_path.c_str(), bad.c_str()) == 0) {
        Log::Error(
            "Preferences file {} is unreadable ({}); it was kept as {} and the "
            "preferences start empty",
            _path, problem, bad);
    } else {
        Log::Error(
            "Preferences file {} is unreadable ({}) and could not be kept as {} ({}); "
            "the preferences start empty",
            _path, problem, bad, ErrnoText(errno));
    }
}

bool FilePreferenceStore::Flush() {
    nlohmann::json doc = nlohmann::json::object();
    {
        std::lock_guard lock(_mutex);
        ++_flushes;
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
    const std::string text = doc.dump(2) + "\n";

    const std::filesystem::path target(_path);
    const std::filesystem::path dir = target.parent_path();
    const std::string temp = _path + ".tmp";
    std::string error;

    auto fail = [&](int fd) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temp.c_str());
        Log::Error("Could not save preferences to {}: {}", _path, error);
        return false;
    };

    if (!MakeFolders(dir, error)) {
        return fail(-1);
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + ErrnoText(errno);
        return fail(-1);
    }
    if (::fchmod(fd, 0600) != 0) {  // an old temporary file may have had other bits
        error = "cannot restrict " + temp + ": " + ErrnoText(errno);
        return fail(fd);
    }
    if (!WriteAll(fd, text.data(), text.size(), error)) {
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
    return true;
}

}  // namespace engine
