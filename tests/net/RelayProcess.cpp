#include "RelayProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nettest {

using Clock = std::chrono::steady_clock;

namespace {

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/throng-relay-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return buf.data();
}

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& args) {
    _dir = MakeTempDir();
    _logPath = _dir + "/relay.log";
    std::vector<std::string> argv = {THRONG_RELAY_PATH, "--port", "0", "--bind", "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    _pid = fork();
    if (_pid == 0) {
        const int fd = open(_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> cargs;
        for (auto& a : argv) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    const std::regex listening(R"(Listening on [0-9.]+:([0-9]+))");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::smatch m;
        const std::string text = LogText();
        if (std::regex_search(text, m, listening)) {
            _port = std::stoi(m[1]);
            return;
        }
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            throw std::runtime_error("throng-relay exited at start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
    throw std::runtime_error("throng-relay did not start listening");
}

RelayProcess::~RelayProcess() {
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        if (Wait(10.0) == -1 && _pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    std::remove(_logPath.c_str());
    rmdir(_dir.c_str());
}

std::string RelayProcess::LogText() const {
    std::ifstream in(_logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool RelayProcess::WaitForLog(const std::string& part, double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (LogText().find(part) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void RelayProcess::Signal(int signal) {
    if (_pid > 0) {
        kill(_pid, signal);
    }
}

int RelayProcess::Wait(double seconds) {
    if (_pid <= 0) {
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

bool PumpUntil(engine::HeadlessEngine& eng, const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        eng.Step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpFor(engine::HeadlessEngine& eng, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        eng.Step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SilentPort::SilentPort() {
    _fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind a UDP socket");
    }
    socklen_t len = sizeof addr;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
}

SilentPort::~SilentPort() {
    if (_fd >= 0) {
        close(_fd);
    }
}

}  // namespace nettest
