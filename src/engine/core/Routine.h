#pragma once

// Frame-stepped routines: C++20 coroutines owned by a component.
//
//   Routine Blink() {
//       for (;;) {
//           co_await Seconds{0.5f};  // game time
//           Toggle();
//           co_await NextFrame{};    // step 3 of the next frame
//           co_await EndOfFrame{};   // step 6 of this frame
//           co_await Other();        // runs Other() as a child and waits for its end
//       }
//   }
//   StartRoutine(Blink());
//
// A routine runs at once up to its first wait when started. It ends when it returns,
// when it is stopped, or when its owning component is destroyed (then it is never
// resumed again; its frame is freed at its next suspension).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/Coroutine.h"
#include "engine/core/Ref.h"

namespace engine {

class Component;
class RoutineScheduler;
struct RoutineEntry;

using RoutineHandle = std::uint64_t;

struct NextFrame {};
struct EndOfFrame {};
struct Seconds {
    float Value;
};

enum class RoutineWait { None, NextFrame, EndOfFrame, Seconds, Child };

class Routine {
public:
    struct promise_type;
    using Handle = coro::coroutine_handle<promise_type>;

    struct WaitAwaiter {
        RoutineWait Kind;
        float Value;
        bool await_ready() const noexcept { return false; }
        void await_suspend(Handle h) noexcept;
        void await_resume() const noexcept {}
    };

    struct ChildAwaiter {
        Handle Child;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(Handle parent);
        void await_resume() const noexcept {}
    };

    struct promise_type {
        RoutineEntry* Entry = nullptr;
        std::exception_ptr Error;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        coro::suspend_always initial_suspend() noexcept { return {}; }
        coro::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { Error = std::current_exception(); }

        WaitAwaiter await_transform(NextFrame) { return {RoutineWait::NextFrame, 0.0f}; }
        WaitAwaiter await_transform(EndOfFrame) { return {RoutineWait::EndOfFrame, 0.0f}; }
        WaitAwaiter await_transform(Seconds s) { return {RoutineWait::Seconds, s.Value}; }
        ChildAwaiter await_transform(Routine&& child) { return {child.Release()}; }
    };

    Routine() = default;
    explicit Routine(Handle h) : _handle(h) {}
    Routine(Routine&& other) noexcept : _handle(other.Release()) {}
    Routine& operator=(Routine&& other) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    // Hands the coroutine over (to the scheduler); this object is empty afterwards.
    Handle Release() {
        Handle h = _handle;
        _handle = {};
        return h;
    }

private:
    Handle _handle;
};

// One started routine as the scheduler tracks it.
struct RoutineEntry {
    RoutineHandle Id = 0;
    Routine::Handle Coroutine;
    Ref<Component> Owner;
    RoutineWait Wait = RoutineWait::None;
    double WakeTime = 0.0;
    std::uint64_t WaitFrame = 0;  // frame count when the wait began
    std::uint64_t WaitPhase = 0;  // phase counter when the wait began
    RoutineHandle Parent = 0;     // a routine waiting for this one to end
    bool Running = false;
    bool Stopped = false;
    bool Finished = false;
};

// Runs the routines of one scene. The scene calls ResumeFrame at step 3 and
// ResumeEndOfFrame at step 6 of every frame.
class RoutineScheduler {
public:
    RoutineScheduler() = default;
    ~RoutineScheduler();

    RoutineHandle Start(Routine routine, Component* owner);
    void Stop(RoutineHandle id);
    void StopAll(const Component* owner);

    // A new frame has begun (before any Update): waits begun from now on count from it.
    void BeginFrame(std::uint64_t frame, double time) {
        _frame = frame;
        _time = time;
    }
    // Resumes routines waiting for the next frame or whose seconds have passed.
    void ResumeFrame(std::uint64_t frame, double time);
    // Resumes routines waiting for the end of the frame.
    void ResumeEndOfFrame(std::uint64_t frame);

    std::size_t Count() const;
    // Ends every routine at once (the scene is going away).
    void Clear();

    // Called by the awaiters from inside a running routine.
    void BeginWait(RoutineEntry& entry, RoutineWait kind, float value);
    bool StartChild(Routine::Handle child, RoutineEntry& parent);

    static RoutineScheduler* Current();

private:
    RoutineEntry* Find(RoutineHandle id);
    RoutineHandle Launch(Routine::Handle h, Ref<Component> owner, RoutineHandle parent);
    void Resume(RoutineEntry& entry);
    void ResumeDue(const std::function<bool(const RoutineEntry&)>& due);
    void AfterRun(RoutineEntry& entry);
    void Finish(RoutineEntry& entry);
    void Compact();

    std::vector<std::unique_ptr<RoutineEntry>> _entries;
    RoutineHandle _nextId = 0;
    std::uint64_t _frame = 0;
    double _time = 0.0;
    std::uint64_t _phase = 0;
    int _depth = 0;
};

}  // namespace engine
