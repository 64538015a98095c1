/*
 * Drives coroutines from their start to their end, one resume at a time. Start and StartChild lead
 * to Launch, which records an entry and runs it to its first wait; the awaiters stamp that wait,
 * and the per-frame passes resume entries whose wait is over. A child that ends resumes its
 * waiting parent straight away. Stopping only sets a flag; Compact later frees the coroutine and
 * its entry, once no routine of this scheduler is on the call stack.
 */
#include "engine/core/Routine.h"

#include <exception>

#include "engine/core/Log.h"
#include "engine/core/Object.h"

namespace engine {

namespace {
// The scheduler whose routine is running right now (routines nest, so a stack).
thread_local std::vector<RoutineScheduler*> g_running;
}  // namespace

Routine& Routine::operator=(Routine&& other) noexcept {
    if (this != &other) {
        if (_handle) {
            _handle.destroy();
        }
        _handle = other.Release();
    }
    return *this;
}

// A routine that was never handed to a scheduler is still suspended at its start, so its frame is
// freed without the body having run.
Routine::~Routine() {
    if (_handle) {
        _handle.destroy();
    }
}

// Relies on Launch having set the promise's Entry, and on Resume having pushed the scheduler that
// Current returns.
void Routine::WaitAwaiter::await_suspend(Handle h) noexcept {
    RoutineEntry* entry = h.promise().Entry;
    RoutineScheduler::Current()->BeginWait(*entry, Kind, Value);
}

bool Routine::ChildAwaiter::await_suspend(Handle parent) {
    RoutineEntry* entry = parent.promise().Entry;
    // Suspend the parent only if the child is still running after its first step.
    return RoutineScheduler::Current()->StartChild(Child, *entry);
}

RoutineScheduler* RoutineScheduler::Current() {
    return g_running.empty() ? nullptr : g_running.back();
}

RoutineScheduler::~RoutineScheduler() {
    Clear();
}

void RoutineScheduler::Clear() {
    for (auto& e : _entries) {
        if (e->Coroutine && !e->Running) {
            e->Coroutine.destroy();
            e->Coroutine = {};
        }
    }
    _entries.clear();
}

// The handle comes back even if the routine has already finished. With a null or dead owner the
// body never runs. An empty routine gives 0, which no entry uses because ids begin at 1.
RoutineHandle RoutineScheduler::Start(Routine routine, Component* owner) {
    Routine::Handle h = routine.Release();
    if (!h) {
        return 0;
    }
    return Launch(h, Ref<Component>(owner), 0);
}

RoutineHandle RoutineScheduler::Launch(Routine::Handle h, Ref<Component> owner,
                                       RoutineHandle parent) {
    auto entry = std::make_unique<RoutineEntry>();
    entry->Id = ++_nextId;
    entry->Coroutine = h;
    entry->Owner = owner;
    entry->Parent = parent;
    // Must be set before the first resume, since the awaiters find their entry through the
    // promise.
    h.promise().Entry = entry.get();
    // Entries are held by pointer, so this reference stays good when the routine starts others and
    // the vector grows.
    RoutineEntry& ref = *entry;
    _entries.push_back(std::move(entry));
    const RoutineHandle id = ref.Id;
    Resume(ref);
    return id;
}

// Returns whether the parent must stay suspended. The child shares the parent's owner, so both end
// with the same component.
bool RoutineScheduler::StartChild(Routine::Handle child, RoutineEntry& parent) {
    if (!child) {
        return false;
    }
    const RoutineHandle parentId = parent.Id;
    const RoutineHandle childId = Launch(child, parent.Owner, parentId);
    RoutineEntry* c = Find(childId);
    RoutineEntry* p = Find(parentId);
    if (c == nullptr || c->Finished || p == nullptr) {
        return false;  // child already done: the parent goes on at once
    }
    // Set only after the child's first step. A child that finishes within that step therefore
    // finds no waiting parent, and Finish does not resume a coroutine that is still running.
    p->Wait = RoutineWait::Child;
    return true;
}

void RoutineScheduler::BeginWait(RoutineEntry& entry, RoutineWait kind, float value) {
    entry.Wait = kind;
    entry.WaitFrame = _frame;
    entry.WaitPhase = _phase;
    // Counts from the scheduler's current time, not from the previous wake time: Seconds{0.5f}
    // begun at 10.0 is due at 10.5, and a late wake shifts the waits that follow.
    entry.WakeTime = _time + static_cast<double>(value);
}

RoutineEntry* RoutineScheduler::Find(RoutineHandle id) {
    for (auto& e : _entries) {
        if (e->Id == id) {
            return e.get();
        }
    }
    return nullptr;
}

void RoutineScheduler::Resume(RoutineEntry& entry) {
    if (entry.Finished || entry.Stopped || !entry.Owner) {
        entry.Stopped = true;
        return;
    }
    // Cleared first, because the body may begin a new wait before resume returns.
    entry.Wait = RoutineWait::None;
    entry.Running = true;
    g_running.push_back(this);
    // While this is above zero Compact does nothing, so a routine can stop itself or others
    // without freeing a frame that is in use.
    ++_depth;
    entry.Coroutine.resume();
    --_depth;
    g_running.pop_back();
    entry.Running = false;
    AfterRun(entry);
}

void RoutineScheduler::AfterRun(RoutineEntry& entry) {
    if (entry.Coroutine.done()) {
        // The error is logged and goes no further: a waiting parent resumes as if the child had
        // returned normally.
        if (auto err = entry.Coroutine.promise().Error) {
            try {
                std::rethrow_exception(err);
            } catch (const std::exception& ex) {
                Log::Error("Routine error: {}", ex.what());
            } catch (...) {
                Log::Error("Routine error: unknown exception");
            }
        }
        Finish(entry);
        return;
    }
    // The body may have destroyed its own component. The flag lets the next Compact free the
    // frame.
    if (!entry.Owner) {
        entry.Stopped = true;
    }
}

void RoutineScheduler::Finish(RoutineEntry& entry) {
    entry.Finished = true;
    if (entry.Parent != 0) {
        RoutineEntry* parent = Find(entry.Parent);
        // The parent continues within the same pass, and if it ends too, its own parent follows by
        // recursion.
        if (parent && parent->Wait == RoutineWait::Child && !parent->Running) {
            Resume(*parent);
        }
    }
}

// An unknown or already removed id changes nothing. From inside a routine only the flag is set,
// and removal waits for a later Compact.
void RoutineScheduler::Stop(RoutineHandle id) {
    if (RoutineEntry* e = Find(id)) {
        e->Stopped = true;
    }
    Compact();
}

void RoutineScheduler::StopAll(const Component* owner) {
    for (auto& e : _entries) {
        // Compares the raw pointer, because the Ref reads as null once the owner is dead and would
        // no longer match.
        if (e->Owner.RawUnchecked() == owner) {
            e->Stopped = true;
        }
    }
    Compact();
}

void RoutineScheduler::ResumeFrame(std::uint64_t frame, double time) {
    _frame = frame;
    _time = time;
    // The phase separates passes within one frame. Seconds{0.0f} begun during this pass carries
    // the same phase, so it waits for a later ResumeFrame instead of looping here.
    const std::uint64_t phase = ++_phase;
    ResumeDue([&](const RoutineEntry& e) {
        return (e.Wait == RoutineWait::NextFrame && e.WaitFrame < frame) ||
               (e.Wait == RoutineWait::Seconds && e.WaitPhase < phase && e.WakeTime <= time);
    });
}

void RoutineScheduler::ResumeEndOfFrame(std::uint64_t frame) {
    _frame = frame;
    const std::uint64_t phase = ++_phase;
    ResumeDue([&](const RoutineEntry& e) {
        return e.Wait == RoutineWait::EndOfFrame && e.WaitPhase < phase;
    });
}

void RoutineScheduler::ResumeDue(const std::function<bool(const RoutineEntry&)>& due) {
    // Routines started during this pass have their first wait stamped with this
    // frame and phase, so they are not resumed again in it.
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        // Indexed access with the size read afresh, since a resumed routine can append entries and
        // invalidate iterators. Removal is left until after the loop so that positions do not
        // shift.
        RoutineEntry& e = *_entries[i];
        if (e.Finished || e.Stopped || e.Running) {
            continue;
        }
        if (!e.Owner) {
            e.Stopped = true;
            continue;
        }
        if (due(e)) {
            Resume(e);
        }
    }
    Compact();
}

void RoutineScheduler::Compact() {
    if (_depth > 0) {
        return;
    }
    // A stopped routine takes its child with it, and a parent that waits on a stopped
    // child would wait forever, so it stops too.
    bool changed = true;
    // Repeats until nothing changes, because stops spread one link at a time. If A waits on B and
    // B on C, stopping C reaches B, then A.
    while (changed) {
        changed = false;
        for (auto& e : _entries) {
            if (!e->Stopped || e->Finished) {
                continue;
            }
            for (auto& other : _entries) {
                if (other->Stopped || other->Finished) {
                    continue;
                }
                const bool child = other->Parent == e->Id;
                const bool waitingParent =
                    e->Parent == other->Id && other->Wait == RoutineWait::Child;
                if (child || waitingParent) {
                    other->Stopped = true;
                    changed = true;
                }
            }
        }
    }
    std::erase_if(_entries, [](const std::unique_ptr<RoutineEntry>& e) {
        if ((e->Finished || e->Stopped) && !e->Running) {
            if (e->Coroutine) {
                // Finished coroutines also need this, as they stay suspended at their final point
                // and do not free themselves.
                e->Coroutine.destroy();
            }
            return true;
        }
        return false;
    });
}

// Leaves out entries that have ended but are still held until the next Compact.
std::size_t RoutineScheduler::Count() const {
    std::size_t n = 0;
    for (const auto& e : _entries) {
        if (!e->Finished && !e->Stopped) {
            ++n;
        }
    }
    return n;
}

}  // namespace engine
