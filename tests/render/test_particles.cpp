/*
 * Drives particle systems in fixed 0.02 s steps on the headless engine and checks how many
 * particles are alive at known times. Equal minimum and maximum lifetimes take the randomness out,
 * so counts follow from bursts, rates and elapsed time. Play, Stop, Restart and SetTime are called
 * between steps, and emission shows up once the engine steps again.
 */
#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/render/ParticleSystem.h"

using namespace engine;

namespace {

// Plain pointers to components created through the scene; use them only while its engine lives.
struct Effect {
    ParticleSystem* Parent;
    ParticleSystem* Child;
};

// The parent emits 20 at time 0 and the child 5 at 0.1 s. With lifetimes of 0.3 s the last
// particles die at about 0.4 s, before either duration of 0.5 s ends.
Effect MakeEffect(Scene& scene) {
    GameObject* root = scene.CreateObject("fx");
    auto* parent = root->AddComponent<ParticleSystem>();
    parent->Duration = 0.5f;
    parent->Bursts = {{0.0f, 20}};
    parent->StartLifetimeMin = parent->StartLifetimeMax = 0.3f;
    auto* child = scene.CreateObject("child", root)->AddComponent<ParticleSystem>();
    child->Duration = 0.5f;
    child->Bursts = {{0.1f, 5}};
    child->StartLifetimeMin = child->StartLifetimeMax = 0.3f;
    return {parent, child};
}

TEST(ParticleSystem, RestartPlaysTheEffectWithItsChildrenFromTimeZero) {
    HeadlessEngine eng{0.02f};
    Effect fx = MakeEffect(eng.GetScene());
    eng.Step(3);
    EXPECT_EQ(fx.Parent->ParticleCount(), 0);  // not playing on its own

    fx.Parent->Restart();
    eng.Step(1);
    EXPECT_EQ(fx.Parent->ParticleCount(), 20);
    EXPECT_EQ(fx.Child->ParticleCount(), 0);  // its burst is at 0.1 s
    // Brings the effect to about 0.12 s, just past the child's burst.
    eng.StepSeconds(0.1f);
    EXPECT_EQ(fx.Child->ParticleCount(), 5);
    // Lifetime 0.3 s: the first burst is gone, the effect has ended.
    eng.StepSeconds(0.7f);
    EXPECT_EQ(fx.Parent->ParticleCount(), 0);
    EXPECT_FALSE(fx.Parent->IsAlive());

    // Again, from the start, in the middle of a replay too.
    fx.Parent->Restart();
    eng.Step(1);
    fx.Parent->Restart();
    eng.Step(1);
    // Still 20 and not 40: restarting one step in dropped the first burst's particles.
    EXPECT_EQ(fx.Parent->ParticleCount(), 20);
    EXPECT_TRUE(fx.Parent->IsAlive());
}

TEST(ParticleSystem, StopEndsEmissionAndLetsParticlesFadeUnlessCleared) {
    HeadlessEngine eng{0.02f};
    auto* trail = eng.GetScene().CreateObject("trail")->AddComponent<ParticleSystem>();
    trail->Looping = true;
    trail->RateOverTime = 100.0f;
    trail->StartLifetimeMin = trail->StartLifetimeMax = 0.5f;
    trail->Play();
    eng.StepSeconds(0.2f);
    const int alive = trail->ParticleCount();
    // 100 per second for 0.2 s makes 20, and none has reached its 0.5 s lifetime yet. The slack
    // covers emission falling on step boundaries.
    EXPECT_NEAR(alive, 20, 2);
    trail->Stop();
    eng.Step(1);
    EXPECT_FALSE(trail->IsPlaying());
    EXPECT_LE(trail->ParticleCount(), alive);
    EXPECT_GT(trail->ParticleCount(), 0);
    eng.StepSeconds(0.6f);
    EXPECT_EQ(trail->ParticleCount(), 0);

    trail->Play();
    eng.StepSeconds(0.2f);
    trail->Stop(true, true);
    // With both flags set the particles go at once, with no step in between.
    EXPECT_EQ(trail->ParticleCount(), 0);
}

TEST(ParticleSystem, AMovingEmitterLeavesATrailByDistance) {
    HeadlessEngine eng{0.02f};
    GameObject* o = eng.GetScene().CreateObject("shot");
    auto* trail = o->AddComponent<ParticleSystem>();
    trail->Looping = true;
    trail->RateOverDistance = 10.0f;
    // Zero speed keeps each particle where it was emitted, and the 5 s lifetime outlasts the run,
    // so the count equals the number emitted.
    trail->StartSpeedMin = trail->StartSpeedMax = 0.0f;
    trail->StartLifetimeMin = trail->StartLifetimeMax = 5.0f;
    trail->Play();
    eng.Step(5);
    EXPECT_EQ(trail->ParticleCount(), 0);  // standing still
    for (int i = 1; i <= 10; ++i) {
        o->GetTransform().SetPosition(Vec3(0.1f * i, 0, 0));  // 1 unit in all
        eng.Step(1);
    }
    // Ten particles per unit over 1 unit, roughly one for each 0.1 move.
    EXPECT_NEAR(trail->ParticleCount(), 10, 1);
    // The particles stay where they were emitted (world space), behind the emitter.
    for (const Particle& p : trail->Particles()) {
        EXPECT_LE(p.Position.x, 1.0f + 1e-4f);
    }
}

TEST(ParticleSystem, SetTimeSkipsWhatLiesBefore) {
    HeadlessEngine eng{0.02f};
    Effect fx = MakeEffect(eng.GetScene());
    fx.Parent->Play();
    // The jump reaches the child as well: its burst at 0.1 s is skipped, not caught up.
    fx.Parent->SetTime(0.2f);  // past both bursts
    eng.Step(5);
    EXPECT_EQ(fx.Parent->ParticleCount(), 0);
    EXPECT_EQ(fx.Child->ParticleCount(), 0);
    // Rewinding makes the burst at time 0 due again, without another Play.
    fx.Parent->SetTime(0.0f);
    eng.Step(1);
    EXPECT_EQ(fx.Parent->ParticleCount(), 20);
}

}  // namespace
