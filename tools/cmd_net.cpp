// Co-op networking commands: room codes, and load and fault runs against a relay.
//
//   room-encode N          the room code of a room number
//   room-decode CODE       the room number of a code
//   relay-load             N rooms of two clients against a relay: steps/s, step gaps, CPU
//   relay-flood            half-open connection requests from several addresses
//   relay-kill             a client process killed mid-game: time until its partner is told
//   relay-fuzz             random datagrams at the relay while a room plays

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ToolCommand.h"
#include "net/Packets.h"
#include "net/RelayShards.h"
#include "net/RoomCoder.h"
#include "net/Transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace net;

// Drives a relay with NetHost clients and reports what those clients see. A room opens in a fixed
// order: the creator sends a JoinPacket with Create set, the answer brings the RoomKey, and only
// then can the partner join. The load run splits its rooms among LoadWorker threads, which RunLoad
// steers through one shared Phase value and whose figures it merges afterwards. The kill and fuzz
// runs play a single room and service their hosts in their own loops, while the flood run only
// sends. Exit codes carry the verdict.
double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// --- room codes ----------------------------------------------------------------

ToolRegistration encodeReg(
    "room-encode", "Prints the room code of a room number", [](CLI::App& cmd) {
        auto number = std::make_shared<std::int64_t>(0);
        cmd.add_option("NUMBER", *number, "room number (32-bit)")->required();
        return [number] {
            // Read as 64 bits so that both spellings of a 32-bit pattern are accepted: -1 and
            // 4294967295 become the same number below and print the same code.
            if (*number < INT32_MIN || *number > UINT32_MAX) {
                std::cerr << "room number out of the 32-bit range\n";
                return 1;
            }
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
            std::cout << RoomCoder::GetString(n) << "\n";
            return 0;
        };
    });

ToolRegistration decodeReg("room-decode", "Prints the room number of a room code",
                           [](CLI::App& cmd) {
                               auto code = std::make_shared<std::string>();
                               cmd.add_option("CODE", *code, "room code")->required();
                               return [code] {
                                   // A text that is no code ends in a message on stderr and exit
                                   // code 1, so stdout holds a room number only on success.
                                   try {
                                       std::cout << RoomCoder::GetInt(*code) << "\n";
                                       return 0;
                                   } catch (const NetError& e) {
                                       std::cerr << "not a room code: " << e.what() << "\n";
                                       return 1;
                                   }
                               };
                           });

// --- the relay under test ------------------------------------------------------

struct ServerAddress {
    std::string Host = "127.0.0.1";
    int Port = 9050;
};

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

// Compares text only and resolves nothing, so another name for this machine counts as remote.
// RunLoad uses it to choose source addresses and look up the relay's process, and RunFlood to
// refuse other targets.
bool IsLoopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "localhost";
}

// The process that owns the local UDP port, found through /proc; -1 if none.
int FindLocalServerPid(int port) {
    // Works in two steps: the kernel's UDP tables give the inode of the socket bound to the port,
    // then the process is found whose descriptor links to that inode.
    std::string inode;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of the table holds the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, ino;
            // The inode is the tenth blank-separated field. Pairs joined by a colon, such as the
            // two queue sizes, are read as one field.
            ls >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> ino;
            const auto colon = local.rfind(':');
            // The tables show the port in hexadecimal after the address: 9050 appears as 235A.
            if (colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                inode = ino;
            }
        }
    }
    if (inode.empty()) {
        return -1;
    }
    // This is the text that the descriptor link of a socket resolves to under /proc.
    const std::string target = "socket:[" + inode + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    int found = -1;
    while (dirent* e = readdir(proc)) {
        // atoi gives 0 for entries that are not process ids, such as "self" or "net", and the
        // check below skips them.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string fdDir = fmt::format("/proc/{}/fd", pid);
        DIR* fds = opendir(fdDir.c_str());
        // Descriptors of other users' processes often cannot be listed. Such processes are passed
        // over, so a relay run by another user may not be found.
        if (fds == nullptr) {
            continue;
        }
        while (dirent* f = readdir(fds)) {
            char buf[128] = {};
            const std::string path = fdDir + "/" + f->d_name;
            // readlink adds no terminating zero, so the comparison below uses the returned length.
            const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
            if (n > 0 && target == std::string(buf, static_cast<std::size_t>(n))) {
                found = pid;
                break;
            }
        }
        // Closed before the break below, so the directory is released whether or not the process
        // was found.
        closedir(fds);
        if (found > 0) {
            break;
        }
    }
    closedir(proc);
    return found;
}

// CPU seconds (user + system) used so far by a process.
double ProcessCpuSeconds(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, and it may itself hold blanks or a
    // closing parenthesis. Counting from the last one keeps the field numbers right.
    const auto close = all.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    // Skips the parenthesis and the blank after it, so the first field read is number 3, where the
    // loop starts counting. Fields 14 and 15 are the user and system time.
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stod(field);
        } else if (i == 15) {
            stime = std::stod(field);
        }
    }
    // Both times are in clock ticks: at 100 ticks a second a sum of 150 is 1.5 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory in kB as the kernel reports it, or -1 if the process is gone or its status has
// no such line.
long ProcessRssKb(int pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// A relay started by the tool itself.
struct SpawnedRelay {
    // -1 while no process is running. HeapInUse and Stop test it, so both can be called on a relay
    // that was never started.
    int Pid = -1;
    int Port = 0;
    std::string LogPath;

    // Starts the binary on a port of the system's choosing and learns the port from its log. The
    // child sends its output to the log file, and the parent reads that file until the listening
    // line shows or 20 s have passed. After a false return the process may still be running, so
    // the caller must call Stop.
    bool Start(const std::string& path, const std::vector<std::string>& extra, int index = 0) {
        // The tool's pid and the index keep apart the logs of tools running at the same time and
        // of the relays within one run.
        LogPath = fmt::format("/tmp/throng-tool-relay-{}-{}.log", getpid(), index);
        std::vector<std::string> args = {path, "--port", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        Pid = fork();
        if (Pid == 0) {
            FILE* f = std::fopen(LogPath.c_str(), "w");
            // Both output streams go to the log, because the port and the heap figures are read
            // from there.
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::vector<char*> argv;
            // argv points into the strings of args, so args must not change between here and
            // execv.
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves at once, so the child does not flush the
            // buffers or run the exit handlers it copied from the tool.
            _exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            std::ifstream in(LogPath);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            const auto at = text.find("Listening on ");
            if (at != std::string::npos) {
                const auto colon = text.find(':', at + 13);
                Port = std::atoi(text.c_str() + colon + 1);
                return Port > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Asks the relay for a stats line and returns its heap figure, or -1.
    long long HeapInUse() {
        if (Pid <= 0) {
            return -1;
        }
        // Reads the whole log anew and returns how many heap lines it holds together with the last
        // of them.
        const auto countLines = [this] {
            std::ifstream in(LogPath);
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
        // Counted before the signal is sent, so a line left by an earlier request is not taken for
        // the answer to this one.
        const int before = countLines().first;
        // The started binary must handle SIGUSR1, whose default action ends a process.
        kill(Pid, SIGUSR1);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            const auto [n, last] = countLines();
            if (n > before) {
                // 12 is the length of "heap in use ", so the number right after it is read.
                return std::atoll(last.c_str() + last.find("heap in use ") + 12);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Waits without a limit for the process to end and so also reaps it. The result is its exit
    // code or, as in a shell, 128 plus the signal that ended it: 137 for SIGKILL.
    int Stop() {
        // Needed because kill with pid -1 would signal every process the user is allowed to
        // signal.
        if (Pid <= 0) {
            return -1;
        }
        kill(Pid, SIGTERM);
        int status = 0;
        waitpid(Pid, &status, 0);
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// --- relay-load ------------------------------------------------------------------

struct LoadOptions {
    int Rooms = 100;
    double Seconds = 10.0;
    std::string Server;
    // A relay list ordered by shard, as the game takes it: creates are spread over
    // the list, joins go to the relay of the room's shard.
    std::string Relays;
    std::string Spawn;
    int SpawnCount = 1;  // relays started with --spawn, shard K of SpawnCount each
    std::vector<std::string> SpawnArgs;
    int Threads = 4;
    // Together with the room count this sets the number of sockets, and with it the number of
    // source addresses; see GameHosts.
    int PerHost = 25;
    double InputHz = 60.0;
    double ConnectRate = 20.0;  // per source address, below the relay's default limit
    int Cycles = 1;
    // When it runs out, measuring starts with the rooms that are playing by then.
    double SetupTimeout = 120.0;
    // Rooms whose clients read their socket as soon as a step arrives, for exact step
    // gaps. All other clients poll once per input tick, as the game does once per
    // rendered frame (so their acknowledgements ride with their inputs).
    int ProbeRooms = 20;
};

// Step gaps in 0.1 ms bins up to 2 s.
struct GapHistogram {
    // 20000 bins of 0.1 ms cover 2 s; the one extra bin takes everything longer.
    static constexpr int kBins = 20000;
    std::vector<std::uint64_t> Bins = std::vector<std::uint64_t>(kBins + 1, 0);
    std::uint64_t Count = 0;
    double Max = 0.0;

    void Add(double ms) {
        // A gap of 33.37 ms goes to bin 333. Gaps of 2 s and more share the last bin, and Max
        // keeps the exact longest value.
        const int bin = std::min(kBins, static_cast<int>(ms * 10.0));
        ++Bins[static_cast<std::size_t>(bin)];
        ++Count;
        Max = std::max(Max, ms);
    }
    // Workers' histograms are added bin by bin before a percentile is taken, since percentiles of
    // the parts cannot be combined into one of the whole.
    void Merge(const GapHistogram& o) {
        for (std::size_t i = 0; i < Bins.size(); ++i) {
            Bins[i] += o.Bins[i];
        }
        Count += o.Count;
        Max = std::max(Max, o.Max);
    }
    double Percentile(double p) const {
        if (Count == 0) {
            return 0.0;
        }
        // The bin wanted is the one where the running count first exceeds this. With 1000 gaps and
        // p 0.5 that is the bin of the 501st smallest gap.
        const auto want = static_cast<std::uint64_t>(p * static_cast<double>(Count));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < Bins.size(); ++i) {
            seen += Bins[i];
            if (seen > want) {
                // Reports the upper edge of the bin, so bin 333 gives 33.4 ms, at most 0.1 ms
                // above the true gap.
                return (static_cast<double>(i) + 1.0) / 10.0;
            }
        }
        return Max;
    }
};

// Within a cycle only RunLoad changes the phase, and only forward. Setup connects the rooms,
// Window counts step gaps, Close stops the hosts while the worker threads stay alive, and Done
// lets the threads return.
enum class Phase { Setup, Window, Close, Done };

// Slot 0 creates the room and slot 1 joins it. The two clients of a room are neighbours in the
// worker's list, creator first, and OnReceive and PlayingRooms depend on that order.
struct LoadClient {
    int Room = 0;
    int Slot = 0;
    int HostIndex = 0;
    NetPeer* Peer = nullptr;
    bool Connecting = false;
    bool InGame = false;  // countdown or steps: send inputs
    bool Started = false;
    // Set when the connection could not be started or was closed; a room with such a client no
    // longer counts as playing.
    bool Ended = false;
    bool Probe = false;
    // Stays 0 for a creator. A joiner receives it from its creator's answer, before its own
    // connect is queued.
    std::int32_t Key = 0;
    // Updated on each step in any phase, so the first gap counted in the window runs from the last
    // step before it.
    Clock::time_point LastFrame{};
    std::uint64_t WindowFrames = 0;
};

// One thread's share of the rooms, with its own clients, sockets and figures, so workers share
// only the options and the phase. Run does the work on the worker's thread; the public counters
// are for RunLoad.
class LoadWorker {
public:
    // Clients of the ordinary rooms divided by perHost, rounded up: 25 rooms with 5 probe rooms at
    // 25 per host give (40 + 24) / 25 = 2. At least 2, so that a room's two clients can sit on
    // different sockets.
    static int GameHosts(int rooms, int probeRooms, int perHost) {
        return std::max(2, ((rooms - probeRooms) * 2 + perHost - 1) / perHost);
    }
    // Probe rooms add two sockets, one for their creators and one for their joiners. Static
    // because RunLoad also needs the number to find the next worker's first host.
    static int Hosts(int rooms, int probeRooms, int perHost) {
        return GameHosts(rooms, probeRooms, perHost) + (probeRooms > 0 ? 2 : 0);
    }

    LoadWorker(const LoadOptions& o, const std::vector<ServerAddress>& servers, int firstRoom,
               int rooms, int probeRooms, int firstHost, std::atomic<Phase>& phase)
        : _o(o), _servers(servers), _phase(phase) {
        const ServerAddress& server = _servers.front();
        const int clients = rooms * 2;
        // Sized once and never resized: peers keep pointers to these elements, and OnReceive
        // computes indices from their addresses.
        _clients.resize(static_cast<std::size_t>(clients));
        const int gameHosts = GameHosts(rooms, probeRooms, o.PerHost);
        const int hosts = Hosts(rooms, probeRooms, o.PerHost);
        // Ordinary hosts come first and probe hosts last; Run waits on sockets only from this
        // index on.
        _probeHostStart = static_cast<std::size_t>(gameHosts);
        for (int h = 0; h < hosts; ++h) {
            auto listener = std::make_unique<NetEventListener>();
            const int hostIndex = h;
            listener->NetworkReceive = [this](NetPeer& p, PayloadReader& r, DeliveryMethod) {
                OnReceive(*static_cast<LoadClient*>(p.UserData), r);
            };
            // Clears the peer's link to the client, so the null check above keeps a second call
            // for the same peer from touching it.
            listener->PeerDisconnected = [](NetPeer& p, const DisconnectInfo&) {
                if (p.UserData != nullptr) {
                    auto* c = static_cast<LoadClient*>(p.UserData);
                    c->Ended = true;
                    c->InGame = false;
                    p.UserData = nullptr;
                }
            };
            // hostIndex is captured by value, because the callback is called long after this loop
            // pass is over.
            listener->NetworkError = [hostIndex](const std::string& where, int code) {
                std::cerr << "host " << hostIndex << ": network error at " << where << ": "
                          << std::strerror(code) << "\n";
            };
            // Each of the two probe hosts carries one side of every probe room in this worker, so
            // it needs one slot per probe room.
            const std::size_t slots = h < gameHosts
                                          ? static_cast<std::size_t>(o.PerHost)
                                          : static_cast<std::size_t>(std::max(1, probeRooms));
            auto host = std::make_unique<NetHost>(*listener, slots);
            // Numbered across all workers, so on loopback each socket gets a source address of its
            // own and with it a connection allowance of its own at the relay. Host 260 becomes
            // 127.1.1.11.
            const int global = firstHost + h;
            host->Start(IsLoopback(server.Host)
                            ? fmt::format("127.1.{}.{}", global / 250, global % 250 + 1)
                            : std::string());
            _listeners.push_back(std::move(listener));
            _hosts.push_back(std::move(host));
            // Lets up to five connects go out at once before the steady rate takes over.
            _tokens.push_back(std::min(5.0, o.ConnectRate));
            _queues.emplace_back();
        }
        for (int r = 0; r < rooms; ++r) {
            for (int slot = 0; slot < 2; ++slot) {
                LoadClient& c = _clients[static_cast<std::size_t>(r * 2 + slot)];
                c.Room = firstRoom + r;
                c.Slot = slot;
                // The first rooms of each worker are its probe rooms. For the others, with 4 game
                // hosts, room 1 has its creator on host 1 and its joiner half the hosts further
                // on, on host 3.
                c.Probe = r < probeRooms;
                // A room's creator and joiner sit on different hosts.
                c.HostIndex = c.Probe ? gameHosts + slot : (r + slot * (gameHosts / 2)) % gameHosts;
                // Only creators are queued now; a joiner has no key until its creator's answer
                // arrives.
                if (slot == 0) {
                    _queues[static_cast<std::size_t>(c.HostIndex)].push_back(r * 2);
                }
            }
        }
    }

    // Sends inputs and services all hosts once per input period. In between it waits on the probe
    // sockets alone and services them as soon as something arrives, which is what makes the probe
    // gaps exact.
    void Run() {
        const auto inputPeriod = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / _o.InputHz));
        auto nextInput = Clock::now();
        auto lastRefill = Clock::now();
        std::vector<pollfd> fds(_hosts.size() - _probeHostStart);
        PayloadWriter writer;
        while (_phase.load() != Phase::Done) {
            const auto now = Clock::now();
            // The hosts are stopped once, and then the thread only idles, so that the worker's
            // figures stay in place until RunLoad has read them and sets Done.
            if (_phase.load() == Phase::Close) {
                if (!_closed) {
                    for (auto& h : _hosts) {
                        h->Stop(EndPacketToDisconnectData(EndPacket(EndReason::PlayerLeftOrDead)));
                    }
                    _closed = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            RefillAndConnect(now, lastRefill);
            if (now >= nextInput) {
                SendInputs(writer);
                // Advanced by one period rather than set from the current time, so a late pass
                // does not lower the average rate.
                nextInput += inputPeriod;
                // After a stall of more than five periods, about 83 ms at 60 Hz, the schedule
                // restarts instead of sending the missed inputs in a burst.
                if (now - nextInput > 5 * inputPeriod) {
                    nextInput = now + inputPeriod;
                }
                // Covers the probe hosts too, so their inputs are handled at the same moment as
                // the others'.
                for (auto& h : _hosts) {
                    h->Service(0);
                }
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                fds[i] = {_hosts[_probeHostStart + i]->SocketHandle(), POLLIN, 0};
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextInput - Clock::now());
            // At most 5 ms, so that phase changes and queued connects are noticed soon, and 0 once
            // the next input is due. The cast to milliseconds cuts fractions, so the last part of
            // a millisecond is spent looping.
            const int timeout = static_cast<int>(std::clamp<long>(wait.count(), 0, 5));
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            } else {
                ::poll(fds.data(), fds.size(), timeout);
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // Any event leads to a service call, error flags included, and not only readable
                // data.
                if (fds[i].revents != 0) {
                    _hosts[_probeHostStart + i]->Service(0);
                }
            }
        }
    }

    // Counts a room only if both of its clients have received a step and neither has ended.
    // Stepping by two relies on creator and joiner being neighbours.
    int PlayingRooms() const {
        int n = 0;
        for (std::size_t i = 0; i < _clients.size(); i += 2) {
            if (_clients[i].Started && _clients[i + 1].Started && !_clients[i].Ended &&
                !_clients[i + 1].Ended) {
                ++n;
            }
        }
        return n;
    }
    // Atomic because RunLoad polls it from the main thread while this worker is connecting its
    // rooms.
    std::atomic<int> Playing{0};
    // Takes the gaps of every client, so those of probe clients are entered here as well as in
    // ProbeGaps.
    GapHistogram Gaps;
    GapHistogram ProbeGaps;
    std::uint64_t WindowFrames() const {
        std::uint64_t n = 0;
        for (const auto& c : _clients) {
            n += c.WindowFrames;
        }
        return n;
    }
    // Includes clients whose connect could not even be started, since Connect marks those as ended
    // too.
    int EndedClients() const {
        return static_cast<int>(
            std::count_if(_clients.begin(), _clients.end(), [](const auto& c) { return c.Ended; }));
    }

private:
    void RefillAndConnect(Clock::time_point now, Clock::time_point& lastRefill) {
        const double dt = std::chrono::duration<double>(now - lastRefill).count();
        lastRefill = now;
        for (std::size_t h = 0; h < _hosts.size(); ++h) {
            // A token bucket per source address: at 20 a second, 50 ms earn one connect. It holds
            // at most one second's worth but never less than 1, since a rate such as 0.5 could
            // otherwise never save up a whole token.
            _tokens[h] = std::min(std::max(1.0, _o.ConnectRate), _tokens[h] + dt * _o.ConnectRate);
            while (!_queues[h].empty() && _tokens[h] >= 1.0) {
                _tokens[h] -= 1.0;
                const int index = _queues[h].front();
                _queues[h].erase(_queues[h].begin());
                Connect(_clients[static_cast<std::size_t>(index)]);
            }
        }
    }

    // Sends the join request as the connection's opening data. A client that cannot connect is
    // marked as ended, so its room is missing from the held rooms and shows in the exit code.
    void Connect(LoadClient& c) {
        PayloadWriter w;
        JoinPacket join;
        join.Create = c.Slot == 0;
        join.RoomKey = c.Key;
        join.Serilize(w);
        NetHost& host = *_hosts[static_cast<std::size_t>(c.HostIndex)];
        const int relays = static_cast<int>(_servers.size());
        // Creates take the relays in turn; a join goes where the room's shard says.
        const int relay = c.Slot == 0 ? c.Room % relays : ShardOf(c.Key, relays);
        // A key may name a shard that the list does not have; the index would then run past
        // _servers.
        if (relay >= relays) {
            c.Ended = true;
            return;
        }
        const ServerAddress& server = _servers[static_cast<std::size_t>(relay)];
        c.Peer = host.Connect(server.Host, server.Port, w.Data());
        if (c.Peer != nullptr) {
            // The callbacks find the client through this pointer, so it must be set before the
            // host is serviced again.
            c.Peer->UserData = &c;
            c.Connecting = true;
        } else {
            c.Ended = true;
        }
    }

    void OnReceive(LoadClient& c, PayloadReader& r) {
        // PeekByte needs at least one byte, so an empty payload is dropped first.
        if (r.EndOfData()) {
            return;
        }
        try {
            switch (r.PeekByte()) {
                case JoinPacket::PacketId: {
                    const JoinPacket join(r);
                    // The answer goes to the creator, which sits just before its joiner in the
                    // list. With the key known the joiner can be queued, and it then waits for its
                    // own host's connect allowance.
                    LoadClient& partner = _clients[&c - _clients.data() + 1];
                    partner.Key = join.RoomKey;
                    _queues[static_cast<std::size_t>(partner.HostIndex)].push_back(
                        static_cast<int>(&partner - _clients.data()));
                    break;
                }
                case ReadyPacket::PacketId:
                    // Inputs start with the countdown and do not wait for the first step.
                    c.InGame = true;
                    break;
                case FramePacket::PacketId: {
                    // Decoded in full, so a malformed step throws NetError and is neither counted
                    // nor timed.
                    const FramePacket f(r);
                    const auto now = Clock::now();
                    c.InGame = true;
                    // The first step has no predecessor and so gives no gap. It can complete a
                    // room, which is why Playing is brought up to date here.
                    if (!c.Started) {
                        c.Started = true;
                        Playing.store(PlayingRooms());
                    } else if (_phase.load() == Phase::Window) {
                        const double gap =
                            std::chrono::duration<double, std::milli>(now - c.LastFrame).count();
                        Gaps.Add(gap);
                        if (c.Probe) {
                            ProbeGaps.Add(gap);
                        }
                        ++c.WindowFrames;
                    }
                    c.LastFrame = now;
                    break;
                }
                default:
                    break;
            }
        } catch (const NetError&) {
        }
    }

    // Sends one constant input for each client in a game, with the two slots of a room pushing in
    // opposite directions. One writer serves all packets and is reset before each.
    void SendInputs(PayloadWriter& w) {
        for (auto& c : _clients) {
            if (!c.InGame || c.Ended || c.Peer == nullptr) {
                continue;
            }
            w.Reset();
            InputPacket in;
            in.InputX = c.Slot == 0 ? 0.5f : -0.5f;
            in.InputY = 0.25f;
            in.InputView = 12.0f;
            in.Serilize(w);
            _hosts[static_cast<std::size_t>(c.HostIndex)]->Send(*c.Peer, w.Data(),
                                                                DeliveryMethod::Sequenced);
        }
    }

    // A reference, so the options must outlive the worker.
    const LoadOptions& _o;
    std::vector<ServerAddress> _servers;
    // Refers to a variable of the current cycle in RunLoad, so the threads must be joined and the
    // workers destroyed before that cycle ends.
    std::atomic<Phase>& _phase;
    std::vector<LoadClient> _clients;
    // Declared before _hosts and so destroyed after them, because each host was built with a
    // reference to its listener.
    std::vector<std::unique_ptr<NetEventListener>> _listeners;
    std::vector<std::unique_ptr<NetHost>> _hosts;
    std::vector<double> _tokens;
    std::vector<std::vector<int>> _queues;
    std::size_t _probeHostStart = 0;
    bool _closed = false;
};

// Returns 0 if each cycle held all its rooms, 1 if one fell short, and 2 if the relay list was
// wrong or a relay did not start.
int RunLoad(const LoadOptions& o) {
    std::vector<SpawnedRelay> spawned;
    std::vector<ServerAddress> servers;
    // The sources are tried in this order: a relay list wins over a single server, and that over
    // starting relays. The order of the list matters, since a relay's position is its shard
    // number.
    if (!o.Relays.empty()) {
        try {
            for (const RelayAddress& r : ParseRelayList(o.Relays)) {
                servers.push_back({r.Host, r.Port});
            }
        } catch (const RelayListError& e) {
            std::cerr << "relay-load: --relays: " << e.what() << "\n";
            return 2;
        }
    } else if (!o.Server.empty()) {
        servers.push_back(ParseServer(o.Server));
    } else if (!o.Spawn.empty()) {
        const int count = std::clamp(o.SpawnCount, 1, kMaxRelayShards);
        // Each relay is sized for every room, since the shards need not be even.
        spawned.resize(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            // Each relay is told its own shard and the total. The shard equals its position in
            // servers, which is how LoadWorker::Connect looks it up.
            std::vector<std::string> args = {
                "--max-rooms", std::to_string(std::clamp(o.Rooms, 1, 2000)),
                "--shard",     std::to_string(k),
                "--shards",    std::to_string(count)};
            args.insert(args.end(), o.SpawnArgs.begin(), o.SpawnArgs.end());
            if (!spawned[static_cast<std::size_t>(k)].Start(o.Spawn, args, k)) {
                std::cerr << "relay-load: could not start " << o.Spawn << "\n";
                // Runs over all entries, including those not started yet, for which Stop returns
                // at once.
                for (auto& r : spawned) {
                    r.Stop();
                }
                return 2;
            }
            servers.push_back({"127.0.0.1", spawned[static_cast<std::size_t>(k)].Port});
        }
    }
    std::vector<int> pids;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // The pid is known for relays started here and looked up for others on loopback. It is -1
        // for a remote relay, or for a local one whose process was not found.
        const int pid =
            i < spawned.size()
                ? spawned[i].Pid
                : (IsLoopback(servers[i].Host) ? FindLocalServerPid(servers[i].Port) : -1);
        pids.push_back(pid);
        std::cout << fmt::format("server: {}:{}{}\n", servers[i].Host, servers[i].Port,
                                 pid > 0 ? fmt::format(" (local, pid {})", pid) : "");
    }
    // CPU and memory figures are printed only if each relay's process is known, since a partial
    // sum would look like the whole.
    const bool local = std::all_of(pids.begin(), pids.end(), [](int p) { return p > 0; });
    const auto cpuSeconds = [&pids] {
        std::vector<double> cpu;
        for (const int p : pids) {
            cpu.push_back(p > 0 ? ProcessCpuSeconds(p) : 0.0);
        }
        return cpu;
    };
    const auto rssKb = [&pids] {
        long total = 0;
        for (const int p : pids) {
            total += p > 0 ? ProcessRssKb(p) : 0;
        }
        return total;
    };
    const auto heapInUse = [&spawned] {
        long long total = 0;
        for (auto& r : spawned) {
            total += r.HeapInUse();
        }
        return total;
    };
    std::cout << fmt::format("relays: {}\n", servers.size());
    // A baseline taken before any room opens, to be compared with the figures after each cycle's
    // close.
    if (local) {
        std::cout << fmt::format("server_rss_start_kb: {}\n", rssKb());
    }
    if (!spawned.empty()) {
        std::cout << fmt::format("server_heap_in_use_start_bytes: {}\n", heapInUse());
    }

    int exitCode = 0;
    for (int cycle = 1; cycle <= o.Cycles; ++cycle) {
        std::atomic<Phase> phase{Phase::Setup};
        // No more threads than rooms, so that none is left without work, and at least one.
        const int threads = std::max(1, std::min(o.Threads, o.Rooms));
        std::vector<std::unique_ptr<LoadWorker>> workers;
        int firstRoom = 0;
        int firstHost = 0;
        for (int t = 0; t < threads; ++t) {
            // The remainder goes to the first threads: 10 rooms on 4 threads are split 3, 3, 2, 2.
            // Probe rooms are shared out the same way, but a worker cannot have more of them than
            // it has rooms.
            const int rooms = o.Rooms / threads + (t < o.Rooms % threads ? 1 : 0);
            const int probes =
                std::min(rooms, o.ProbeRooms / threads + (t < o.ProbeRooms % threads ? 1 : 0));
            workers.push_back(std::make_unique<LoadWorker>(o, servers, firstRoom, rooms, probes,
                                                           firstHost, phase));
            firstRoom += rooms;
            firstHost += LoadWorker::Hosts(rooms, probes, o.PerHost);
        }
        std::vector<std::thread> running;
        for (auto& w : workers) {
            // The lambda holds a reference to the vector's element, so workers must not grow or
            // shrink while the threads run.
            running.emplace_back([&w] { w->Run(); });
        }
        const auto setupStart = Clock::now();
        int playing = 0;
        // Leaves as soon as all rooms play, or when the setup time is used up; in that case the
        // run goes on with the rooms it has.
        while (Since(setupStart) < o.SetupTimeout) {
            playing = 0;
            for (auto& w : workers) {
                playing += w->Playing.load();
            }
            if (playing >= o.Rooms) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double setupSeconds = Since(setupStart);
        // Read directly before the window opens and again right after it closes, so the CPU spent
        // on connecting rooms is left out.
        const std::vector<double> cpu0 = cpuSeconds();
        const auto windowStart = Clock::now();
        phase.store(Phase::Window);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.Seconds));
        phase.store(Phase::Close);
        // The measured length is used for the rates, as a sleep can last longer than asked.
        const double window = Since(windowStart);
        const std::vector<double> cpu1 = cpuSeconds();
        const long rssPlaying = local ? rssKb() : -1;
        // Gives the workers time to notice Close, stop their hosts and go idle before their
        // figures are read below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        GapHistogram gaps;
        GapHistogram probeGaps;
        std::uint64_t frames = 0;
        int held = 0;
        int ended = 0;
        for (auto& w : workers) {
            gaps.Merge(w->Gaps);
            probeGaps.Merge(w->ProbeGaps);
            frames += w->WindowFrames();
            held += w->PlayingRooms();
            ended += w->EndedClients();
        }
        // Only after the figures have been read may the threads end. They are joined before
        // workers is cleared, because each of them still runs inside its worker.
        phase.store(Phase::Done);
        for (auto& t : running) {
            t.join();
        }
        workers.clear();

        std::cout << fmt::format("cycle: {}\n", cycle);
        std::cout << fmt::format("rooms_requested: {}\n", o.Rooms);
        std::cout << fmt::format("rooms_playing_at_start: {} (setup {:.1f} s)\n", playing,
                                 setupSeconds);
        std::cout << fmt::format("rooms_held: {}\n", held);
        std::cout << fmt::format("clients_ended_early: {}\n", ended);
        std::cout << fmt::format("window_seconds: {:.2f}\n", window);
        // Divided by the clients asked for, not those that played, so missing rooms lower the
        // figure. 60000 steps in 10 s with 100 rooms are 60000 / 10 / 200 = 30.00.
        std::cout << fmt::format("steps_per_second_per_client: {:.2f}\n",
                                 frames / window / std::max(1, o.Rooms * 2));
        std::cout << fmt::format("steps_per_second_total: {:.0f}\n", frames / window);
        std::cout << fmt::format(
            "step_gap_ms (probe rooms, read at once): p50 {:.1f}  p99 {:.1f}  p99.9 {:.1f}  "
            "max {:.1f}\n",
            probeGaps.Percentile(0.5), probeGaps.Percentile(0.99), probeGaps.Percentile(0.999),
            probeGaps.Max);
        std::cout << fmt::format(
            "step_gap_ms (all clients, read once per input tick): p50 {:.1f}  p99 {:.1f}  "
            "max {:.1f}\n",
            gaps.Percentile(0.5), gaps.Percentile(0.99), gaps.Max);
        if (local) {
            double total = 0.0;
            std::string each;
            for (std::size_t i = 0; i < pids.size(); ++i) {
                // 1.5 CPU seconds in a window of 10 s are 15.0 percent. A relay that keeps several
                // cores busy can exceed 100.
                const double pct = 100.0 * (cpu1[i] - cpu0[i]) / window;
                total += pct;
                each += fmt::format("{}{:.1f}", i > 0 ? " " : "", pct);
            }
            std::cout << fmt::format("server_cpu_percent_of_one_core: {:.1f}\n", total);
            if (pids.size() > 1) {
                std::cout << fmt::format("server_cpu_percent_per_relay: {}\n", each);
            }
            std::cout << fmt::format("server_rss_playing_kb: {}\n", rssPlaying);
            // Give the relay time to see every disconnect (a lost goodbye is noticed
            // when the peer has been silent for 4 s).
            std::this_thread::sleep_for(std::chrono::seconds(6));
            std::cout << fmt::format("server_rss_after_close_kb: {}\n", rssKb());
            if (!spawned.empty()) {
                std::cout << fmt::format("server_heap_in_use_after_close_bytes: {}\n", heapInUse());
            }
        }
        if (held < o.Rooms) {
            exitCode = 1;
        }
        // The local branch above has already waited; this gives a remote relay the same time to
        // drop the old rooms before the next cycle. After the last cycle there is nothing to wait
        // for.
        if (!local && cycle < o.Cycles) {
            std::this_thread::sleep_for(std::chrono::seconds(6));
        }
    }
    for (auto& r : spawned) {
        const int rc = r.Stop();
        std::cout << fmt::format("server_exit_code: {} (log {})\n", rc, r.LogPath);
    }
    return exitCode;
}

ToolRegistration loadReg(
    "relay-load",
    "Runs N rooms of two clients against a relay and prints rooms held, steps/s, the step gap "
    "percentiles and the relay's CPU share when it is local",
    [](CLI::App& cmd) {
        auto o = std::make_shared<LoadOptions>();
        cmd.add_option("--rooms", o->Rooms, "rooms to run")->capture_default_str();
        cmd.add_option("--seconds", o->Seconds, "measured seconds once every room plays")
            ->capture_default_str();
        cmd.add_option("--server", o->Server, "relay HOST:PORT");
        cmd.add_option("--relays", o->Relays,
                       "relays HOST:PORT,... ordered by shard, as the game takes them");
        cmd.add_option("--spawn", o->Spawn,
                       "start this throng-relay binary on a free port instead");
        cmd.add_option("--spawn-count", o->SpawnCount,
                       "with --spawn: start this many relays, shard K of N each")
            ->capture_default_str();
        cmd.add_option("--spawn-arg", o->SpawnArgs, "extra argument for the started relay");
        cmd.add_option("--threads", o->Threads, "client threads")->capture_default_str();
        cmd.add_option("--per-host", o->PerHost, "client connections per UDP socket")
            ->capture_default_str();
        cmd.add_option("--input-hz", o->InputHz, "inputs a second per client")
            ->capture_default_str();
        cmd.add_option("--connect-rate", o->ConnectRate,
                       "connection attempts a second per source address")
            ->capture_default_str();
        cmd.add_option("--probe-rooms", o->ProbeRooms,
                       "rooms whose clients read steps at once, for exact step gaps")
            ->capture_default_str();
        cmd.add_option("--cycles", o->Cycles, "open, play and close all rooms this many times")
            ->capture_default_str();
        return [o] {
            // Filled in here and not as the option's default, because RunLoad looks at Server
            // before Spawn and a default address would hide --spawn.
            if (o->Server.empty() && o->Spawn.empty() && o->Relays.empty()) {
                o->Server = "127.0.0.1:9050";
            }
            return RunLoad(*o);
        };
    });

// --- relay-kill --------------------------------------------------------------------

// Plays in the current process until killed: joins `key` and sends inputs.
[[noreturn]] void VanishingClient(const ServerAddress& server, std::int32_t key) {
    // Runs in a forked child with a host and socket of its own. It never leaves its loop, so the
    // connection ends without a goodbye when the process is killed.
    NetEventListener listener;
    NetHost host(listener, 1);
    host.Start();
    PayloadWriter w;
    JoinPacket join;
    join.RoomKey = key;
    join.Serilize(w);
    host.Connect(server.Host, server.Port, w.Data());
    while (true) {
        host.Service(5);
        // There is no peer to send to until the connection is under way, so the first passes only
        // service the host.
        if (NetPeer* p = host.FirstPeer()) {
            w.Reset();
            InputPacket in;
            in.InputView = 10.0f;
            in.Serilize(w);
            host.Send(*p, w.Data(), DeliveryMethod::Sequenced);
        }
    }
}

// Each trial creates a room here, forks a child that joins it, kills the child during play and
// measures how long the relay takes to end this side's connection. The trials run one after
// another, each with a new host and a new room.
int RunKill(const ServerAddress& server, int trials, double playSeconds) {
    double worst = 0.0;
    double total = 0.0;
    int told = 0;
    for (int t = 0; t < trials; ++t) {
        NetEventListener listener;
        std::int32_t key = 0;
        bool haveKey = false;
        int frames = 0;
        bool ended = false;
        EndReason reason = EndReason::Error;
        listener.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod) {
            if (r.PeekByte() == JoinPacket::PacketId) {
                key = JoinPacket(r).RoomKey;
                haveKey = true;
            } else if (r.PeekByte() == FramePacket::PacketId) {
                ++frames;
            }
        };
        listener.PeerDisconnected = [&](NetPeer&, const DisconnectInfo& info) {
            ended = true;
            // A copy, because info is const and reading moves the reader forward.
            PayloadReader r = info.AdditionalData;
            // End data that cannot be read is reported as Error and so does not count as a proper
            // notice.
            try {
                reason = EndPacket(r).EndReason;
            } catch (const NetError&) {
                reason = EndReason::Error;
            }
        };
        NetHost host(listener, 1);
        host.Start();
        PayloadWriter w;
        JoinPacket create;
        create.Create = true;
        create.Serilize(w);
        host.Connect(server.Host, server.Port, w.Data());
        const auto t0 = Clock::now();
        while (!haveKey && !ended && Since(t0) < 10.0) {
            host.Service(5);
        }
        if (!haveKey) {
            std::cerr << "relay-kill: no room\n";
            return 2;
        }
        const pid_t child = fork();
        // VanishingClient does not return, so the child never goes on with the parent's trial
        // loop.
        if (child == 0) {
            VanishingClient(server, key);
        }
        auto lastInput = Clock::now();
        const auto playStart = Clock::now();
        Clock::time_point killedAt{};
        bool killed = false;
        // The extra 30 s bound the wait, so a relay that never reports the loss still ends the
        // trial.
        while (!ended && Since(playStart) < playSeconds + 30.0) {
            host.Service(2);
            if (Since(lastInput) > 1.0 / 60.0) {
                lastInput = Clock::now();
                if (NetPeer* p = host.FirstPeer()) {
                    w.Reset();
                    InputPacket in;
                    in.InputView = 10.0f;
                    in.Serilize(w);
                    host.Send(*p, w.Data(), DeliveryMethod::Sequenced);
                }
            }
            // Waits for at least one step as well as the play time, so the kill always hits a
            // running game. SIGKILL cannot be caught, so the child has no chance to sign off.
            if (!killed && frames > 0 && Since(playStart) > playSeconds) {
                kill(child, SIGKILL);
                killedAt = Clock::now();
                killed = true;
            }
        }
        waitpid(child, nullptr, 0);
        const double delay = killed ? Since(killedAt) : -1.0;
        std::cout << fmt::format(
            "trial {}: steps before kill {}, partner told after {:.2f} s "
            "with {}\n",
            t + 1, frames, delay,
            reason == EndReason::PlayerLeftOrDead ? "PlayerLeftOrDead"
            : reason == EndReason::NoRoom         ? "NoRoom"
                                                  : "Error");
        // Only an end that follows the kill and carries the expected reason counts, so an earlier
        // disconnect cannot improve the figures.
        if (ended && killed && reason == EndReason::PlayerLeftOrDead) {
            ++told;
            total += delay;
            worst = std::max(worst, delay);
        }
        host.Stop();
    }
    std::cout << fmt::format("partner_told: {}/{}  mean {:.2f} s  max {:.2f} s\n", told, trials,
                             told > 0 ? total / told : 0.0, worst);
    // Success needs each trial to be told, with the slowest notice under 5 s.
    return told == trials && worst < 5.0 ? 0 : 1;
}

ToolRegistration killReg(
    "relay-kill", "Kills a client process mid-game and measures how long until its partner is told",
    [](CLI::App& cmd) {
        auto server = std::make_shared<std::string>("127.0.0.1:9050");
        auto trials = std::make_shared<int>(5);
        auto play = std::make_shared<double>(2.0);
        cmd.add_option("--server", *server, "relay HOST:PORT")->capture_default_str();
        cmd.add_option("--trials", *trials, "games to play")->capture_default_str();
        cmd.add_option("--play-seconds", *play, "seconds of steps before the kill")
            ->capture_default_str();
        return [server, trials, play] { return RunKill(ParseServer(*server), *trials, *play); };
    });

// --- relay-fuzz --------------------------------------------------------------------

int RunFuzz(const ServerAddress& server, int datagrams, std::uint32_t seed) {
    // A room that plays through the whole run; its step gaps show whether the relay
    // kept serving.
    NetEventListener la, lb;
    std::int32_t key = 0;
    bool haveKey = false;
    int framesB = 0;
    double maxGap = 0.0;
    Clock::time_point last{};
    bool endedA = false, endedB = false;
    // The creator's side only needs the key; steps and gaps are measured on the joiner's side.
    la.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod) {
        if (r.PeekByte() == JoinPacket::PacketId) {
            key = JoinPacket(r).RoomKey;
            haveKey = true;
        }
    };
    lb.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod) {
        if (r.PeekByte() == FramePacket::PacketId) {
            const auto now = Clock::now();
            // The first step has no earlier one to measure from.
            if (framesB > 0) {
                maxGap =
                    std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
            }
            last = now;
            ++framesB;
        }
    };
    la.PeerDisconnected = [&](NetPeer&, const DisconnectInfo&) { endedA = true; };
    lb.PeerDisconnected = [&](NetPeer&, const DisconnectInfo&) { endedB = true; };
    NetHost a(la, 1), b(lb, 1);
    a.Start();
    b.Start();
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    a.Connect(server.Host, server.Port, w.Data());
    // Services both hosts and sends about 60 inputs a second for each connected one, until done
    // reports true or the time is up. The room needs this to keep playing, as no other thread
    // serves it.
    auto pump = [&](double seconds, const std::function<bool()>& done) {
        const auto t0 = Clock::now();
        auto lastInput = Clock::now();
        while (!done() && Since(t0) < seconds) {
            a.Service(0);
            b.Service(1);
            if (Since(lastInput) > 1.0 / 60.0) {
                lastInput = Clock::now();
                for (NetHost* h : {&a, &b}) {
                    if (NetPeer* p = h->FirstPeer()) {
                        PayloadWriter iw;
                        InputPacket in;
                        in.InputView = 10.0f;
                        in.Serilize(iw);
                        h->Send(*p, iw.Data(), DeliveryMethod::Sequenced);
                    }
                }
            }
        }
    };
    pump(10.0, [&] { return haveKey; });
    if (!haveKey) {
        std::cerr << "relay-fuzz: no room\n";
        return 2;
    }
    w.Reset();
    JoinPacket join;
    join.RoomKey = key;
    join.Serilize(w);
    b.Connect(server.Host, server.Port, w.Data());
    // Waits for more than ten steps, so the room is clearly running before the datagrams start.
    pump(20.0, [&] { return framesB > 10; });
    if (framesB <= 10) {
        std::cerr << "relay-fuzz: the room did not start\n";
        return 2;
    }
    // Gaps from the start of the room are dropped, so the maximum covers only the run itself.
    maxGap = 0.0;

    // The datagrams come from their own socket; a quarter of them look like
    // connection requests (addressed to no peer).
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server.Port));
    inet_pton(AF_INET, server.Host == "localhost" ? "127.0.0.1" : server.Host.c_str(),
              &to.sin_addr);
    // The generator is seeded from the option, so the same seed and count send the same bytes
    // again.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> buf(1400);
    const auto t0 = Clock::now();
    const int framesBefore = framesB;
    for (int i = 0; i < datagrams; ++i) {
        // From 0 to 1399 bytes; a length of 0 is sent as an empty datagram.
        const std::size_t len = rng() % buf.size();
        for (std::size_t k = 0; k < len; ++k) {
            buf[k] = static_cast<std::uint8_t>(rng());
        }
        // Applied after the random fill, so only the first two bytes are shaped and the rest stays
        // random. The top two bits of the first byte vary as well, and shorter datagrams are left
        // as they are.
        if (i % 4 == 0 && len >= 2) {
            buf[0] = static_cast<std::uint8_t>(0x0F | (rng() & 0xC0));
            buf[1] = 0xFF;
        }
        sendto(fd, buf.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Sending and playing share one thread, so the room's hosts are serviced between batches
        // of 200 datagrams.
        if (i % 200 == 0) {
            pump(0.0, [] { return false; });
            a.Service(0);
            b.Service(0);
        }
    }
    close(fd);
    const double sendSeconds = Since(t0);
    // Two more seconds of ordinary play, so that a stall caused by the last datagrams still shows
    // in the gap and step figures.
    pump(2.0, [] { return false; });
    const double elapsed = Since(t0);
    std::cout << fmt::format("datagrams_sent: {} in {:.2f} s\n", datagrams, sendSeconds);
    // Both the steps and the time include those two seconds, so the rate can be compared with that
    // of an undisturbed room.
    std::cout << fmt::format("probe_room_steps_during_run: {} in {:.2f} s ({:.1f}/s)\n",
                             framesB - framesBefore, elapsed, (framesB - framesBefore) / elapsed);
    std::cout << fmt::format("probe_room_max_step_gap_ms: {:.1f}\n", maxGap);
    std::cout << fmt::format("probe_room_still_open: {}\n", !endedA && !endedB ? "yes" : "no");

    // A new room after the storm.
    NetEventListener lc;
    bool newRoom = false;
    lc.NetworkReceive = [&](NetPeer&, PayloadReader& r, DeliveryMethod) {
        // Once set the flag stays set, whatever packets follow.
        newRoom = newRoom || r.PeekByte() == JoinPacket::PacketId;
    };
    NetHost c(lc, 1);
    c.Start();
    w.Reset();
    create.Serilize(w);
    c.Connect(server.Host, server.Port, w.Data());
    const auto t1 = Clock::now();
    while (!newRoom && Since(t1) < 10.0) {
        c.Service(5);
    }
    std::cout << fmt::format("new_room_after_run: {}\n", newRoom ? "yes" : "no");
    // The verdict needs the old room still open on both sides and a new room granted. The step
    // rate and the longest gap are printed but do not change the exit code.
    return (!endedA && !endedB && newRoom) ? 0 : 1;
}

ToolRegistration fuzzReg(
    "relay-fuzz", "Sends random datagrams at a relay while a room plays, then opens a new room",
    [](CLI::App& cmd) {
        auto server = std::make_shared<std::string>("127.0.0.1:9050");
        auto count = std::make_shared<int>(100000);
        auto seed = std::make_shared<std::uint32_t>(1);
        cmd.add_option("--server", *server, "relay HOST:PORT")->capture_default_str();
        cmd.add_option("--datagrams", *count, "random datagrams to send")->capture_default_str();
        cmd.add_option("--seed", *seed, "random seed")->capture_default_str();
        return [server, count, seed] { return RunFuzz(ParseServer(*server), *count, *seed); };
    });

// --- relay-flood -------------------------------------------------------------------

// Connection requests that never finish their handshake: each source address's host
// sends requests on schedule and is never serviced, so the relay's answers are never
// confirmed. Loopback only, bounded in addresses, rate and time.
int RunFlood(const ServerAddress& server, int addresses, double rate, double seconds) {
    // Checked before any socket is opened, so the command sends nothing to another machine.
    if (!IsLoopback(server.Host)) {
        std::cerr << "relay-flood: only a relay on loopback\n";
        return 2;
    }
    NetEventListener quiet;
    std::vector<std::unique_ptr<NetHost>> hosts;
    // No handshake completes, so each request keeps its slot for the whole run: 28 a second for 60
    // s need 28 * 60 + 1 = 1681. Above 4000 the slots run out, and further requests are counted as
    // not sent.
    const auto perHost = static_cast<std::size_t>(std::min(4000.0, rate * seconds + 1));
    for (int i = 0; i < addresses; ++i) {
        hosts.push_back(std::make_unique<NetHost>(quiet, perHost));
        hosts.back()->Start(fmt::format("127.0.9.{}", i + 1));
    }
    PayloadWriter w;
    JoinPacket create;
    create.Create = true;
    create.Serilize(w);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto start = Clock::now();
    long long sent = 0;
    long long failed = 0;
    for (long long n = 0;; ++n) {
        // Computed from the start and not from the last request, so delays do not add up and the
        // rate holds over the whole run.
        const auto due = start + n * period;
        if (due - start > std::chrono::duration<double>(seconds)) {
            break;
        }
        std::this_thread::sleep_until(due);
        for (auto& h : hosts) {
            if (h->Connect(server.Host, server.Port, w.Data()) != nullptr) {
                ++sent;
            } else {
                ++failed;
            }
            // Sends what Connect has queued without servicing the host, so the relay's answers
            // stay unread.
            h->Flush();
        }
    }
    std::cout << fmt::format(
        "half_open_requests_sent: {} from {} addresses in {:.1f} s ({} not "
        "sent: no client slot)\n",
        sent, addresses, Since(start), failed);
    return 0;
}

ToolRegistration floodReg(
    "relay-flood",
    "Sends connection requests that never finish their handshake at a local relay: N addresses "
    "at R requests/s each for T seconds",
    [](CLI::App& cmd) {
        auto server = std::make_shared<std::string>("127.0.0.1:9050");
        auto addresses = std::make_shared<int>(20);
        auto rate = std::make_shared<double>(28.0);
        auto seconds = std::make_shared<double>(60.0);
        cmd.add_option("--server", *server, "relay HOST:PORT (loopback)")->capture_default_str();
        // The upper bound keeps the last part of each source address, i + 1, within a valid range.
        cmd.add_option("--addresses", *addresses, "source addresses (127.0.9.1 ...)")
            ->check(CLI::Range(1, 250))
            ->capture_default_str();
        cmd.add_option("--rate", *rate, "requests a second per address")
            ->check(CLI::Range(0.1, 1000.0))
            ->capture_default_str();
        cmd.add_option("--seconds", *seconds, "length of the flood")
            ->check(CLI::Range(0.1, 600.0))
            ->capture_default_str();
        // Copies the shared pointers, so the option values live on after this setup lambda has
        // returned.
        return [=] { return RunFlood(ParseServer(*server), *addresses, *rate, *seconds); };
    });

}  // namespace
