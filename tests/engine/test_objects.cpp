/*
 * Checks the component lifecycle, transforms, clock, scripted input and service registry on a
 * headless engine that is stepped by hand. Components append their callbacks to a trace vector
 * owned by the test, and Step runs whole frames, so comparing the trace with an expected list pins
 * down the order of calls. Each trace is declared before its engine because the components keep
 * references to it and must not outlive it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"

using namespace engine;

namespace {

// Records the calls it gets into a shared trace.
class Tracer : public Component {
public:
    // Keeps a reference to the trace, so several tracers can write into one list and their
    // relative order shows. The name is moved into the component and prefixes its entries.
    Tracer(std::vector<std::string>& trace, std::string name)
        : _trace(trace), _name(std::move(name)) {}
    void Awake() override { _trace.push_back(_name + ".Awake"); }
    void Start() override { _trace.push_back(_name + ".Start"); }
    void Update() override { _trace.push_back(_name + ".Update"); }
    void LateUpdate() override { _trace.push_back(_name + ".LateUpdate"); }
    void OnDestroy() override { _trace.push_back(_name + ".OnDestroy"); }
    void OnApplicationPause(bool p) override {
        _trace.push_back(_name + (p ? ".Pause" : ".Resume"));
    }
    void OnApplicationQuit() override { _trace.push_back(_name + ".Quit"); }

private:
    std::vector<std::string>& _trace;
    std::string _name;
};

// Routines at each stage of the frame, recorded with the frame number.
class FrameOrder : public Component {
public:
    explicit FrameOrder(std::vector<std::string>& trace) : _trace(trace) {}
    void Start() override {
        // Both routines run up to their first co_await here and add no entry yet. They loop
        // without end, so they last as long as their component does.
        StartRoutine(Next());
        StartRoutine(End());
    }
    void Update() override { _trace.push_back("Update"); }
    void LateUpdate() override { _trace.push_back("LateUpdate"); }

private:
    Routine Next() {
        for (;;) {
            co_await NextFrame{};
            _trace.push_back("NextFrame");
        }
    }
    Routine End() {
        for (;;) {
            co_await EndOfFrame{};
            _trace.push_back("EndOfFrame");
        }
    }
    std::vector<std::string>& _trace;
};

// Adds a Tracer in the middle of its first Update, to show when a component born during a frame
// gets its own callbacks. The flag keeps later frames from adding another.
class Spawner : public Component {
public:
    explicit Spawner(std::vector<std::string>& trace) : _trace(trace) {}
    void Update() override {
        if (!_done) {
            _done = true;
            Object()->AddComponent<Tracer>(_trace, "late");
        }
    }

private:
    std::vector<std::string>& _trace;
    bool _done = false;
};

}  // namespace

TEST(Objects, LifecycleOrderAcrossFrames) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    auto* obj = eng.GetScene().CreateObject("a");
    obj->AddComponent<Tracer>(trace, "a");
    EXPECT_EQ(trace, (std::vector<std::string>{"a.Awake"}));
    eng.Step(2);
    // Awake came from AddComponent itself. Start comes once, ahead of the first Update, and the
    // second frame repeats just Update and LateUpdate.
    EXPECT_EQ(trace, (std::vector<std::string>{"a.Awake", "a.Start", "a.Update", "a.LateUpdate",
                                               "a.Update", "a.LateUpdate"}));
}

TEST(Objects, FrameStepsRunInOrder) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    eng.GetScene().CreateObject("o")->AddComponent<FrameOrder>(trace);
    eng.Step(1);  // Start registers the routines; nothing resumes in the same frame's step 3
    EXPECT_EQ(trace, (std::vector<std::string>{"Update", "LateUpdate", "EndOfFrame"}));
    trace.clear();
    eng.Step(1);
    // From the second frame on, a NextFrame wait ends between Update and LateUpdate, and an
    // EndOfFrame wait ends after LateUpdate.
    EXPECT_EQ(trace, (std::vector<std::string>{"Update", "NextFrame", "LateUpdate", "EndOfFrame"}));
}

TEST(Objects, ComponentAddedDuringUpdateStartsNextFrame) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    eng.GetScene().CreateObject("o")->AddComponent<Spawner>(trace);
    eng.Step(1);
    // Awake runs inside AddComponent, but the rest waits for the next frame, even LateUpdate,
    // which was still to come in this one.
    EXPECT_EQ(trace, (std::vector<std::string>{"late.Awake"}));
    eng.Step(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"late.Awake", "late.Start", "late.Update",
                                               "late.LateUpdate"}));
}

TEST(Objects, ActiveFlagsInHierarchy) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    auto* parent = eng.GetScene().CreateObject("parent");
    auto* child = eng.GetScene().CreateObject("child", parent);
    child->AddComponent<Tracer>(trace, "c");
    parent->SetActive(false);
    // Switching the parent off leaves the child's own flag set. ActiveInHierarchy also takes the
    // parents into account and turns false.
    EXPECT_TRUE(child->ActiveSelf());
    EXPECT_FALSE(child->ActiveInHierarchy());
    eng.Step(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"c.Awake"}));  // no Start while inactive
    // Start was put off, not lost: it runs in the first frame in which the object is active again,
    // just before Update.
    parent->SetActive(true);
    eng.Step(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"c.Awake", "c.Start", "c.Update", "c.LateUpdate"}));
    EXPECT_EQ(parent->GetComponentInChildren<Tracer>(), child->GetComponent<Tracer>());
    // The search through children passes over inactive objects unless it is called with true.
    child->SetActive(false);
    EXPECT_EQ(parent->GetComponentInChildren<Tracer>(), nullptr);
    EXPECT_NE(parent->GetComponentInChildren<Tracer>(true), nullptr);
}

TEST(Objects, DestroyNullsRefsAtOnceAndFreesAtFrameEnd) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    auto* parent = eng.GetScene().CreateObject("parent");
    auto* child = eng.GetScene().CreateObject("child", parent);
    Tracer* t = child->AddComponent<Tracer>(trace, "c");
    Ref<GameObject> childRef(child);
    Ref<Tracer> tracerRef(t);
    // A reference to the base type made from one to the derived type has to follow the same
    // component and go null together with it.
    Ref<Component> baseRef = tracerRef;
    eng.Step(1);
    EXPECT_EQ(eng.GetScene().ObjectCount(), 2u);

    // Destroying the parent takes the child and its component along. The references go null,
    // OnDestroy runs and the object count drops before Destroy returns, while ComponentCount is
    // checked only after one more frame, when the component has been freed.
    Destroy(parent);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(tracerRef);
    EXPECT_FALSE(baseRef);
    EXPECT_EQ(tracerRef.Get(), nullptr);
    EXPECT_EQ(trace.back(), "c.OnDestroy");
    EXPECT_EQ(eng.GetScene().ObjectCount(), 0u);
    trace.clear();
    eng.Step(1);
    EXPECT_TRUE(trace.empty());  // no Update after destruction
    EXPECT_EQ(eng.GetScene().ComponentCount(), 0u);
}

TEST(Objects, DestroyedDuringUpdateSkipsLaterUpdates) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    auto* a = eng.GetScene().CreateObject("a");
    auto* b = eng.GetScene().CreateObject("b");
    a->AddComponent<Tracer>(trace, "a");
    b->AddComponent<Tracer>(trace, "b");

    // Destroys its victim in Update. The test steps a single frame, so that happens once.
    class Killer : public Component {
    public:
        GameObject* Victim = nullptr;
        void Update() override { Destroy(Victim); }
    };
    auto* k = eng.GetScene().CreateObject("k");
    // Created after b, so it updates after it; b's LateUpdate must not run.
    k->AddComponent<Killer>()->Victim = b;
    eng.Step(1);
    // Both Starts come before the first Update. b.OnDestroy directly follows b.Update and precedes
    // a.LateUpdate, so it is called from within Destroy and not held back until the end of the
    // frame.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"a.Awake", "b.Awake", "a.Start", "b.Start", "a.Update",
                                        "b.Update", "b.OnDestroy", "a.LateUpdate"}));
}

TEST(Objects, PauseAndQuitReachComponents) {
    std::vector<std::string> trace;
    HeadlessEngine eng;
    eng.GetScene().CreateObject("a")->AddComponent<Tracer>(trace, "a");
    eng.Platform().SendPause(true);
    eng.Step(1);
    eng.Platform().SendPause(false);
    eng.Platform().SendQuit();
    eng.Step(1);
    // Pause and Resume are checked for presence only, not for their place among the frame's other
    // entries. Quit has to appear exactly once, even after the further Quit call below.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "a.Pause"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "a.Resume"), trace.end());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "a.Quit"), 1);
    EXPECT_TRUE(eng.GetEngine().QuitRequested());
    EXPECT_TRUE(eng.Platform().QuitRequested);
    eng.GetEngine().Quit();  // once only
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "a.Quit"), 1);
}

TEST(Transform, WorldPoseThroughParents) {
    HeadlessEngine eng;
    auto* parent = eng.GetScene().CreateObject("parent");
    auto* child = eng.GetScene().CreateObject("child", parent);
    parent->GetTransform().SetLocalPosition(Vec3(10, 0, 0));
    parent->GetTransform().SetLocalRotation(RotationY(90.0f));
    parent->GetTransform().SetLocalScale(Vec3(2.0f));
    // The parent's pose applies scale first, then rotation, then position: (0, 0, 1) becomes (0,
    // 0, 2), then (2, 0, 0), then (12, 0, 0).
    child->GetTransform().SetLocalPosition(Vec3(0, 0, 1));
    const Vec3 p = child->GetTransform().Position();
    EXPECT_NEAR(p.x, 12.0f, 1e-5f);  // +Z turned 90 degrees about Y is +X, scaled by 2
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);

    // A world position given to a child has to be converted into the space of its moved, turned
    // and scaled parent, so that reading it back returns the same height.
    child->GetTransform().SetPosition(Vec3(10, 5, 0));
    EXPECT_NEAR(child->GetTransform().Position().y, 5.0f, 1e-5f);

    // Reparenting with worldPositionStays keeps the world position.
    child->SetParent(nullptr, true);
    // With no parent, local and world position are the same, so the local height must now be the 5
    // set above.
    EXPECT_NEAR(child->GetTransform().LocalPosition().y, 5.0f, 1e-5f);
}

TEST(Transform, LookAtPointsForwardAtTarget) {
    HeadlessEngine eng;
    auto* o = eng.GetScene().CreateObject("o");
    o->GetTransform().SetPosition(Vec3(0, 10, -10));
    o->GetTransform().LookAt(Vec3(0, 0, 0));
    // The target lies 10 below and 10 ahead, so the unit direction is (0, -0.7071, 0.7071). The
    // check on Up rules out a pose that faces the target upside down.
    const Vec3 f = o->GetTransform().Forward();
    EXPECT_NEAR(f.y, -0.70710677f, 1e-5f);
    EXPECT_NEAR(f.z, 0.70710677f, 1e-5f);
    EXPECT_GT(o->GetTransform().Up().y, 0.0f);
}

TEST(Time, ClockAndSmoothing) {
    HeadlessEngine eng(0.02f);
    eng.Step(1);
    EXPECT_EQ(Time::frameCount(), 1u);
    EXPECT_FLOAT_EQ(Time::deltaTime(), 0.02f);
    // The first frame runs at time 0, so after 51 frames there have been 50 advances of 0.02,
    // which makes 1.0.
    eng.Step(50);
    EXPECT_NEAR(Time::time(), 1.0f, 1e-4f);
    EXPECT_NEAR(Time::smoothDeltaTime(), 0.02f, 1e-6f);
    eng.FrameTime = 0.04f;
    eng.Step(1);
    // Smoothed: between the old and the new frame time.
    EXPECT_GT(Time::smoothDeltaTime(), 0.02f);
    EXPECT_LT(Time::smoothDeltaTime(), 0.04f);
    eng.FrameTime = 5.0f;  // capped
    eng.Step(1);
    EXPECT_FLOAT_EQ(Time::deltaTime(), TimeState::MaximumDeltaTime);
}

TEST(Input, ScriptedInputReachesGameCode) {
    HeadlessEngine eng;
    eng.Platform().Horizontal = 0.5f;
    eng.Platform().Fire1 = true;
    eng.Platform().Pointer = Vec2(10, 20);
    // The back key is a single press that lasts one frame, while Fire1 stays down until the test
    // clears it.
    eng.Platform().PressBack();
    eng.Step(1);
    EXPECT_FLOAT_EQ(Input::GetAxis("Horizontal"), 0.5f);
    EXPECT_TRUE(Input::GetButton("Fire1"));
    EXPECT_TRUE(Input::GetButtonDown("Fire1"));
    EXPECT_TRUE(Input::BackKeyDown());
    EXPECT_EQ(Input::MousePosition(), Vec2(10, 20));
    // Fire1 is still held, but GetButtonDown is true only in the frame where the button goes down.
    // GetButtonUp is its counterpart for the frame of release.
    eng.Step(1);
    EXPECT_TRUE(Input::GetButton("Fire1"));
    EXPECT_FALSE(Input::GetButtonDown("Fire1"));
    EXPECT_FALSE(Input::BackKeyDown());
    eng.Platform().Fire1 = false;
    eng.Step(1);
    EXPECT_TRUE(Input::GetButtonUp("Fire1"));
}

TEST(Engine, ServicesByInterface) {
    struct IThing {
        virtual ~IThing() = default;
        virtual int Value() const = 0;
    };
    struct Thing : IThing {
        int Value() const override { return 7; }
    };
    HeadlessEngine eng;
    EXPECT_EQ(eng.GetEngine().GetService<IThing>(), nullptr);
    // The explicit template argument files Thing under its interface, which is the type that the
    // lookup asks for. Before this call the lookup returns null.
    eng.GetEngine().SetService<IThing>(std::make_shared<Thing>());
    ASSERT_NE(eng.GetEngine().GetService<IThing>(), nullptr);
    EXPECT_EQ(eng.GetEngine().GetService<IThing>()->Value(), 7);
}
