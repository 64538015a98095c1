// Load on a score server: seeds players, then posts a mix of submissions and page
// reads from several keep-alive connections and reports throughput and latency.
// Seeding pipelines its requests (several sent at once on each connection, the
// answers read back in order), so that a million players do not cost a million round
// trips; the load phase sends one request at a time per connection, as the game does.
//
//   throng-scores --port 8855 --rate-limit 0 &
//   throng-tool scores-load --players 1000000 --seconds 20

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "ToolCommand.h"
#include "engine/http/HttpUrl.h"
#include "scores/ScoreRecords.h"

namespace {

// The initial values double as the defaults shown in the help text, because each option binds
// directly to its field. Only some options have a range check, so RunLoad clamps the counts again.
struct LoadArgs {
    long long Players = 10000;
    double Seconds = 10.0;
    std::string Server = "http://127.0.0.1:8855";
    int Connections = 8;
    int SeedConnections = 128;  // seeding posts only new players: many in flight at once
    int SeedPipeline = 16;      // requests sent at once on each seeding connection
    double Submissions = 0.5;   // share of the requests that post a new best
    bool SkipSeed = false;
};

// The result depends on the argument alone, so a player number gets the same GUID and seeded score
// in each run. Unsigned arithmetic makes the overflow in the multiplications well defined.
std::uint64_t Mix(std::uint64_t x) {
    // splitmix64: spreads the player number over all bits.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The last group holds the player number itself in hex, which keeps GUIDs distinct for numbers
// below 2^48; player 255 ends in 0000000000ff. The fixed 4 and 8 fill the version and variant
// digits.
std::string PlayerGuid(long long i) {
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8000-%012llx",
                  static_cast<unsigned>(Mix(static_cast<std::uint64_t>(i)) >> 32),
                  static_cast<unsigned>(Mix(static_cast<std::uint64_t>(i)) & 0xFFFF),
                  static_cast<unsigned>((Mix(static_cast<std::uint64_t>(i)) >> 16) & 0xFFF),
                  static_cast<unsigned long long>(i));
    return text;
}

// A seeded player's best: spread over 0 ... 1,000,000 with many ties.
double SeedScore(long long i) {
    // The XOR gives the score a different hash input from the GUID, so the two do not follow each
    // other. The remainder is a whole number from 0 to 999,999.
    return static_cast<double>(Mix(static_cast<std::uint64_t>(i) ^ 0x5EEDull) % 1000000);
}

// Builds the JSON for seeding, submissions and page reads alike; a read differs only in sending a
// best of 0 and a chosen page.
std::string Body(long long player, double best, std::int32_t page) {
    MorvaneScores::ReqSend r;
    r.UserId = PlayerGuid(player);
    r.UserName = "player " + std::to_string(player);
    r.BestScore = best;
    r.Page = page;
    return r.ToJson();
}

// Each thread makes its own client, so requests on different connections do not wait for each
// other. With no-delay set, small requests go out at once and do not add Nagle waiting time to the
// latencies.
std::unique_ptr<httplib::Client> Connect(const engine::HttpUrl& url) {
    auto client = std::make_unique<httplib::Client>(url.Scheme + "://" + url.Host + ":" +
                                                    std::to_string(url.Port));
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return client;
}

// Shared by the worker threads of both phases. Count is also the stop signal while seeding, and
// First is read only after the threads are joined.
struct Failures {
    std::atomic<long long> Count{0};
    std::mutex Mutex;
    std::string First;
    void Add(const std::string& what) {
        // The atomic increment returns the old value, so exactly one thread sees 0 and stores its
        // message; later failures are only counted.
        if (Count++ == 0) {
            std::lock_guard lock(Mutex);
            First = what;
        }
    }
};

std::string Describe(const httplib::Result& res) {
    // Without an answer there is no response to dereference, so this test has to come before the
    // status is read.
    if (!res) {
        return "no answer (" + httplib::to_string(res.error()) + ")";
    }
    if (res->status == 429) {
        return "429: the server's rate limit is on; start it with --rate-limit 0";
    }
    return "status " + std::to_string(res->status) + ": " + res->body.substr(0, 200);
}

// Seeds players next++ ... on one keep-alive connection, `pipeline` requests written at
// once and their answers read back in order. False (with `error`) on the first failure.
bool SeedPipelined(const engine::HttpUrl& url, const std::string& path, long long players,
                   int pipeline, std::atomic<long long>& next, const std::atomic<long long>& failed,
                   std::string& error) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    // The Asio and Beast calls here report errors by throwing. Catching them inside the function
    // matters because an exception leaving a thread's function would end the whole program.
    try {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::ip::tcp::socket socket(io);
        asio::connect(socket, resolver.resolve(url.Host, std::to_string(url.Port)));
        socket.set_option(asio::ip::tcp::no_delay(true));
        const std::string host = url.Host + ":" + std::to_string(url.Port);
        // Lives as long as the connection: one read can take in the start of the next answer, and
        // those bytes must still be there for the following http::read.
        boost::beast::flat_buffer buffer;
        std::string batch;
        // Checked between batches, so a failure on another connection stops this one after it has
        // read the answers it is owed.
        while (failed == 0) {
            batch.clear();
            int sent = 0;
            for (; sent < pipeline; ++sent) {
                // The shared counter gives each player to one thread only. It runs past the end as
                // threads finish, which is harmless: with 20 players and batches of 16, one batch
                // takes 0 to 15, another takes 16 to 19 and stops at 20 with sent at 4.
                const long long i = next++;
                if (i >= players) {
                    break;
                }
                const std::string body = Body(i, SeedScore(i), 0);
                // Requests follow each other in one string without separators, so Content-Length
                // is what tells the server where a body ends and the next request starts.
                batch += "POST " + path + " HTTP/1.1\r\nHost: " + host +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
            }
            if (sent == 0) {
                return true;
            }
            asio::write(socket, asio::buffer(batch));
            // Reads exactly as many answers as requests were sent, so the next batch starts with
            // none outstanding.
            for (int k = 0; k < sent; ++k) {
                http::response<http::string_body> res;
                http::read(socket, buffer, res);
                if (res.result_int() != 200) {
                    error = res.result_int() == 429
                                ? "429: the server's rate limit is on; start it with --rate-limit 0"
                                : "status " + std::to_string(res.result_int()) + ": " +
                                      res.body().substr(0, 200);
                    return false;
                }
                // An answer that ends keep-alive counts as a failure even when its status is 200,
                // since the connection cannot carry further requests.
                if (!res.keep_alive()) {
                    error = "the server closed the connection";
                    return false;
                }
            }
        }
        // Reached when another thread has failed. That thread records its own error, so this one
        // reports none.
        return true;
    } catch (const std::exception& ex) {
        error = std::string("no answer (") + ex.what() + ")";
        return false;
    }
}

// Picks the sample at the rounded-down rank without a full sort: for 200 samples, 0.99 * 199 =
// 197.01 gives index 197. The vector is reordered, which does no harm to a second call because
// only the values matter.
double Percentile(std::vector<float>& samples, double q) {
    if (samples.empty()) {
        return 0.0;
    }
    const auto k = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k),
                     samples.end());
    return samples[k];
}

int RunLoad(const LoadArgs& args) {
    // A bad address returns 2, while a failed probe, seeding or load phase returns 1.
    const auto url = engine::ParseHttpUrl(args.Server);
    if (!url) {
        std::cerr << "scores-load: --server must be an http:// or https:// address\n";
        return 2;
    }
    // An address without a path of its own posts to /score; the health probe uses /health in
    // either case.
    const std::string path = url->Path == "/" ? "/score" : url->Path;
    {
        auto probe = Connect(*url);
        auto res = probe->Get("/health");
        if (!res || res->status != 200) {
            std::cerr << "scores-load: " << args.Server << "/health: " << Describe(res) << "\n";
            return 1;
        }
    }
    // Zero or negative counts become 1. For players this also keeps the modulo in the load phase
    // from dividing by zero.
    const int connections = std::max(1, args.Connections);
    const long long players = std::max(1LL, args.Players);
    Failures failures;

    if (!args.SkipSeed) {
        std::atomic<long long> next{0};
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < std::max(1, args.SeedConnections); ++c) {
            // Capturing by reference is sound because the threads are joined before the captured
            // locals go out of scope.
            threads.emplace_back([&] {
                if (url->Scheme == "http") {
                    std::string error;
                    if (!SeedPipelined(*url, path, players, std::max(1, args.SeedPipeline), next,
                                       failures.Count, error)) {
                        failures.Add(error);
                    }
                    return;
                }
                // HTTPS: one request at a time through the HTTP client.
                auto client = Connect(*url);
                // Takes numbers from the same kind of shared counter as the pipelined path. After
                // a failure the loop condition ends this thread and, at their next check, the
                // others.
                for (long long i = next++; i < players && failures.Count == 0; i = next++) {
                    auto res = client->Post(path, Body(i, SeedScore(i), 0), "application/json");
                    if (!res || res->status != 200) {
                        failures.Add(Describe(res));
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A partly seeded board would make the load figures meaningless, so the run ends here.
        if (failures.Count > 0) {
            std::cerr << "scores-load: seeding failed: " << failures.First << "\n";
            return 1;
        }
        std::printf("seeded %lld players in %.1f s (%.0f requests/s)\n", players, s,
                    static_cast<double>(players) / s);
    }

    // One vector per connection, all created before the threads start, lets each thread record its
    // samples without a lock.
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(connections));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const long long pages = std::max(1LL, players / 10);
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < connections; ++c) {
        // The index is copied because the loop changes c while the threads are starting.
        threads.emplace_back([&, c] {
            auto client = Connect(*url);
            std::vector<float>& mine = latencies[static_cast<std::size_t>(c)];
            // Room for 1,048,576 samples up front keeps reallocation out of the measured loop
            // until that many are stored.
            mine.reserve(1 << 20);
            // Each connection starts from a different state, so the connections send different
            // request sequences, and a connection's sequence repeats from run to run.
            std::uint64_t state = Mix(static_cast<std::uint64_t>(c) + 1);
            while (!stop) {
                state = Mix(state);
                const long long player =
                    static_cast<long long>(state % static_cast<std::uint64_t>(players));
                // Maps some of the upper bits to 0 ... 999 and compares with the share: 0.5
                // accepts 0 to 499, 0 accepts nothing and 1 accepts everything.
                const bool submit =
                    static_cast<double>((state >> 40) % 1000) < args.Submissions * 1000.0;
                // A submission posts a higher best and asks for the first page, as the
                // game does after a run; a read asks for some page of the board.
                const std::string body =
                    submit ? Body(player,
                                  SeedScore(player) + static_cast<double>((state >> 20) % 5000), 0)
                           : Body(player, 0.0,
                                  static_cast<std::int32_t>((state >> 8) %
                                                            static_cast<std::uint64_t>(pages)));
                // The body is already built, so the interval covers only the client's Post call.
                const auto r0 = std::chrono::steady_clock::now();
                auto res = client->Post(path, body, "application/json");
                const auto r1 = std::chrono::steady_clock::now();
                if (!res || res->status != 200) {
                    // Unlike seeding, the load phase goes on after an error. The failed request is
                    // counted but leaves no latency sample.
                    failures.Add(Describe(res));
                    continue;
                }
                mine.push_back(std::chrono::duration<float, std::milli>(r1 - r0).count());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(args.Seconds));
    // Threads look at the flag only between requests, so each finishes the one in progress. The
    // elapsed time is therefore taken after the joins and can exceed the requested seconds.
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<float> all;
    for (auto& v : latencies) {
        all.insert(all.end(), v.begin(), v.end());
    }
    std::printf("load: %d connections, %.1f s, %.0f%% submissions, %lld players\n", connections,
                elapsed, args.Submissions * 100.0, players);
    // The request total is the number of samples, so it holds successful requests only; errors
    // stand beside it and are not part of the rate below.
    std::printf("requests: %zu  errors: %lld\n", all.size(), failures.Count.load());
    if (failures.Count > 0) {
        std::printf("first error: %s\n", failures.First.c_str());
    }
    std::printf("requests_per_second: %.0f\n", static_cast<double>(all.size()) / elapsed);
    std::printf("p50_ms: %.3f\n", Percentile(all, 0.50));
    std::printf("p99_ms: %.3f\n", Percentile(all, 0.99));
    // The figures are printed even when some requests failed, but the result is then 1 so that a
    // script can notice.
    return failures.Count > 0 ? 1 : 0;
}

ToolRegistration reg(
    "scores-load",
    "Seeds a score server with N players, then posts submissions and page reads for T seconds "
    "and prints requests per second and the 50th and 99th percentile latency",
    [](CLI::App& cmd) {
        // The returned lambda shares ownership, so the fields the options write into outlast this
        // setup lambda.
        auto args = std::make_shared<LoadArgs>();
        cmd.add_option("--players", args->Players, "players to seed")->capture_default_str();
        cmd.add_option("--seconds", args->Seconds, "length of the load phase")
            ->capture_default_str();
        cmd.add_option("--server", args->Server, "the server's address (its rate limit off)")
            ->capture_default_str();
        cmd.add_option("--connections", args->Connections, "parallel keep-alive connections")
            ->capture_default_str();
        cmd.add_option("--seed-connections", args->SeedConnections,
                       "parallel keep-alive connections while seeding")
            ->check(CLI::Range(1, 256))
            ->capture_default_str();
        cmd.add_option("--seed-pipeline", args->SeedPipeline,
                       "requests sent at once on each seeding connection (answers read in order)")
            ->check(CLI::Range(1, 1024))
            ->capture_default_str();
        cmd.add_option("--submissions", args->Submissions,
                       "share of requests that post a new best (the rest read pages)")
            ->check(CLI::Range(0.0, 1.0))
            ->capture_default_str();
        // Use the same --players as in the earlier run, or a smaller one: the load phase draws
        // players from 0 up to that number and assumes their seeded scores.
        cmd.add_flag("--skip-seed", args->SkipSeed, "the players are there from an earlier run");
        return [args] { return RunLoad(*args); };
    });

}  // namespace
