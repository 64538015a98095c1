#pragma once

// Real processes for the integration tests: the score server and redis-server, each
// started on a free loopback port with its output in a file of the test's own
// temporary folder.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testproc {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "throng_scores_XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return _path; }

private:
    std::filesystem::path _path;
};

// A child process whose stdout and stderr go to one file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& log) : _log(log) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            throw std::runtime_error("cannot write " + log.string());
        }
        const pid_t parent = ::getpid();
        _pid = ::fork();
        if (_pid == 0) {
            // Only async-signal-safe calls until exec. The child dies with the test,
            // even if the test crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out);
        if (_pid < 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~Child() {
        if (_pid > 0 && !_exited) {
            ::kill(_pid, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return _pid; }
    void Signal(int sig) { ::kill(_pid, sig); }

    // Waits for the end; the wait status.
    int Wait() {
        if (!_exited) {
            int status = 0;
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            _status = status;
            _exited = true;
        }
        return _status;
    }
    // True if it has ended (then Wait answers at once).
    bool Exited() {
        if (!_exited) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _status = status;
                _exited = true;
            }
        }
        return _exited;
    }
    std::string Output() const { return ReadFile(_log); }

    // Polls the output until it holds `text`; false if the process ends first or the
    // deadline passes.
    bool WaitForOutput(const std::string& text) {
        const auto deadline = Clock::now() + kDeadline;
        while (Clock::now() < deadline) {
            if (Output().find(text) != std::string::npos) {
                return true;
            }
            if (Exited()) {
                return Output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::filesystem::path _log;
    pid_t _pid = -1;
    bool _exited = false;
    int _status = 0;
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
        const std::string marker = "Listening on 127.0.0.1:";
        if (!_child->WaitForOutput(marker)) {
            throw std::runtime_error("throng-scores did not start: " + _child->Output());
        }
        const std::string out = _child->Output();
        _port = std::atoi(out.c_str() + out.find(marker) + marker.size());
    }
    int Port() const { return _port; }
    Child& Process() { return *_child; }

private:
    std::unique_ptr<Child> _child;
    int _port = 0;
};

}  // namespace testproc
