#pragma once

// Background work: a pool of worker threads. The main thread schedules work and later
// polls the handle (IsCompleted) or waits for it (Complete). Nothing in the game waits
// on a job except through an explicit Complete.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

struct JobState;

class JobHandle {
public:
    JobHandle() = default;
    explicit JobHandle(std::shared_ptr<JobState> state) : _state(std::move(state)) {}

    bool Valid() const { return _state != nullptr; }
    // True once the work has run (an empty handle counts as completed).
    bool IsCompleted() const;
    // Waits until the work has run; runs it here if no worker has taken it yet.
    void Complete();

private:
    std::shared_ptr<JobState> _state;
};

class JobSystem {
public:
    // Work the engine runs per frame from a pool without workers.
    static constexpr double InlineBudgetSeconds = 0.008;

    // `workers` threads (at least one where threads are available, none where not);
    // JobSystem(0, true) makes a pool without workers anywhere (for tests).
    explicit JobSystem(unsigned workers, bool inlineOnly = !ThreadsAvailable);
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    JobHandle Schedule(std::function<void()> work);
    unsigned WorkerCount() const { return static_cast<unsigned>(_threads.size()); }

    // False in a build without threads (the browser build): the process-wide pool then
    // has no workers, and its queued work runs on the main thread, a frame's budget of
    // it at the end of every frame (the engine calls RunQueued) or at once in Complete.
    static constexpr bool ThreadsAvailable =
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
        false;
#else
        true;
#endif
    // Runs queued work here, oldest first, until the queue is empty or `budgetSeconds`
    // have passed (checked after each piece: at least one runs). Returns how many ran.
    int RunQueued(double budgetSeconds);
    std::size_t QueuedCount();

    // The process-wide pool: one worker per core but one, at least one.
    static JobSystem& Instance();

private:
    friend class JobHandle;
    void WorkerLoop();
    bool TryRunQueued(const std::shared_ptr<JobState>& state);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::shared_ptr<JobState>> _queue;
    std::vector<std::thread> _threads;
    bool _stopping = false;
};

// One-off worker task (the process-wide pool).
JobHandle RunTask(std::function<void()> work);

}  // namespace engine
