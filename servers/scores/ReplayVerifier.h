#pragma once

// Verification of uploaded replays on a pool of its own: a few worker threads, each with
// its own engine, and a bounded queue, so that replays being run never take a thread
// that answers /score, and a flood of uploads is turned away (Submit answers false)
// instead of piling up.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scores/ReplayCheck.h"
#include "simulation/Records.h"

namespace scores_server {

struct VerifierOptions {
    int Workers = 2;
    int QueueLimit = 16;      // waiting (not yet running) replays
    int TickBudget = 144000;  // ticks a replay may run: 40 minutes at 60 ticks a second
};

class ReplayVerifier {
public:
    using Done = std::function<void(const scores_check::CheckResult&)>;

    // Loads nothing: `data` is this server's tuning asset, kept by the caller. The
    // formation table must be ready (sim::UnitPosition::WaitReady).
    ReplayVerifier(const sim::GameData& data, VerifierOptions options);
    ~ReplayVerifier();  // waits for the running checks; queued ones are answered TooLong
    ReplayVerifier(const ReplayVerifier&) = delete;
    ReplayVerifier& operator=(const ReplayVerifier&) = delete;

    // Queues a check; `done` is called on a worker thread. False (and nothing queued)
    // when the queue is full.
    bool Submit(std::string replay, Done done);

    std::size_t QueueDepth() const;
    int Running() const { return _running.load(); }
    const VerifierOptions& Options() const { return _options; }

private:
    struct Job {
        std::string Replay;
        Done Finished;
    };
    void Work();

    const sim::GameData& _data;
    VerifierOptions _options;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _queue;
    bool _stop = false;
    std::atomic<int> _running{0};
    std::vector<std::thread> _workers;
};

}  // namespace scores_server
