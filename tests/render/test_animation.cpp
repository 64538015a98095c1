#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenes/Demo.h"
#include "engine/backend/headless/HeadlessPlatform.h"

using namespace engine;

namespace {

// One fighter of the demo model on the headless engine at 100 frames per second.
struct FighterFixture : ::testing::Test {
    // With frames of 10 ms an event is noticed at most one frame late, which is why the tests
    // allow 0.011 s.
    HeadlessEngine eng{0.01f};
    throng::demo::FighterModel model = throng::demo::MakeFighterModel();
    throng::demo::Fighter f;
    // The time within the state at which each attack event arrived. It runs on across loops and
    // does not restart with the clip.
    std::vector<float> eventTimes;

    void SetUp() override {
        f = throng::demo::SpawnFighter(eng.GetScene(), model, "f", Vec3(0.0f), 0.0f, true);
        f.Animator->OnAnimationEvent.Subscribe([this](const std::string& name) {
            if (name == "AttackEvent") {
                eventTimes.push_back(f.Animator->StateTime());
            }
        });
    }
    // Returns a copy, so a pose kept by a test does not change when later frames move the bones.
    std::vector<Mat4> Skin() const { return f.Renderer->Bones(); }
};

// Compares the matrices column by column, with eps as the largest allowed difference per column.
// Lists of different length are never the same pose.
bool SamePose(const std::vector<Mat4>& a, const std::vector<Mat4>& b, float eps = 1e-5f) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            if (glm::length(a[i][c] - b[i][c]) > eps) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(FighterFixture, ParametersPickTheState) {
    struct Case {
        bool Alive, Attack, Walk;
        const char* State;
    };
    // The order of rank is death, attack, walk, idle: a dead fighter stays in Death whatever else
    // is set, and an attack wins over walking. The cases run on one animator, so each also tests
    // leaving the state before it.
    const Case cases[] = {
        {true, false, false, "Idle"},  {true, false, true, "Walk"},  {true, true, true, "Attack"},
        {true, true, false, "Attack"}, {false, true, true, "Death"}, {false, false, false, "Death"},
    };
    for (const Case& c : cases) {
        f.Animator->SetBool("Alive", c.Alive);
        f.Animator->SetBool("Attack", c.Attack);
        f.Animator->SetBool("Walk", c.Walk);
        eng.Step(2);
        EXPECT_EQ(f.Animator->CurrentStateName(), c.State) << c.Alive << c.Attack << c.Walk;
    }
    f.Animator->SetBool("NoSuchParameter", true);  // ignored
    EXPECT_FALSE(f.Animator->GetBool("NoSuchParameter"));
}

TEST_F(FighterFixture, WalkingMovesTheBonesAndCrossFades) {
    eng.Step(5);
    const auto idle = Skin();
    f.Animator->SetBool("Walk", true);
    eng.Step(1);
    // The new state is already the current one on the first frame, while the pose is still being
    // blended from the old one.
    EXPECT_EQ(f.Animator->CurrentStateName(), "Walk");
    EXPECT_TRUE(f.Animator->InTransition());
    eng.Step(30);
    EXPECT_FALSE(f.Animator->InTransition());
    // Taken after the cross-fade has ended, so a difference 0.2 s later can only come from the
    // walk clip itself and not from the blend.
    const auto a = Skin();
    eng.Step(20);
    EXPECT_FALSE(SamePose(a, Skin()));
    EXPECT_FALSE(SamePose(idle, Skin()));
}

TEST_F(FighterFixture, AttackLoopsAndRaisesItsEventOncePerLoopAtTheHitMoment) {
    f.Animator->SetBool("Attack", true);
    // The second hit is 0.55 + 0.9 = 1.45 s; the third would come at 2.35 s, after the end of the
    // run.
    eng.StepSeconds(2.0f);  // loops of 0.9 s: hits at 0.55 and 1.45
    ASSERT_EQ(eventTimes.size(), 2u);
    EXPECT_NEAR(eventTimes[0], 0.55f, 0.011f);
    EXPECT_NEAR(eventTimes[1], 1.45f, 0.011f);
    EXPECT_EQ(f.Animator->CurrentStateName(), "Attack");
}

TEST_F(FighterFixture, ClearingAttackBeforeTheHitRaisesNothing) {
    f.Animator->SetBool("Attack", true);
    eng.StepSeconds(0.4f);
    f.Animator->SetBool("Attack", false);
    // Long enough to pass 0.55 s if the attack kept playing in the background, so an event from a
    // state already left would be noticed.
    eng.StepSeconds(1.0f);
    EXPECT_TRUE(eventTimes.empty());
    EXPECT_EQ(f.Animator->CurrentStateName(), "Idle");
}

TEST_F(FighterFixture, DeathHoldsItsLastPoseAndLifeReturnsToIdle) {
    f.Animator->SetBool("Attack", true);
    eng.StepSeconds(0.3f);
    // Attack stays set until the fighter is revived. The 2.5 s spent dead exceed the 0.55 s to the
    // hit, so the empty event list shows that death suppresses the strike.
    f.Animator->SetBool("Alive", false);
    eng.StepSeconds(1.5f);
    const auto lying = Skin();
    eng.StepSeconds(1.0f);
    EXPECT_EQ(f.Animator->CurrentStateName(), "Death");
    EXPECT_TRUE(SamePose(lying, Skin()));
    EXPECT_TRUE(eventTimes.empty());  // the dead do not strike
    // Lying down: the head bone sits far lower than when standing.
    const Vec3 headLying = Vec3(lying[3] * Vec4(0, 1.74f, 0, 1));
    EXPECT_LT(headLying.y, 0.6f);
    // A pooled model handed out again: alive, it stands up.
    f.Animator->SetBool("Alive", true);
    f.Animator->SetBool("Attack", false);
    eng.StepSeconds(1.0f);
    EXPECT_EQ(f.Animator->CurrentStateName(), "Idle");
    const Vec3 headStanding = Vec3(Skin()[3] * Vec4(0, 1.74f, 0, 1));
    EXPECT_GT(headStanding.y, 1.6f);
}

TEST(AnimationClip, SamplesBetweenKeysAndHoldsOrWrapsAtTheEnds) {
    Skeleton sk;
    sk.AddBone("a", -1, Vec3(0.0f));
    AnimationClip loop("loop", 1.0f, true);
    loop.AddPositionKey(0, 0.0f, Vec3(0, 0, 0));
    loop.AddPositionKey(0, 1.0f, Vec3(2, 0, 0));
    AnimationClip once("once", 1.0f, false);
    once.AddPositionKey(0, 0.0f, Vec3(0, 0, 0));
    once.AddPositionKey(0, 1.0f, Vec3(2, 0, 0));
    Pose p;
    p.SetRest(sk);
    loop.Sample(0.25f, p);
    EXPECT_NEAR(p.Positions[0].x, 0.5f, 1e-6f);
    // Time 1.25 is past the 1 s clip: the looping one wraps to 0.25 and gives 0.25 * 2 = 0.5, the
    // other holds its last key at 2.
    loop.Sample(1.25f, p);
    EXPECT_NEAR(p.Positions[0].x, 0.5f, 1e-6f);
    once.Sample(1.25f, p);
    EXPECT_NEAR(p.Positions[0].x, 2.0f, 1e-6f);
}

TEST(Animator, EventsOfAClipAtTimeZeroAndEveryLoopAreRaised) {
    HeadlessEngine eng{0.05f};
    auto sk = std::make_shared<Skeleton>();
    sk->AddBone("a", -1, Vec3(0.0f));
    auto clip = std::make_shared<AnimationClip>("c", 0.5f, true);
    clip->AddEvent(0.0f, "start");
    clip->AddEvent(0.25f, "mid");
    auto ctrl = std::make_shared<AnimatorController>();
    ctrl->AddState("only", clip);
    auto* animator = eng.GetScene().CreateObject("o")->AddComponent<Animator>(sk, ctrl);
    std::vector<std::string> seen;
    // Subscribed before the first frame; the event at time 0 would otherwise be missed.
    animator->OnAnimationEvent.Subscribe([&](const std::string& n) { seen.push_back(n); });
    // Stopping at 0.9 s keeps clear of the loop start at 1.0 s, where rounding could decide
    // whether a fifth event is raised.
    eng.Step(18);  // 0.9 s of play: passes 0, 0.25, 0.5 and 0.75
    const std::vector<std::string> want = {"start", "mid", "start", "mid"};
    EXPECT_EQ(seen, want);
}

}  // namespace
