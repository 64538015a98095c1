/*
 * Gives the load and fault runs a relay to aim at and a way to measure it. For a relay that is
 * already running, the local UDP port is traced to a process id, which the CPU and memory readers
 * then look up under /proc, so that part needs Linux. A SpawnedRelay is started as a child
 * instead; it must be started before its port or heap figure means anything, and the heap figure
 * is asked for by signal and read back from the child's output. The last two functions send the
 * clients' packets.
 */
#include "RelayTarget.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "net/Packets.h"

namespace relaytool {

using namespace net;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Splits at the last colon, so "localhost:9100" gives host "localhost" and port 9100. Without a
// colon the default port stays. A port that is not a number makes std::stoi throw, which the
// caller must handle.
ServerAddress ParseServer(const std::string& text) {
    ServerAddress a;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        a.Host = text;
        return a;
    }
    a.Host = text.substr(0, colon);
    a.Port = std::stoi(text.substr(colon + 1));
    return a;
}

// Compares the text only; names are not resolved.
bool IsLoopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "localhost";
}

// Works in two steps: the port leads to a socket inode in the kernel's UDP tables, and the inode
// to the process holding a descriptor for it.
int FindLocalServerPid(int port) {
    std::string inode;
    // A socket bound for both IPv6 and IPv4 is listed only in the second table, so both are read.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, ino;
            // The inode is the tenth column; the others are read just to get past them.
            ls >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> ino;
            // The port follows the colon in hexadecimal: 9050 appears as 235A.
            const auto colon = local.rfind(':');
            if (colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                inode = ino;
            }
        }
    }
    if (inode.empty()) {
        return -1;
    }
    const std::string target = "socket:[" + inode + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    int found = -1;
    while (dirent* e = readdir(proc)) {
        // Entries that are not processes, such as "self", convert to 0 and are skipped.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string fdDir = fmt::format("/proc/{}/fd", pid);
        DIR* fds = opendir(fdDir.c_str());
        // The process may have ended or belong to another user. It is passed over, so the result
        // can be -1 although the port is in use.
        if (fds == nullptr) {
            continue;
        }
        while (dirent* f = readdir(fds)) {
            char buf[128] = {};
            const std::string path = fdDir + "/" + f->d_name;
            const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
            // readlink adds no terminator, so the length it returned bounds the string.
            if (n > 0 && target == std::string(buf, static_cast<std::size_t>(n))) {
                found = pid;
                break;
            }
        }
        closedir(fds);
        if (found > 0) {
            break;
        }
    }
    closedir(proc);
    return found;
}

double ProcessCpuSeconds(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. A process that is gone leaves no text and gives 0.
    const auto close = all.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // The text after the name begins at field 3; fields 14 and 15 are user and system time in
    // clock ticks. At 100 ticks a second, 250 and 50 make 3.0 seconds.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stod(field);
        } else if (i == 15) {
            stime = std::stod(field);
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ProcessRssKb(int pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; atol passes the blanks and stops at the unit.
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

bool SpawnedRelay::Start(const std::string& path, const std::vector<std::string>& extra,
                         int index) {
    std::vector<std::string> args = {path, "--port", "0", "--bind", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    try {
        // The tool's own process id keeps logs of separate runs apart; index 0 adds no number.
        _child = std::make_unique<childproc::ChildProcess>(
            args, index == 0 ? fmt::format("/tmp/throng-tool-relay-{}.log", getpid())
                             : fmt::format("/tmp/throng-tool-relay-{}-{}.log", getpid(), index));
    } catch (const std::runtime_error& e) {
        std::cerr << e.what() << "\n";
        return false;
    }
    _port = _child->WaitForListeningPort(20.0);
    // On failure here the child is kept, so Running() is true although no port was found, and
    // Stop() can still end it.
    return _port > 0;
}

long long SpawnedRelay::HeapInUse() {
    if (!_child) {
        return -1;
    }
    const auto countLines = [this] {
        std::istringstream in(_child->Output());
        std::string line;
        std::string last;
        int n = 0;
        while (std::getline(in, line)) {
            if (line.find("heap in use ") != std::string::npos) {
                ++n;
                last = line;
            }
        }
        return std::make_pair(n, last);
    };
    // Counted before the signal, so that an older stats line is not mistaken for the answer.
    const int before = countLines().first;
    _child->Signal(SIGUSR1);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The answer arrives through the output at its own pace, so it is polled every 20 ms and given
    // up after five seconds.
    while (Clock::now() < deadline) {
        const auto [n, last] = countLines();
        if (n > before) {
            // 12 is the length of the searched phrase, so the number starts right after it.
            return std::atoll(last.c_str() + last.find("heap in use ") + 12);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int SpawnedRelay::Stop() {
    // The child object is kept, so its log path can still be asked for afterwards.
    return _child ? _child->Stop() : -1;
}

void ConnectAndJoin(NetHost& host, const ServerAddress& server, bool create, std::int32_t key) {
    PayloadWriter w;
    JoinPacket join;
    join.Create = create;
    join.RoomKey = key;
    join.Serilize(w);
    // The join packet travels as the data of the connection request itself, so no separate send is
    // needed.
    host.Connect(server.Host, server.Port, w.Data());
}

void SendRestingInput(NetHost& host) {
    if (NetPeer* p = host.FirstPeer()) {
        PayloadWriter w;
        // Fields not set here keep the packet's defaults.
        InputPacket in;
        in.InputView = 10.0f;
        in.Serilize(w);
        host.Send(*p, w.Data(), DeliveryMethod::Sequenced);
    }
}

}  // namespace relaytool
