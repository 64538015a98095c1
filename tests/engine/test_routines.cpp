/*
 * Checks how coroutine routines start, wait, nest, fail and end together with their owner.
 * StartRoutine runs a body at once up to its first wait, and later Steps resume it. The scene's
 * list of routines lets go of one that finishes, throws, is stopped or loses its owner. Components
 * log into their own Trace, with frame numbers where timing matters, so a trace has to be read
 * before its component is freed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"

using namespace engine;

namespace {

class Host : public Component {
public:
    std::vector<std::string> Trace;

    // Takes one frame per loop turn. With 2, "begin" is logged at the start, the ticks come in the
    // next two frames, and "end" follows the last tick in the same frame.
    Routine Counter(int frames) {
        Trace.push_back("begin");
        for (int i = 0; i < frames; ++i) {
            co_await NextFrame{};
            Trace.push_back("tick " + std::to_string(Time::frameCount()));
        }
        Trace.push_back("end");
    }

    Routine Wait(float seconds) {
        co_await Seconds{seconds};
        Trace.push_back("waited at " + std::to_string(Time::frameCount()));
    }

    Routine Child() {
        Trace.push_back("child begin");
        co_await NextFrame{};
        co_await NextFrame{};
        Trace.push_back("child end");
    }

    Routine InstantChild() {
        Trace.push_back("instant");
        co_return;
    }

    // Awaiting a routine suspends this one until the child has ended. Child takes two frames,
    // while InstantChild returns without waiting and costs none, so the entries from "child end"
    // to "parent end" share one frame.
    Routine Parent() {
        Trace.push_back("parent begin");
        co_await Child();
        Trace.push_back("parent after child " + std::to_string(Time::frameCount()));
        co_await InstantChild();
        Trace.push_back("parent end");
    }

    // Destroy does not cut off the body that calls it. The code runs on to its next co_await and
    // ends there, so the last entry must not appear.
    Routine SelfDestroy() {
        co_await NextFrame{};
        Trace.push_back("destroying");
        Destroy(Object());
        Trace.push_back("still running until the wait");
        co_await NextFrame{};
        Trace.push_back("must never run");
    }

    Routine Thrower() {
        // Waits a frame first, so that the exception is thrown while the scene resumes the routine
        // and not inside StartRoutine.
        co_await NextFrame{};
        throw std::runtime_error("boom");
    }
};

// Starts its routine once, from inside Update. NextFrame waits end after Update in a frame, so
// this catches a routine being resumed in the very frame that started it.
class UpdateStarter : public Component {
public:
    std::vector<std::string> Trace;
    void Update() override {
        if (!_started) {
            _started = true;
            StartRoutine(Run());
        }
    }

private:
    Routine Run() {
        Trace.push_back("started in frame " + std::to_string(Time::frameCount()));
        co_await NextFrame{};
        Trace.push_back("resumed in frame " + std::to_string(Time::frameCount()));
    }
    bool _started = false;
};

}  // namespace

TEST(Routines, RunToFirstWaitOnStartThenOncePerFrame) {
    HeadlessEngine eng;
    auto* h = eng.GetScene().CreateObject("h")->AddComponent<Host>();
    h->StartRoutine(h->Counter(2));
    EXPECT_EQ(h->Trace, (std::vector<std::string>{"begin"}));
    eng.Step(1);
    eng.Step(1);
    EXPECT_EQ(h->Trace, (std::vector<std::string>{"begin", "tick 1", "tick 2", "end"}));
    EXPECT_EQ(eng.GetScene().Routines().Count(), 0u);
}

TEST(Routines, StartedInsideUpdateResumesNextFrame) {
    HeadlessEngine eng;
    auto* s = eng.GetScene().CreateObject("s")->AddComponent<UpdateStarter>();
    eng.Step(3);
    EXPECT_EQ(s->Trace, (std::vector<std::string>{"started in frame 1", "resumed in frame 2"}));
}

TEST(Routines, SecondsUseGameTime) {
    HeadlessEngine eng(0.1f);
    auto* h = eng.GetScene().CreateObject("h")->AddComponent<Host>();
    eng.Step(1);  // game time 0 at frame 1
    // The wait begins at time 0 and is due at 1.0, so nine steps of 0.1 fall short and the tenth
    // ends it.
    h->StartRoutine(h->Wait(1.0f));
    eng.Step(9);  // frame 10: time 0.9
    EXPECT_TRUE(h->Trace.empty());
    eng.Step(1);  // frame 11: time 1.0
    EXPECT_EQ(h->Trace, (std::vector<std::string>{"waited at 11"}));
}

TEST(Routines, NestedWaitForChildRoutine) {
    HeadlessEngine eng;
    auto* h = eng.GetScene().CreateObject("h")->AddComponent<Host>();
    eng.Step(1);
    h->StartRoutine(h->Parent());
    EXPECT_EQ(h->Trace, (std::vector<std::string>{"parent begin", "child begin"}));
    // The child was started in frame 1 and has two waits, so it ends in frame 3, and the parent
    // goes on in that frame without losing another.
    eng.Step(2);
    EXPECT_EQ(h->Trace,
              (std::vector<std::string>{"parent begin", "child begin", "child end",
                                        "parent after child 3", "instant", "parent end"}));
    EXPECT_EQ(eng.GetScene().Routines().Count(), 0u);
}

TEST(Routines, RoutineThatDestroysItsOwnerEndsAtItsNextWait) {
    HeadlessEngine eng;
    auto* obj = eng.GetScene().CreateObject("h");
    auto* h = obj->AddComponent<Host>();
    Ref<Host> ref(h);
    h->StartRoutine(h->SelfDestroy());

    // Read the trace at the end of the frame, before the component is freed.
    class Watcher : public Component {
    public:
        Host* Watched = nullptr;
        std::vector<std::string> Seen;
        void Start() override { StartRoutine(Watch()); }
        Routine Watch() {
            co_await EndOfFrame{};
            // Takes a copy, since the watched component is freed after this frame while the
            // watcher lives on.
            Seen = Watched->Trace;
        }
    };
    auto* w = eng.GetScene().CreateObject("w")->AddComponent<Watcher>();
    // Set before the first Step, because Watch reads the pointer at the end of that frame.
    w->Watched = h;
    eng.Step(1);
    EXPECT_FALSE(ref);
    EXPECT_EQ(w->Seen, (std::vector<std::string>{"destroying", "still running until the wait"}));
    EXPECT_EQ(eng.GetScene().Routines().Count(), 0u);
    eng.Step(3);
    EXPECT_EQ(eng.GetScene().ObjectCount(), 1u);  // the watcher
}

TEST(Routines, DestroyingOwnerEndsRoutines) {
    HeadlessEngine eng;
    auto* obj = eng.GetScene().CreateObject("h");
    auto* h = obj->AddComponent<Host>();
    h->StartRoutine(h->Counter(100));
    h->StartRoutine(h->Parent());
    EXPECT_EQ(eng.GetScene().Routines().Count(), 3u);  // counter, parent, child
    eng.Step(1);
    // The count has to be 0 as soon as Destroy returns. The steps after it would show up any
    // attempt to resume a routine that is gone.
    Destroy(obj);
    EXPECT_EQ(eng.GetScene().Routines().Count(), 0u);
    eng.Step(2);
}

TEST(Routines, StopRoutineAndErrorsAreContained) {
    HeadlessEngine eng;
    LogCapture log;
    auto* h = eng.GetScene().CreateObject("h")->AddComponent<Host>();
    const RoutineHandle id = h->StartRoutine(h->Counter(100));
    // Two routines share one owner: this one ends by throwing, the counter by its handle. The
    // trace must not grow in the three frames after StopRoutine, and the final count of 0 covers
    // both.
    h->StartRoutine(h->Thrower());
    eng.Step(1);
    EXPECT_TRUE(log.Contains("Routine error: boom"));
    h->StopRoutine(id);
    const auto before = h->Trace.size();
    eng.Step(3);
    EXPECT_EQ(h->Trace.size(), before);
    EXPECT_EQ(eng.GetScene().Routines().Count(), 0u);
}
