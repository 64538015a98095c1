#pragma once

// A circuit breaker in front of a storage that can go away (Redis): once a request
// finds it unreachable or too slow, every request is refused at once with CircuitOpen
// (answered 503) instead of waiting out its budget, while a thread of its own probes
// the storage; the first probe that succeeds closes the circuit again.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ScoreStorage.h"

namespace scores_server {

class CircuitOpen : public StorageError {
public:
    using StorageError::StorageError;
};

class StorageCircuit : public IScoreStorage {
public:
    // `probeSeconds`: the pause between probes while the circuit is open.
    StorageCircuit(IScoreStorage& inner, double probeSeconds);
    ~StorageCircuit() override;

    // Throws CircuitOpen while open; a StorageUnavailable from the storage opens it.
    SubmitResult Submit(const Submission& submission) override;
    // While open, probes at once (one probe at a time; a second caller reads false).
    bool Healthy() override;
    // Throws CircuitOpen while open, like Submit.
    std::int64_t Players() override;
    std::string Describe() const override { return _inner.Describe(); }
    WriteState Writable() override { return _inner.Writable(); }

    bool IsOpen() const { return _open.load(); }

private:
    void Open(const std::string& why);
    bool Probe();
    void ProbeLoop();

    IScoreStorage& _inner;
    std::chrono::steady_clock::duration _probeInterval;
    std::atomic<bool> _open{false};
    std::mutex _probeMutex;  // one probe at a time
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _prober;
};

}  // namespace scores_server
