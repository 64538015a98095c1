// relay-load: N rooms of two clients against a relay (one given, or one the tool
// starts): rooms held, steps a second, step-gap percentiles, and the relay's CPU share
// and memory when it runs on this machine.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "RelayTarget.h"
#include "ToolCommand.h"
#include "net/Packets.h"
#include "net/RelayShards.h"
#include "net/Transport.h"

namespace {

using namespace net;
using namespace relaytool;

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
    int PerHost = 25;
    double InputHz = 60.0;
    double ConnectRate = 20.0;  // per source address, below the relay's default limit
    int Cycles = 1;
    double SetupTimeout = 120.0;
    // Rooms whose clients read their socket as soon as a step arrives, for exact step
    // gaps. All other clients poll once per input tick, as the game does once per
    // rendered frame (so their acknowledgements ride with their inputs).
    int ProbeRooms = 20;
    // The probe rooms on a thread of their own, so that the time the other clients'
    // work takes does not show in the probes' step gaps.
    bool ProbeThread = true;
};

// Step gaps in 0.1 ms bins up to 2 s.
struct GapHistogram {
    static constexpr int kBins = 20000;
    std::vector<std::uint64_t> Bins = std::vector<std::uint64_t>(kBins + 1, 0);
    std::uint64_t Count = 0;
    double Max = 0.0;

    void Add(double ms) {
        const int bin = std::min(kBins, static_cast<int>(ms * 10.0));
        ++Bins[static_cast<std::size_t>(bin)];
        ++Count;
        Max = std::max(Max, ms);
    }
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
        const auto want = static_cast<std::uint64_t>(p * static_cast<double>(Count));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < Bins.size(); ++i) {
            seen += Bins[i];
            if (seen > want) {
                return (static_cast<double>(i) + 1.0) / 10.0;
            }
        }
        return Max;
    }
};

enum class Phase { Setup, Window, Close, Done };

struct LoadClient {
    int Room = 0;
    int Slot = 0;
    int HostIndex = 0;
    NetPeer* Peer = nullptr;
    bool Connecting = false;
    bool InGame = false;  // countdown or steps: send inputs
    bool Started = false;
    bool Ended = false;
    bool Probe = false;
    std::int32_t Key = 0;
    Clock::time_point LastFrame{};
    std::uint64_t WindowFrames = 0;
};

class LoadWorker {
public:
    static int GameHosts(int rooms, int probeRooms, int perHost) {
        return std::max(2, ((rooms - probeRooms) * 2 + perHost - 1) / perHost);
    }
    static int Hosts(int rooms, int probeRooms, int perHost) {
        return GameHosts(rooms, probeRooms, perHost) + (probeRooms > 0 ? 2 : 0);
    }

    LoadWorker(const LoadOptions& o, const std::vector<ServerAddress>& servers, int firstRoom,
               int rooms, int probeRooms, int firstHost, std::atomic<Phase>& phase)
        : _o(o), _servers(servers), _phase(phase) {
        const ServerAddress& server = _servers.front();
        const int clients = rooms * 2;
        _clients.resize(static_cast<std::size_t>(clients));
        const int gameHosts = GameHosts(rooms, probeRooms, o.PerHost);
        const int hosts = Hosts(rooms, probeRooms, o.PerHost);
        _probeHostStart = static_cast<std::size_t>(gameHosts);
        for (int h = 0; h < hosts; ++h) {
            auto listener = std::make_unique<NetEventListener>();
            const int hostIndex = h;
            listener->NetworkReceive = [this](NetPeer& p, PayloadReader& r, DeliveryMethod) {
                OnReceive(*static_cast<LoadClient*>(p.UserData), r);
            };
            listener->PeerDisconnected = [](NetPeer& p, const DisconnectInfo&) {
                if (p.UserData != nullptr) {
                    auto* c = static_cast<LoadClient*>(p.UserData);
                    c->Ended = true;
                    c->InGame = false;
                    p.UserData = nullptr;
                }
            };
            listener->NetworkError = [hostIndex](const std::string& where, int code) {
                std::cerr << "host " << hostIndex << ": network error at " << where << ": "
                          << std::strerror(code) << "\n";
            };
            const std::size_t slots = h < gameHosts
                                          ? static_cast<std::size_t>(o.PerHost)
                                          : static_cast<std::size_t>(std::max(1, probeRooms));
            auto host = std::make_unique<NetHost>(*listener, slots);
            const int global = firstHost + h;
            host->Start(IsLoopback(server.Host)
                            ? fmt::format("127.1.{}.{}", global / 250, global % 250 + 1)
                            : std::string());
            _listeners.push_back(std::move(listener));
            _hosts.push_back(std::move(host));
            _tokens.push_back(std::min(5.0, o.ConnectRate));
            _queues.emplace_back();
        }
        for (int r = 0; r < rooms; ++r) {
            for (int slot = 0; slot < 2; ++slot) {
                LoadClient& c = _clients[static_cast<std::size_t>(r * 2 + slot)];
                c.Room = firstRoom + r;
                c.Slot = slot;
                c.Probe = r < probeRooms;
                // A room's creator and joiner sit on different hosts.
                c.HostIndex = c.Probe ? gameHosts + slot : (r + slot * (gameHosts / 2)) % gameHosts;
                if (slot == 0) {
                    _queues[static_cast<std::size_t>(c.HostIndex)].push_back(r * 2);
                }
            }
        }
    }

    void Run() {
        const auto inputPeriod = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / _o.InputHz));
        auto nextInput = Clock::now();
        auto lastRefill = Clock::now();
        std::vector<pollfd> fds(_hosts.size() - _probeHostStart);
        PayloadWriter writer;
        while (_phase.load() != Phase::Done) {
            const auto now = Clock::now();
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
                nextInput += inputPeriod;
                if (now - nextInput > 5 * inputPeriod) {
                    nextInput = now + inputPeriod;
                }
                for (auto& h : _hosts) {
                    h->Service(0);
                }
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                fds[i] = {_hosts[_probeHostStart + i]->SocketHandle(), POLLIN, 0};
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextInput - Clock::now());
            const int timeout = static_cast<int>(std::clamp<long>(wait.count(), 0, 5));
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            } else {
                ::poll(fds.data(), fds.size(), timeout);
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    _hosts[_probeHostStart + i]->Service(0);
                }
            }
        }
    }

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
    std::atomic<int> Playing{0};
    GapHistogram Gaps;
    GapHistogram ProbeGaps;
    std::uint64_t WindowFrames() const {
        std::uint64_t n = 0;
        for (const auto& c : _clients) {
            n += c.WindowFrames;
        }
        return n;
    }
    int EndedClients() const {
        return static_cast<int>(
            std::count_if(_clients.begin(), _clients.end(), [](const auto& c) { return c.Ended; }));
    }

private:
    void RefillAndConnect(Clock::time_point now, Clock::time_point& lastRefill) {
        const double dt = std::chrono::duration<double>(now - lastRefill).count();
        lastRefill = now;
        for (std::size_t h = 0; h < _hosts.size(); ++h) {
            _tokens[h] = std::min(std::max(1.0, _o.ConnectRate), _tokens[h] + dt * _o.ConnectRate);
            while (!_queues[h].empty() && _tokens[h] >= 1.0) {
                _tokens[h] -= 1.0;
                const int index = _queues[h].front();
                _queues[h].erase(_queues[h].begin());
                Connect(_clients[static_cast<std::size_t>(index)]);
            }
        }
    }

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
        if (relay >= relays) {
            c.Ended = true;
            return;
        }
        const ServerAddress& server = _servers[static_cast<std::size_t>(relay)];
        c.Peer = host.Connect(server.Host, server.Port, w.Data());
        if (c.Peer != nullptr) {
            c.Peer->UserData = &c;
            c.Connecting = true;
        } else {
            c.Ended = true;
        }
    }

    void OnReceive(LoadClient& c, PayloadReader& r) {
        if (r.EndOfData()) {
            return;
        }
        try {
            switch (r.PeekByte()) {
                case JoinPacket::PacketId: {
                    const JoinPacket join(r);
                    LoadClient& partner = _clients[&c - _clients.data() + 1];
                    partner.Key = join.RoomKey;
                    _queues[static_cast<std::size_t>(partner.HostIndex)].push_back(
                        static_cast<int>(&partner - _clients.data()));
                    break;
                }
                case ReadyPacket::PacketId:
                    c.InGame = true;
                    break;
                case FramePacket::PacketId: {
                    const FramePacket f(r);
                    const auto now = Clock::now();
                    c.InGame = true;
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

    const LoadOptions& _o;
    std::vector<ServerAddress> _servers;
    std::atomic<Phase>& _phase;
    std::vector<LoadClient> _clients;
    std::vector<std::unique_ptr<NetEventListener>> _listeners;
    std::vector<std::unique_ptr<NetHost>> _hosts;
    std::vector<double> _tokens;
    std::vector<std::vector<int>> _queues;
    std::size_t _probeHostStart = 0;
    bool _closed = false;
};

int RunLoad(const LoadOptions& o) {
    std::vector<SpawnedRelay> spawned;
    std::vector<ServerAddress> servers;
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
            std::vector<std::string> args = {
                "--max-rooms", std::to_string(std::clamp(o.Rooms, 1, 2000)),
                "--shard",     std::to_string(k),
                "--shards",    std::to_string(count)};
            args.insert(args.end(), o.SpawnArgs.begin(), o.SpawnArgs.end());
            if (!spawned[static_cast<std::size_t>(k)].Start(o.Spawn, args, k)) {
                std::cerr << "relay-load: could not start " << o.Spawn << "\n";
                for (auto& r : spawned) {
                    if (r.Running()) {
                        r.Stop();
                    }
                }
                return 2;
            }
            servers.push_back({"127.0.0.1", spawned[static_cast<std::size_t>(k)].Port()});
        }
    }
    std::vector<int> pids;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const int pid =
            i < spawned.size()
                ? spawned[i].Pid()
                : (IsLoopback(servers[i].Host) ? FindLocalServerPid(servers[i].Port) : -1);
        pids.push_back(pid);
        std::cout << fmt::format("server: {}:{}{}\n", servers[i].Host, servers[i].Port,
                                 pid > 0 ? fmt::format(" (local, pid {})", pid) : "");
    }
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
    if (local) {
        std::cout << fmt::format("server_rss_start_kb: {}\n", rssKb());
    }
    if (!spawned.empty()) {
        std::cout << fmt::format("server_heap_in_use_start_bytes: {}\n", heapInUse());
    }

    int exitCode = 0;
    for (int cycle = 1; cycle <= o.Cycles; ++cycle) {
        std::atomic<Phase> phase{Phase::Setup};
        std::vector<std::unique_ptr<LoadWorker>> workers;
        int firstRoom = 0;
        int firstHost = 0;
        const auto addWorker = [&](int rooms, int probes) {
            workers.push_back(std::make_unique<LoadWorker>(o, servers, firstRoom, rooms, probes,
                                                           firstHost, phase));
            firstRoom += rooms;
            firstHost += LoadWorker::Hosts(rooms, probes, o.PerHost);
        };
        const int probeRooms = std::clamp(o.ProbeRooms, 0, o.Rooms);
        const bool probeThread = o.ProbeThread && probeRooms > 0 && probeRooms < o.Rooms;
        if (probeThread) {
            addWorker(probeRooms, probeRooms);
        }
        const int rest = probeThread ? o.Rooms - probeRooms : o.Rooms;
        const int threads = std::max(1, std::min(o.Threads, rest));
        for (int t = 0; t < threads; ++t) {
            const int rooms = rest / threads + (t < rest % threads ? 1 : 0);
            const int probes =
                probeThread
                    ? 0
                    : std::min(rooms, probeRooms / threads + (t < probeRooms % threads ? 1 : 0));
            addWorker(rooms, probes);
        }
        std::vector<std::thread> running;
        for (auto& w : workers) {
            running.emplace_back([&w] { w->Run(); });
        }
        const auto setupStart = Clock::now();
        int playing = 0;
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
        const std::vector<double> cpu0 = cpuSeconds();
        const double toolCpu0 = ProcessCpuSeconds(getpid());
        const auto windowStart = Clock::now();
        phase.store(Phase::Window);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.Seconds));
        phase.store(Phase::Close);
        const double window = Since(windowStart);
        const std::vector<double> cpu1 = cpuSeconds();
        const double toolCpu1 = ProcessCpuSeconds(getpid());
        const long rssPlaying = local ? rssKb() : -1;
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
        phase.store(Phase::Done);
        for (auto& t : running) {
            t.join();
        }
        const std::size_t clientThreads = workers.size();
        workers.clear();

        std::cout << fmt::format("cycle: {}\n", cycle);
        std::cout << fmt::format("rooms_requested: {}\n", o.Rooms);
        std::cout << fmt::format("rooms_playing_at_start: {} (setup {:.1f} s)\n", playing,
                                 setupSeconds);
        std::cout << fmt::format("rooms_held: {}\n", held);
        std::cout << fmt::format("clients_ended_early: {}\n", ended);
        std::cout << fmt::format("window_seconds: {:.2f}\n", window);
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
        // Whether the tool itself keeps up: its share of one core, and its threads.
        std::cout << fmt::format("load_tool_cpu_percent_of_one_core: {:.1f} ({} client threads)\n",
                                 100.0 * (toolCpu1 - toolCpu0) / window, clientThreads);
        if (local) {
            double total = 0.0;
            std::string each;
            for (std::size_t i = 0; i < pids.size(); ++i) {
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
        if (!local && cycle < o.Cycles) {
            std::this_thread::sleep_for(std::chrono::seconds(6));
        }
    }
    for (auto& r : spawned) {
        const int rc = r.Stop();
        std::cout << fmt::format("server_exit_code: {} (log {})\n", rc, r.LogPath());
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
        cmd.add_option("--probe-thread", o->ProbeThread,
                       "run the probe rooms on a thread of their own (in addition to --threads)")
            ->capture_default_str();
        cmd.add_option("--cycles", o->Cycles, "open, play and close all rooms this many times")
            ->capture_default_str();
        return [o] {
            if (o->Server.empty() && o->Spawn.empty() && o->Relays.empty()) {
                o->Server = "127.0.0.1:9050";
            }
            return RunLoad(*o);
        };
    });

}  // namespace
