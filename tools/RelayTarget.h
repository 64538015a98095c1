#pragma once

// The relay that throng-tool's load and fault runs aim at: its address, the local
// process behind it (for CPU and memory figures), or one the tool starts itself; and
// the two messages every run's clients send (a join, a resting stick).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/Transport.h"
#include "process/ChildProcess.h"

namespace relaytool {

using Clock = std::chrono::steady_clock;

// Seconds since `t0`.
double Since(Clock::time_point t0);

struct ServerAddress {
    std::string Host = "127.0.0.1";
    int Port = 9050;
};

// "HOST:PORT" or "HOST" (port 9050).
ServerAddress ParseServer(const std::string& text);
bool IsLoopback(const std::string& host);

// The process that owns the local UDP port, found through /proc; -1 if none.
int FindLocalServerPid(int port);
// CPU seconds (user + system) used so far by a process.
double ProcessCpuSeconds(int pid);
// Resident memory of a process in KiB; -1 if unknown.
long ProcessRssKb(int pid);

// A relay started by the tool itself, its output in a log file it names at the end.
class SpawnedRelay {
public:
    // Starts `path` on a free loopback port with `extra` arguments; false when it does
    // not come up listening. `index` tells the logs of several relays apart.
    bool Start(const std::string& path, const std::vector<std::string>& extra, int index = 0);

    bool Running() const { return _child != nullptr; }
    int Pid() const { return _child ? _child->Pid() : -1; }
    int Port() const { return _port; }
    std::string LogPath() const { return _child ? _child->LogPath().string() : std::string(); }

    // Asks the relay for a stats line and returns its heap figure, or -1.
    long long HeapInUse();
    // SIGTERM; the exit status.
    int Stop();

private:
    std::unique_ptr<childproc::ChildProcess> _child;
    int _port = 0;
};

// Connects `host` to the relay with a join packet: a new room, or the room `key`.
void ConnectAndJoin(net::NetHost& host, const ServerAddress& server, bool create,
                    std::int32_t key = 0);
// Sends a stick at rest with a view radius of 10 to the host's first peer, if any.
void SendRestingInput(net::NetHost& host);

}  // namespace relaytool
