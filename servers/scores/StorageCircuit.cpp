/*
 * Stands between callers and a storage, turning calls away while it is down. Submit and Players
 * pass through until the storage throws StorageUnavailable; Open then sets the flag and wakes the
 * thread in ProbeLoop. That thread and callers of Healthy share Probe, so either can clear the
 * flag.
 */
#include "StorageCircuit.h"

#include <chrono>

#include "engine/core/Log.h"

namespace scores_server {

// The thread starts in this initializer list, so _prober has to stay the last member: ProbeLoop
// uses the fields declared before it.
StorageCircuit::StorageCircuit(IScoreStorage& inner, double probeSeconds)
    : _inner(inner),
      _probeInterval(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(probeSeconds))),
      _prober([this] { ProbeLoop(); }) {}

StorageCircuit::~StorageCircuit() {
    {
        // Set under the mutex, so the prober cannot test _stopping, miss the change and then sleep
        // through the notify.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _prober.join();
}

void StorageCircuit::Open(const std::string& why) {
    if (!_open.exchange(true)) {
        engine::Log::Error("Storage unavailable, answering 503 until it is back: {}", why);
        _wake.notify_all();
    }
}

bool StorageCircuit::Probe() {
    std::unique_lock probe(_probeMutex, std::try_to_lock);
    if (!probe.owns_lock()) {
        return false;
    }
    if (!_inner.Healthy()) {
        return false;
    }
    if (_open.exchange(false)) {
        engine::Log::Info("Storage available again");
    }
    return true;
}

void StorageCircuit::ProbeLoop() {
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        if (!_open.load()) {
            _wake.wait(lock, [this] { return _stopping || _open.load(); });
            continue;
        }
        // Unlocked during the probe, so the destructor can set _stopping while the storage call
        // runs.
        lock.unlock();
        Probe();
        lock.lock();
        _wake.wait_for(lock, _probeInterval, [this] { return _stopping; });
    }
}

SubmitResult StorageCircuit::Submit(const Submission& submission) {
    if (_open.load()) {
        throw CircuitOpen("storage unavailable");
    }
    try {
        return _inner.Submit(submission);
    } catch (const StorageUnavailable& ex) {
        Open(ex.what());
        throw;
    }
}

std::int64_t StorageCircuit::Players() {
    if (_open.load()) {
        throw CircuitOpen("storage unavailable");
    }
    try {
        return _inner.Players();
    } catch (const StorageUnavailable& ex) {
        Open(ex.what());
        throw;
    }
}

bool StorageCircuit::Healthy() {
    if (_open.load()) {
        return Probe();
    }
    if (_inner.Healthy()) {
        return true;
    }
    Open("the health check failed");
    return false;
}

}  // namespace scores_server
