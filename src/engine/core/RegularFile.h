#pragma once

// Reading a whole file that may come from anywhere (a path typed on a command line, a
// file another player sent): only a regular file is read, it is opened without blocking
// (a FIFO in its place would otherwise wait for a writer forever), and no more than a
// cap is read (a device such as /dev/zero never ends, and a file may grow meanwhile).

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace engine {

// Why a file was not read. what() is "PATH: REASON"; Reason() the reason alone
// ("no such file", "not a regular file", "larger than N bytes", ...).
class FileReadError : public std::runtime_error {
public:
    FileReadError(const std::string& path, const std::string& reason, int error = 0)
        : std::runtime_error(path + ": " + reason), _reason(reason), _error(error) {}
    const std::string& Reason() const { return _reason; }
    // The system's error number where a call failed (ENOENT: there is no such file), else 0.
    int Error() const { return _error; }

private:
    std::string _reason;
    int _error;
};

// The whole content of the regular file at `path`, at most `maxBytes` bytes. Throws
// FileReadError when it cannot be opened, is not a regular file, or holds more.
std::string ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// The same for a file whose start is still worth having when it is too large (what can
// be salvaged of a damaged one): its first `maxBytes` bytes, and Larger set.
struct FileHead {
    std::string Text;
    bool Larger = false;
};
FileHead ReadRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace engine
