#pragma once

// Real processes for the integration tests: the score server and redis-server, each
// started on a free loopback port with its output in a file of the test's own
// temporary folder.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "process/ChildProcess.h"

namespace testproc {

using childproc::ChildProcess;
using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child killed outright when the test lets go of it (a "lost" server).
class Child : public ChildProcess {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& log)
        : ChildProcess(argv, log, StopBy::Kill) {}
};

// A port that was free a moment ago (for programs that cannot bind port 0 and report).
inline int ProbeFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A loopback port bound but never listened on: connections to it are refused, and no
// one else can take it while this lives.
class RefusingPort {
public:
    RefusingPort() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot reserve a port");
        }
        _port = ntohs(addr.sin_port);
    }
    ~RefusingPort() { ::close(_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

// redis-server in a folder of its own. Retries with another port if the probed one
// was taken in between.
class RedisServer {
public:
    // `port` 0: a free one. A given port is tried once (a restart on the port just left).
    explicit RedisServer(const std::filesystem::path& dir, int fixedPort = 0) {
        for (int attempt = 0; attempt < (fixedPort != 0 ? 1 : 20); ++attempt) {
            const int port = fixedPort != 0 ? fixedPort : ProbeFreePort();
            const auto log =
                dir / ("redis-" + std::to_string(port) + "-" + std::to_string(attempt) + "-" +
                       std::to_string(++_starts) + ".log");
            auto child = std::make_unique<Child>(
                std::vector<std::string>{THRONG_REDIS_SERVER, "--port", std::to_string(port),
                                         "--bind", "127.0.0.1", "--dir", dir.string(), "--save", "",
                                         "--appendonly", "no", "--daemonize", "no",
                                         "--protected-mode", "yes"},
                log);
            if (child->WaitForOutput("Ready to accept connections")) {
                _port = port;
                _child = std::move(child);
                return;
            }
        }
        throw std::runtime_error("redis-server did not start");
    }
    int Port() const { return _port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(_port); }
    Child& Process() { return *_child; }

private:
    std::unique_ptr<Child> _child;
    int _port = 0;
    static inline int _starts = 0;
};

// throng-scores on a port of its own choosing, read back from its log.
class ScoresServer {
public:
    ScoresServer(const std::filesystem::path& dir, std::vector<std::string> args,
                 const std::string& logName = "scores.log") {
        std::vector<std::string> argv{THRONG_SCORES_BIN, "--bind", "127.0.0.1", "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        _child = std::make_unique<Child>(argv, dir / logName);
        _port = _child->WaitForListeningPort();
        if (_port == 0) {
            throw std::runtime_error("throng-scores did not start: " + _child->Output());
        }
    }
    int Port() const { return _port; }
    Child& Process() { return *_child; }

private:
    std::unique_ptr<Child> _child;
    int _port = 0;
};

}  // namespace testproc
