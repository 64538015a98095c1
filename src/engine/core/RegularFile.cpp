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

// Reads the file as ReadRegularFileHead says; without `keepHead` a file larger by its
// size alone is refused before anything is read.
FileHead Read(const std::filesystem::path& path, std::size_t maxBytes, bool keepHead) {
    const std::string name = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw FileReadError(name, ErrnoReason(err), err);
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        throw FileReadError(name, ErrnoReason(err), err);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileReadError(name,
                            S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
    }
    if (!keepHead && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        throw FileReadError(name, TooLarge(maxBytes));
    }
    // One byte more than allowed is asked for: a file that grew meanwhile is larger too.
    const std::size_t limit = maxBytes + 1;
    FileHead head;
    std::string& text = head.Text;
    text.resize(std::min(static_cast<std::size_t>(st.st_size) + 1, limit));
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (size == limit) {
                break;
            }
            text.resize(std::min(limit, text.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            throw FileReadError(name, "read failed: " + ErrnoReason(err), err);
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    head.Larger = size > maxBytes;
    text.resize(std::min(size, maxBytes));
    return head;
}

}  // namespace

FileHead ReadRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes) {
    return Read(path, maxBytes, true);
}

std::string ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    FileHead head = Read(path, maxBytes, false);
    if (head.Larger) {
        throw FileReadError(path.string(), TooLarge(maxBytes));
    }
    return std::move(head.Text);
}

}  // namespace engine
