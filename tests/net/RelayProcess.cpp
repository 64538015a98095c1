/*
 * Runs a relay as a child process on the loopback address and steps a headless engine against it
 * in real time. The constructor returns only once the port is known, so a test can connect at
 * once. The pump functions alternate one frame with a short sleep, which gives the other process
 * time to answer.
 */
#include "RelayProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace nettest {

using Clock = std::chrono::steady_clock;

RelayProcess::RelayProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {THRONG_RELAY_PATH, "--port", "0", "--bind", "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    _child = std::make_unique<childproc::ChildProcess>(argv, _dir.Path() / "relay.log");
    _port = _child->WaitForListeningPort(20.0);
    // Port 0 means that no listening port was seen within 20 seconds; the relay's output goes into
    // the error.
    if (_port == 0) {
        throw std::runtime_error("throng-relay did not start listening: " + _child->Output());
    }
}

bool PumpUntil(engine::HeadlessEngine& eng, const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one met by the last step still counts.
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
    // Port 0 lets the system choose a free port, which getsockname reads back below.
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
