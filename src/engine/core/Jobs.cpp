#include "engine/core/Jobs.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "engine/core/Log.h"

namespace engine {

struct JobState {
    std::function<void()> Work;
    JobSystem* Owner = nullptr;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Taken = false;
    bool Completed = false;
};

namespace {

void RunJob(JobState& job) {
    try {
        job.Work();
    } catch (const std::exception& ex) {
        Log::Error("Job error: {}", ex.what());
    } catch (...) {
        Log::Error("Job error: unknown exception");
    }
    // Frees whatever the work captured before completion is announced, so a waiter never returns
    // while those captures are still held here.
    job.Work = nullptr;
    {
        // The flag changes under the mutex that waiters hold while testing it, so the wake-up
        // cannot be missed.
        std::lock_guard lock(job.Mutex);
        job.Completed = true;
    }
    job.Done.notify_all();
}

}  // namespace

bool JobHandle::IsCompleted() const {
    if (!_state) {
        return true;
    }
    std::lock_guard lock(_state->Mutex);
    return _state->Completed;
}

void JobHandle::Complete() {
    if (!_state) {
        return;
    }
    // A job still queued runs on the calling thread, so a job may complete another one even when
    // no worker is free. Once a worker has it, the caller blocks.
    if (_state->Owner && _state->Owner->TryRunQueued(_state)) {
        return;
    }
    std::unique_lock lock(_state->Mutex);
    _state->Done.wait(lock, [&] { return _state->Completed; });
}

JobSystem::JobSystem(unsigned workers, bool inlineOnly) {
    workers = inlineOnly ? 0u : std::max(1u, workers);
    for (unsigned i = 0; i < workers; ++i) {
        _threads.emplace_back([this] { WorkerLoop(); });
    }
}

JobSystem::~JobSystem() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _threads) {
        t.join();
    }
    // Work never taken runs here, so no handle waits forever.
    for (auto& job : _queue) {
        RunJob(*job);
    }
}

JobHandle JobSystem::Schedule(std::function<void()> work) {
    auto state = std::make_shared<JobState>();
    state->Work = std::move(work);
    state->Owner = this;
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(state);
    }
    _wake.notify_one();
    return JobHandle(state);
}

bool JobSystem::TryRunQueued(const std::shared_ptr<JobState>& state) {
    {
        std::lock_guard lock(_mutex);
        auto it = std::find(_queue.begin(), _queue.end(), state);
        if (it == _queue.end()) {
            return false;
        }
        _queue.erase(it);
        state->Taken = true;
    }
    RunJob(*state);
    return true;
}

void JobSystem::WorkerLoop() {
    for (;;) {
        std::shared_ptr<JobState> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
            // An empty queue after the wait means the pool is stopping. Workers leave only then,
            // so jobs already queued are still run during shutdown.
            if (_queue.empty()) {
                return;
            }
            job = std::move(_queue.front());
            _queue.pop_front();
            job->Taken = true;
        }
        RunJob(*job);
    }
}

int JobSystem::RunQueued(double budgetSeconds) {
    const auto begin = std::chrono::steady_clock::now();
    int ran = 0;
    for (;;) {
        std::shared_ptr<JobState> job;
        {
            std::lock_guard lock(_mutex);
            if (_queue.empty()) {
                break;
            }
            job = std::move(_queue.front());
            _queue.pop_front();
            job->Taken = true;
        }
        RunJob(*job);
        ++ran;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
        if (spent.count() >= budgetSeconds) {
            break;
        }
    }
    return ran;
}

std::size_t JobSystem::QueuedCount() {
    std::lock_guard lock(_mutex);
    return _queue.size();
}

JobSystem& JobSystem::Instance() {
    const unsigned cores = std::thread::hardware_concurrency();
    // The core count may be reported as 0, which gives one worker; 8 cores give 7.
    static JobSystem pool(cores > 1 ? cores - 1 : 1);
    return pool;
}

JobHandle RunTask(std::function<void()> work) {
    return JobSystem::Instance().Schedule(std::move(work));
}

}  // namespace engine
