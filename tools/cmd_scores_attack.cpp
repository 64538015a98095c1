// Hostile clients against a local score server, to check its limits under load:
//
//   scores-attack --slowloris 1000 --idle 64 --honest-rate 20 --seconds 60
//       slow heads (1 byte/s each) and idle keep-alive connections reopened as they
//       close, while an honest client posts on new connections and reports latency;
//   scores-attack --big-bodies
//       8 parallel 200 MB chunked bodies and a 300 MB body without a length: what
//       each got back and how much the server read (from /proc with --server-pid);
//   scores-attack --pipelined
//       3 POSTs in one send, and the order of the answers.
//
// Only loopback servers, and every phase is bounded in connections and time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolCommand.h"
#include "scores/ScoreRecords.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AttackArgs {
    int Port = 8855;
    int Slowloris = 0;
    int Idle = 0;
    double HonestRate = 20.0;
    double Seconds = 60.0;
    bool BigBodies = false;
    bool Pipelined = false;
    int ServerPid = 0;
    int Players = 200;  // honest players whose bests are checked at the end
};

constexpr int kMaxConnections = 5000;
constexpr double kMaxSeconds = 600.0;

int Open(int port, const std::string& source, bool blocking) {
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer (head and Content-Length body); its status, 0 when none came in time.
int ReadAnswer(int fd, std::chrono::milliseconds wait, std::string* body = nullptr) {
    std::string got;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        const std::size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::size_t cl = got.find("Content-Length: ");
            const std::size_t length = cl != std::string::npos && cl < head
                                           ? std::strtoul(got.c_str() + cl + 16, nullptr, 10)
                                           : 0;
            if (got.size() >= head + 4 + length) {
                if (body != nullptr) {
                    *body = got.substr(head + 4, length);
                }
                return std::atoi(got.c_str() + 9);
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return 0;
}

std::string Guid(int i) {
    char text[37];
    std::snprintf(text, sizeof text, "a77ac4e0-0000-4000-8000-%012d", i);
    return text;
}

std::string Post(int player, double best, int page = 0, bool close = true) {
    MorvaneScores::ReqSend r;
    r.UserId = Guid(player);
    r.UserName = "honest " + std::to_string(player);
    r.BestScore = best;
    r.Page = page;
    const std::string body = r.ToJson();
    return "POST /score HTTP/1.1\r\nHost: scores\r\nContent-Type: application/json\r\n" +
           std::string(close ? "Connection: close\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long ProcStatusKb(int pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key));
        }
    }
    return -1;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// --- slow heads and idle connections ---------------------------------------------

struct Pest {
    int Fd = -1;
    std::string Source;
    bool Slow = false;  // slow head; otherwise idle keep-alive
    std::size_t Sent = 0;
};

void RunPests(const AttackArgs& a, std::atomic<bool>& stop, std::atomic<long long>& reopened,
              std::atomic<int>& open) {
    std::vector<Pest> pests;
    for (int i = 0; i < a.Slowloris; ++i) {
        pests.push_back({-1, "127.0.2." + std::to_string(i / 50 + 1), true, 0});
    }
    for (int i = 0; i < a.Idle; ++i) {
        pests.push_back({-1, "127.0.7." + std::to_string(i % 8 + 1), false, 0});
    }
    const std::string slowHead = "POST /score HTTP/1.1\r\nHost: scores\r\nX-Slow: ";
    auto nextByte = Clock::now();
    while (!stop.load()) {
        int alive = 0;
        for (Pest& p : pests) {
            if (p.Fd < 0) {
                p.Fd = Open(a.Port, p.Source, !p.Slow);
                p.Sent = 0;
                if (p.Fd >= 0 && !p.Slow) {
                    // One request, then idle on the open connection.
                    if (!SendAll(p.Fd, Post(1000000, 0, 0, false)) ||
                        ReadAnswer(p.Fd, std::chrono::seconds(2)) == 0) {
                        ::close(p.Fd);
                        p.Fd = -1;
                    }
                    if (p.Fd >= 0) {
                        ::fcntl(p.Fd, F_SETFL, O_NONBLOCK);
                    }
                }
                if (p.Fd >= 0) {
                    ++reopened;
                }
            }
            if (p.Fd >= 0) {
                ++alive;
            }
        }
        open = alive;
        const bool byteDue = Clock::now() >= nextByte;
        if (byteDue) {
            nextByte += std::chrono::seconds(1);
        }
        std::vector<pollfd> fds;
        for (Pest& p : pests) {
            if (p.Fd < 0) {
                continue;
            }
            if (p.Slow && byteDue) {
                const char c = p.Sent < slowHead.size() ? slowHead[p.Sent] : 'a';
                if (::send(p.Fd, &c, 1, MSG_NOSIGNAL) == 1) {
                    ++p.Sent;
                } else if (errno != EAGAIN && errno != ENOTCONN) {
                    ::close(p.Fd);
                    p.Fd = -1;
                    continue;
                }
            }
            fds.push_back({p.Fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 100);
        for (const pollfd& f : fds) {
            if ((f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(f.fd, buf, sizeof buf, 0);
            if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                for (Pest& p : pests) {
                    if (p.Fd == f.fd) {
                        ::close(p.Fd);
                        p.Fd = -1;
                    }
                }
            }
        }
    }
    for (Pest& p : pests) {
        if (p.Fd >= 0) {
            ::close(p.Fd);
        }
    }
}

int RunFlood(const AttackArgs& a) {
    std::atomic<bool> stop{false};
    std::atomic<long long> reopened{0};
    std::atomic<int> open{0};
    std::thread pests([&] { RunPests(a, stop, reopened, open); });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the pests are in

    // The honest client: a new connection per request, as the game makes them, on a
    // fixed schedule; a few threads so that one slow answer does not delay the next.
    std::mutex mutex;
    std::vector<double> latencies;
    std::map<int, long long> statuses;
    std::map<int, std::vector<double>> byStatus;
    std::map<int, double> acknowledged;  // player -> best answered 200
    std::vector<std::pair<double, int>> timeline;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(0.1, a.HonestRate)));
    const auto t0 = Clock::now();
    const auto end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.Seconds));
    std::atomic<long long> next{0};
    std::vector<std::thread> honest;
    for (int t = 0; t < 8; ++t) {
        honest.emplace_back([&] {
            for (;;) {
                const long long n = next++;
                const auto due = t0 + n * period;
                // A server that does not answer must not stretch the run: what falls
                // due after the end is not sent.
                if (due >= end || Clock::now() >= end) {
                    return;
                }
                std::this_thread::sleep_until(due);
                const int player = static_cast<int>(n % a.Players);
                const double best = static_cast<double>(n);
                const auto r0 = Clock::now();
                const int fd = Open(a.Port, "127.0.0.1", true);
                int status = 0;
                if (fd >= 0) {
                    if (SendAll(fd, Post(player, best))) {
                        status = ReadAnswer(fd, std::chrono::seconds(10));
                    }
                    ::close(fd);
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
                std::lock_guard lock(mutex);
                latencies.push_back(ms);
                ++statuses[status];
                byStatus[status].push_back(ms);
                timeline.emplace_back(std::chrono::duration<double>(r0 - t0).count(), status);
                if (status == 200) {
                    acknowledged[player] = std::max(acknowledged[player], best);
                }
            }
        });
    }
    for (auto& t : honest) {
        t.join();
    }
    const long long pestsOpen = open.load();
    stop = true;
    pests.join();

    std::printf("slow heads: %d  idle keep-alive: %d  open at the end: %lld  (re)opened: %lld\n",
                a.Slowloris, a.Idle, pestsOpen, reopened.load());
    std::printf("honest requests: %zu sent of %.0f due in %.0f s\n", latencies.size(),
                a.Seconds * a.HonestRate, a.Seconds);
    for (const auto& [status, count] : statuses) {
        std::printf("  status %d: %lld%s, p99 %.2f ms, max %.2f ms\n", status, count,
                    status == 0 ? " (no answer)" : "", Percentile(byStatus[status], 0.99),
                    Percentile(byStatus[status], 1.0));
    }
    std::printf("honest_p50_ms: %.2f\nhonest_p99_ms: %.2f\nhonest_max_ms: %.2f\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));
    // Status changes, for runs where the storage goes away and comes back.
    std::sort(timeline.begin(), timeline.end());
    int last = -1;
    for (const auto& [t, status] : timeline) {
        if (status != last) {
            std::printf("  at %.2f s: status %d\n", t, status);
            last = status;
        }
    }
    // Every best answered 200 must be on the board.
    int lost = 0;
    for (const auto& [player, best] : acknowledged) {
        const int fd = Open(a.Port, "127.0.0.1", true);
        std::string body;
        int place = -1;
        if (fd >= 0 && SendAll(fd, Post(player, 0))) {
            if (ReadAnswer(fd, std::chrono::seconds(10), &body) == 200) {
                place = nlohmann::json::parse(body).at("PlayerPlace").get<int>();
            }
        }
        ::close(fd);
        double stored = -1;
        const int fd2 = Open(a.Port, "127.0.0.1", true);
        int status2 = 0;
        if (place >= 0 && fd2 >= 0 && SendAll(fd2, Post(player, 0, place / 10)) &&
            (status2 = ReadAnswer(fd2, std::chrono::seconds(10), &body)) == 200) {
            const nlohmann::json answer = nlohmann::json::parse(body);
            for (const auto& row : answer.at("Scores")) {
                if (row.at("IsPlayer").get<bool>()) {
                    stored = row.at("BestScore").get<double>();
                }
            }
        }
        ::close(fd2);
        if (stored < best) {
            if (lost++ == 0) {
                std::printf(
                    "first lost: player %d, answered %.0f, on the board %.0f (place %d, "
                    "status %d: %s)\n",
                    player, best, stored, place, status2, body.substr(0, 200).c_str());
            }
        }
    }
    std::printf("acknowledged bests checked: %zu  lost: %d\n", acknowledged.size(), lost);
    return lost == 0 ? 0 : 1;
}

// --- oversized bodies ------------------------------------------------------------

struct BodyResult {
    std::string What;
    long long Written = 0;
    int Status = 0;
    bool Closed = false;
};

BodyResult SendBig(int port, bool chunked, long long total, const std::string& source) {
    BodyResult r;
    r.What = chunked ? "chunked 200 MB" : "300 MB without a length";
    const int fd = Open(port, source, true);
    if (fd < 0) {
        return r;
    }
    // A small send buffer, so that what is written is close to what the server took.
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string head = "POST /score HTTP/1.1\r\nHost: scores\r\nContent-Type: application/json\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
    SendAll(fd, head);
    const std::string data(65536, ' ');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    const std::string piece = chunked ? std::string(size) + data + "\r\n" : data;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::size_t at = 0;
    while (r.Written < total && Clock::now() < deadline) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        ::poll(&p, 1, 100);
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                if (r.Status == 0 && got.size() >= 12) {
                    r.Status = std::atoi(got.c_str() + 9);
                }
            } else if (n == 0 || errno != EAGAIN) {
                r.Closed = true;
                break;
            }
        }
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                r.Written += n;
                at = (at + static_cast<std::size_t>(n)) % piece.size();
            } else if (errno != EAGAIN) {
                r.Closed = true;
                break;
            }
        }
    }
    ::close(fd);
    return r;
}

int RunBigBodies(const AttackArgs& a) {
    std::vector<BodyResult> results(9);
    std::vector<std::thread> threads;
    std::atomic<long> peakRss{0};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done && a.ServerPid > 0) {
            peakRss = std::max(peakRss.load(), ProcStatusKb(a.ServerPid, "VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < 9; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                i < 8 ? SendBig(a.Port, true, 200LL << 20, "127.0.8." + std::to_string(i + 1))
                      : SendBig(a.Port, false, 300LL << 20, "127.0.8.9");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    done = true;
    watch.join();
    for (const BodyResult& r : results) {
        std::printf(
            "%-24s status %d, connection %s, written by the client (at most what the "
            "server read) %.2f MB\n",
            r.What.c_str(), r.Status, r.Closed ? "closed" : "open",
            static_cast<double>(r.Written) / (1 << 20));
    }
    // What the client wrote includes what still sat in the sockets' buffers: the server
    // read at most that much.
    if (a.ServerPid > 0) {
        std::printf("server_rss_peak_mb: %.1f\n", static_cast<double>(peakRss.load()) / 1024.0);
    }
    return 0;
}

int RunPipelined(const AttackArgs& a) {
    const int fd = Open(a.Port, "127.0.0.1", true);
    if (fd < 0) {
        std::cerr << "scores-attack: cannot connect\n";
        return 1;
    }
    SendAll(fd, Post(900001, 30, 0, false) + Post(900002, 20, 0, false) + Post(900003, 10));
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        std::string body;
        const int status = ReadAnswer(fd, std::chrono::seconds(10), &body);
        if (status == 0) {
            break;
        }
        ++answered;
        std::string own;
        if (status == 200) {
            const nlohmann::json answer = nlohmann::json::parse(body);
            for (const auto& row : answer.at("Scores")) {
                if (row.at("IsPlayer").get<bool>()) {
                    own = row.at("UserName").get<std::string>();
                }
            }
        }
        std::printf("answer %d: status %d, own row \"%s\"\n", i + 1, status, own.c_str());
    }
    ::close(fd);
    std::printf("pipelined: 3 sent, %d answered\n", answered);
    return answered == 3 ? 0 : 1;
}

ToolRegistration reg(
    "scores-attack",
    "Hostile clients against a local score server (slow heads, idle connections, oversized "
    "bodies, pipelining) while an honest client measures its answers",
    [](CLI::App& cmd) {
        auto args = std::make_shared<AttackArgs>();
        cmd.add_option("--port", args->Port, "the score server's port on 127.0.0.1")
            ->capture_default_str();
        cmd.add_option("--slowloris", args->Slowloris, "connections sending their head at 1 byte/s")
            ->check(CLI::Range(0, kMaxConnections));
        cmd.add_option("--idle", args->Idle, "idle keep-alive connections, reopened as they close")
            ->check(CLI::Range(0, kMaxConnections));
        cmd.add_option("--honest-rate", args->HonestRate, "honest requests a second")
            ->check(CLI::Range(0.1, 2000.0))
            ->capture_default_str();
        cmd.add_option("--seconds", args->Seconds, "length of the run")
            ->check(CLI::Range(1.0, kMaxSeconds))
            ->capture_default_str();
        cmd.add_option("--players", args->Players, "honest players (their bests are checked)")
            ->check(CLI::Range(1, 100000))
            ->capture_default_str();
        cmd.add_flag("--big-bodies", args->BigBodies,
                     "8 parallel 200 MB chunked bodies and one of 300 MB without a length");
        cmd.add_flag("--pipelined", args->Pipelined, "3 POSTs in one send");
        cmd.add_option("--server-pid", args->ServerPid, "the server's process, for its memory");
        return [args] {
            if (args->BigBodies) {
                return RunBigBodies(*args);
            }
            if (args->Pipelined) {
                return RunPipelined(*args);
            }
            return RunFlood(*args);
        };
    });

}  // namespace
