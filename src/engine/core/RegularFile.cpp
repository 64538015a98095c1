#include "engine/core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace engine {

namespace {

std::string ErrnoReason(int err) {
    if (err == ENOENT) {
        return "no such file";
    }
    return std::strerror(err);
}

std::string TooLarge(std::size_t maxBytes) {
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

std::string ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const std::string name = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw FileReadError(name, ErrnoReason(errno));
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw FileReadError(name, ErrnoReason(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileReadError(name,
                            S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        throw FileReadError(name, TooLarge(maxBytes));
    }
    // One byte more than allowed is asked for: a file that grew meanwhile is refused too.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (size > maxBytes) {
                throw FileReadError(name, TooLarge(maxBytes));
            }
            text.resize(std::min(maxBytes + 1, text.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw FileReadError(name, "read failed: " + ErrnoReason(errno));
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    if (size > maxBytes) {
        throw FileReadError(name, TooLarge(maxBytes));
    }
    text.resize(size);
    return text;
}

}  // namespace engine
