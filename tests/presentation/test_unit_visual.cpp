// Unit visuals, the animation proxy and projectiles on the headless backend.

#include <gtest/gtest.h>

#include <map>

#include "VisualTestKit.h"
#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/core/Time.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TestAnimation.h"

using namespace engine;

namespace {

// What the game controller offers the visuals, kept by hand.
class TestHost : public UnitVisualHost {
public:
    // Plain pointers, filled by Take. An entry stays after its visual goes back to the pool, so a
    // lookup can still return a pooled visual.
    std::map<std::uint32_t, UnitVisual*> Visuals;
    // Null until a test that needs projectiles creates the pool.
    Ref<ObjectPool> Missles;
    // An id without an entry gives null, which the visuals must accept as having no target.
    UnitVisual* GetUnit(std::uint32_t id) const override {
        auto it = Visuals.find(id);
        return it == Visuals.end() ? nullptr : it->second;
    }
    ObjectPool* GetMisslePool() const override { return Missles.Get(); }
};

// The content is irrelevant to the tests: they count plays and compare clip pointers.
AudioClipPtr Clip(const std::string& name) {
    const float samples[4] = {0.0f, 0.5f, -0.5f, 0.0f};
    return AudioClip::FromFloat(name, samples, 1, 8000);
}

// Builds one simulation record for ProcessData. A target of 0 means none, and fields not set here,
// such as Rotation, keep their defaults unless the test changes them.
sim::UnitData Record(std::uint32_t id, Vec2 pos, float health, bool attack = false,
                     std::uint32_t target = 0) {
    sim::UnitData d;
    d.UnitId = id;
    d.MeshId = 1;
    d.PlayerOwned = true;
    d.Position = pos;
    d.Health = health;
    d.AttackAnimation = attack;
    d.TargetId = target;
    return d;
}

// Tests feed visuals by hand: ProcessData takes over a record, UnitUpdate advances the shown
// position by a given time, and AttackEvent stands for the hit moment of the animation. Only tests
// that step the engine let the animator and the projectiles run by themselves.
class VisualTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new in-memory store for each test keeps saved preferences from passing from one test
        // to another.
        store = std::make_shared<MemoryPreferenceStore>();
        Preferences::SetStore(store);
        SoundEffects::SetOn(true);
        audio = HeadlessAudio::Install(eng.GetEngine());
        host = eng.GetScene().CreateObject("Game")->AddComponent<TestHost>();
        kit = testkit::MakeModelKit();
    }
    // The sound switch is global, so a test that turns it off must not leave it off for whatever
    // runs next.
    void TearDown() override { SoundEffects::SetOn(true); }

    // The pool starts with no instances, so the first PoolInstantiate creates one. Its object is
    // hung below the host's object, which places the visuals under the TestHost that answers their
    // lookups.
    ObjectPool* MakePool(AttackAnimationType type = AttackAnimationType::Mele) {
        ObjectPool* p =
            ObjectPool::MakePool(eng.GetScene(), testkit::MakeUnitPrefab(kit, "Unit", type), 0);
        p->Object()->SetParent(host->Object());
        return p;
    }
    // Registers the visual under the id so that other visuals can target it. The visual itself
    // learns its id only from the records a test passes in, so both should use the same number.
    UnitVisual* Take(ObjectPool* pool, std::uint32_t id) {
        UnitVisual* v = pool->PoolInstantiate()->GetComponent<UnitVisual>();
        host->Visuals[id] = v;
        return v;
    }

    // Frames of 20 ms, unless a test changes FrameTime.
    HeadlessEngine eng{0.02f};
    std::shared_ptr<MemoryPreferenceStore> store;
    std::shared_ptr<HeadlessAudio> audio;
    TestHost* host = nullptr;
    testkit::ModelKit kit;
};

}  // namespace

TEST_F(VisualTest, FirstRecordJumpsShortMovesGlide) {
    UnitVisual* v = Take(MakePool(), 1);
    // A visual starts at the origin, so this first record is 10 away and too far to glide.
    v->ProcessData(Record(1, Vec2(10, 0), 1.0f));
    EXPECT_EQ(v->CurrentPosition(), Vec2(10, 0));  // squared distance 100 > 6: jump
    v->ProcessData(Record(1, Vec2(12, 0), 1.0f));
    EXPECT_EQ(v->CurrentPosition(), Vec2(10, 0));  // squared distance 4: glide
    EXPECT_EQ(v->TargetPosition(), Vec2(12, 0));
    // The glide covers three times the elapsed seconds as a share of the remaining way: 10 + 0.3 *
    // (12 - 10) = 10.6.
    v->UnitUpdate(0.1f);  // factor 0.3
    EXPECT_NEAR(v->CurrentPosition().x, 10.6f, 1e-5f);
    // Placed on the ground.
    const Vec3 p = v->GetTransform().Position();
    EXPECT_NEAR(p.y, TerrainManager::GetHeight(v->CurrentPosition()), 1e-4f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
}

TEST_F(VisualTest, PoolStartPutsTheVisualAtTheOrigin) {
    ObjectPool* pool = MakePool();
    UnitVisual* v = Take(pool, 1);
    // The squared distance from the origin is 2, which is below the jump limit, so the visual
    // glides and the update is what moves it away from the origin before it is pooled.
    v->ProcessData(Record(1, Vec2(1, 1), 1.0f));
    v->UnitUpdate(0.5f);
    v->PoolDestroy();
    // The pool must hand back the same object, or the checks below would look at a fresh visual
    // and prove nothing about resetting a used one.
    ASSERT_EQ(pool->PoolInstantiate()->GetComponent<UnitVisual>(), v);
    EXPECT_EQ(v->CurrentPosition(), Vec2(0, 0));
    EXPECT_EQ(v->TargetPosition(), Vec2(0, 0));
    EXPECT_EQ(v->GetTransform().Position(), Vec3(0, 0, 0));
}

TEST_F(VisualTest, LongFrameLandsOnPositionAndHeadingTiltedWithTheGround) {
    UnitVisual* v = Take(MakePool(), 1);
    v->ProcessData(Record(1, Vec2(3, 4), 1.0f));
    // One step in x and y is a squared distance of 2, so this record glides, whereas the first
    // one, at 25, jumped.
    sim::UnitData d = Record(1, Vec2(4, 5), 1.0f);
    d.Rotation = 1.2f;
    v->ProcessData(d);
    v->UnitUpdate(1.0f / 3.0f);  // factor 1
    EXPECT_EQ(v->CurrentPosition(), Vec2(4, 5));
    // The heading is applied first, about the vertical axis, and the result is then tilted so that
    // up follows the ground normal. The record holds radians while RotationY takes degrees.
    const Quat wanted = UpAlong(TerrainManager::GetNormal(Vec2(4, 5))) * RotationY(1.2f * Rad2Deg);
    const Quat got = v->GetTransform().Rotation();
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // with 1.
    EXPECT_NEAR(std::abs(glm::dot(got, wanted)), 1.0f, 1e-5f);
    EXPECT_GT(std::abs(glm::dot(got, RotationY(1.2f * Rad2Deg))), 0.0f);
}

TEST_F(VisualTest, DeathPlaysOneClipAndFlashes) {
    UnitVisual* v = Take(MakePool(), 1);
    v->DieSounds = {Clip("die1"), Clip("die2")};
    v->ProcessData(Record(1, Vec2(0, 0), 1.0f));
    // A drop in health sets the flash to its full 1, however small the loss; UnitUpdate then lets
    // it fade, and the shader receives the faded value.
    v->ProcessData(Record(1, Vec2(0, 0), 0.5f));
    EXPECT_EQ(v->DamageReceived(), 1.0f);
    v->UnitUpdate(0.1f);
    EXPECT_NEAR(v->DamageReceived(), 0.9f, 1e-6f);  // fades by dt
    EXPECT_NEAR(v->GetMaterial()->GetFloat("_DamageReceived"), 0.9f, 1e-6f);
    EXPECT_TRUE(audio->Plays().empty());

    // A health of exactly 0 already counts as dead. The flash had faded to 0.9 and is set back to
    // 1 by this hit.
    v->ProcessData(Record(1, Vec2(0, 0), 0.0f));
    EXPECT_FALSE(v->Alive());
    EXPECT_FALSE(v->GetAnimator()->GetBool("Alive"));
    EXPECT_EQ(v->DamageReceived(), 1.0f);
    ASSERT_EQ(audio->Plays().size(), 1u);
    EXPECT_TRUE(audio->Plays()[0].Positional);
    // Either clip may be picked, so the test accepts both and only insists on a single play.
    EXPECT_TRUE(audio->Plays()[0].Clip == v->DieSounds[0] ||
                audio->Plays()[0].Clip == v->DieSounds[1]);

    // The sound belongs to the change from alive to dead. Records for a corpse keep arriving, and
    // playing on each of them would repeat the clip.
    v->ProcessData(Record(1, Vec2(0, 0), 0.0f));  // a corpse: nothing more
    EXPECT_EQ(audio->Plays().size(), 1u);
}

TEST_F(VisualTest, SoundOffSilencesDeathAndAttackButNotTheRest) {
    SoundEffects::SetOn(false);
    ObjectPool* pool = MakePool(AttackAnimationType::Mass);
    UnitVisual* v = Take(pool, 1);
    v->DieSounds = {Clip("die")};
    v->AttackSounds = {Clip("hit")};
    v->ProcessData(Record(1, Vec2(0, 0), 1.0f));
    // Called directly, without running the animation. The mass attack type is used because its hit
    // has a visible effect that must survive the muted sound.
    v->AttackEvent();
    EXPECT_TRUE(v->HitParticles->IsPlaying());
    v->ProcessData(Record(1, Vec2(0, 0), 0.0f));
    EXPECT_FALSE(v->GetAnimator()->GetBool("Alive"));
    EXPECT_TRUE(audio->Plays().empty());
}

TEST_F(VisualTest, AReusedVisualOnlyTakesTheFirstRecordOver) {
    ObjectPool* pool = MakePool();
    UnitVisual* v = Take(pool, 1);
    v->DieSounds = {Clip("die")};
    v->ProcessData(Record(1, Vec2(0, 0), 1.0f));  // alive, full health
    v->PoolDestroy();

    // Reused for a unit that died long ago, scrolling into view.
    ASSERT_EQ(pool->PoolInstantiate()->GetComponent<UnitVisual>(), v);
    // Compared with the health of 1 left from the previous unit, this record would look like a
    // death happening now. The first record after reuse must therefore set the state without a
    // flash or a sound.
    v->ProcessData(Record(7, Vec2(30, 30), 0.0f));
    EXPECT_FALSE(v->Alive());
    EXPECT_EQ(v->DamageReceived(), 0.0f);
    EXPECT_TRUE(audio->Plays().empty());
    // From the second record on, changes count again.
    v->PoolDestroy();
    // The result is not used: the pool holds just this one visual, so v is the object handed out
    // again.
    pool->PoolInstantiate();
    v->ProcessData(Record(8, Vec2(0, 0), 0.4f));
    EXPECT_EQ(v->DamageReceived(), 0.0f);
    // The first record's 0.4 has become the value to compare with, so the fall to 0.3 is a real
    // hit and flashes.
    v->ProcessData(Record(8, Vec2(0, 0), 0.3f));
    EXPECT_EQ(v->DamageReceived(), 1.0f);
    v->ProcessData(Record(8, Vec2(0, 0), 0.0f));
    // One play in the whole test: the death of unit 8. The corpse taken over earlier added none.
    EXPECT_EQ(audio->Plays().size(), 1u);
}

TEST_F(VisualTest, AnimatorSwitchesAndShaderInputs) {
    UnitVisual* v = Take(MakePool(), 1);
    Animator* a = v->GetAnimator();
    Material* m = v->GetMaterial();
    ASSERT_NE(m, nullptr);
    // Health, owner and flash are written into the material, so sharing the kit's material would
    // show one unit's values on all of them.
    EXPECT_NE(m, kit.Material.get());  // its own copy

    // Health above 1 and below 0 goes to the shader as it is, without clamping; the checks use
    // 1.05 and -0.2.
    sim::UnitData d = Record(1, Vec2(0, 0), 1.05f, true);
    d.PlayerOwned = false;
    v->ProcessData(d);
    EXPECT_TRUE(a->GetBool("Attack"));
    EXPECT_EQ(m->GetFloat("_PlayerOwned"), 0.0f);
    EXPECT_EQ(m->GetFloat("_Health"), 1.05f);

    d.Health = -0.2f;  // dead with its attack flag still set
    d.PlayerOwned = true;
    v->ProcessData(d);
    // Death overrides the record's attack flag, so a dead unit does not go on swinging.
    EXPECT_FALSE(a->GetBool("Attack"));
    EXPECT_EQ(m->GetFloat("_PlayerOwned"), 1.0f);
    EXPECT_EQ(m->GetFloat("_Health"), -0.2f);
}

TEST_F(VisualTest, WalkOnlyWhileAliveAndMoving) {
    UnitVisual* v = Take(MakePool(), 1);
    Animator* a = v->GetAnimator();
    v->ProcessData(Record(1, Vec2(0, 0), 1.0f));
    // Position and target are both the origin, so nothing moves and the walk switch stays off.
    v->UnitUpdate(0.02f);
    EXPECT_FALSE(a->GetBool("Walk"));  // standing
    v->ProcessData(Record(1, Vec2(1, 0), 1.0f));
    // The measure is the squared distance moved divided by the frame time, not a plain speed, so
    // the limit of 0.02 has to be read in those terms.
    v->UnitUpdate(0.02f);  // moves 0.06: 0.0036 / 0.02 = 0.18 > 0.02
    EXPECT_TRUE(a->GetBool("Walk"));
    // About 1.94 away, a squared distance near 3.8, so the body keeps gliding instead of jumping.
    // That makes health the only reason for the walk switch to go off.
    v->ProcessData(Record(1, Vec2(2, 0), 0.0f));
    v->UnitUpdate(0.02f);
    EXPECT_FALSE(a->GetBool("Walk"));  // dead, even while still sliding
}

TEST_F(VisualTest, TargetIsTheVisualShownForTheTargetId) {
    ObjectPool* pool = MakePool();
    UnitVisual* a = Take(pool, 1);
    UnitVisual* b = Take(pool, 2);
    // The target is looked up through the host while the record is processed, so unit 2 has to be
    // registered before this call.
    a->ProcessData(Record(1, Vec2(0, 0), 1.0f, true, 2));
    EXPECT_EQ(a->Target(), b);
    a->ProcessData(Record(1, Vec2(0, 0), 1.0f, true, 9));  // no visual for 9
    EXPECT_EQ(a->Target(), nullptr);
    a->ProcessData(Record(1, Vec2(0, 0), 1.0f, true, 0));
    EXPECT_EQ(a->Target(), nullptr);
}

TEST_F(VisualTest, RangedHitLaunchesAProjectileFromTheMisslePoint) {
    host->Missles = ObjectPool::MakePool(eng.GetScene(), testkit::MakeMisslePrefab(), 0);
    ObjectPool* pool = MakePool(AttackAnimationType::Range);
    UnitVisual* archer = Take(pool, 1);
    UnitVisual* target = Take(pool, 2);
    target->ProcessData(Record(2, Vec2(6, 0), 1.0f));
    // ProcessData sets only the logical position; UnitUpdate moves the transform, from which the
    // projectile's aim point is taken. The archer needs the same for its muzzle.
    target->UnitUpdate(0.02f);
    archer->AttackSounds = {Clip("bow")};
    archer->ProcessData(Record(1, Vec2(0, 0), 1.0f, true, 2));
    archer->UnitUpdate(0.02f);
    archer->AttackEvent();
    EXPECT_EQ(audio->Plays().size(), 1u);
    // The pool started empty, so its single child must be the projectile just launched.
    ASSERT_EQ(host->Missles->Object()->Children().size(), 1u);
    GameObject* arrow = host->Missles->Object()->Children()[0];
    EXPECT_TRUE(arrow->ActiveSelf());
    const Vec3 muzzle = archer->MisslePoint->GetTransform().Position();
    EXPECT_NEAR(glm::distance(arrow->GetTransform().Position(), muzzle), 0.0f, 1e-5f);
    // Projectiles aim one unit above the target's transform position, not at its feet.
    EXPECT_NEAR(glm::distance(arrow->GetComponent<Missle>()->EndPoint(),
                              target->GetTransform().Position() + Vec3(0, 1, 0)),
                0.0f, 1e-5f);

    // A target that has already left the frame: the next projectile goes straight back.
    target->PoolDestroy();
    // The first arrow is still out, so the pool creates a second one. With no active target to fly
    // to, it is returned at once: inactive, the only reserved object and on top of the pool.
    archer->AttackEvent();
    ASSERT_EQ(host->Missles->Object()->Children().size(), 2u);
    GameObject* second = host->Missles->Object()->Children()[1];
    EXPECT_FALSE(second->ActiveSelf());
    EXPECT_EQ(host->Missles->ReservedCount(), 1u);
    EXPECT_EQ(host->Missles->Top(), second);
    EXPECT_TRUE(arrow->ActiveSelf());  // the first one is still in flight
}

TEST_F(VisualTest, AreaHitReplaysItsEffectAndMeleeDoesNothingMore) {
    UnitVisual* brute = Take(MakePool(AttackAnimationType::Mass), 1);
    brute->ProcessData(Record(1, Vec2(0, 0), 1.0f, true));
    ParticleSystem* ps = brute->HitParticles.Get();
    // Advancing time must not start the effect by itself; otherwise the check after AttackEvent
    // would pass without the hit having done anything.
    ps->Simulate(0.5f);
    EXPECT_FALSE(ps->IsPlaying());  // a one-shot effect never started
    brute->AttackEvent();
    EXPECT_TRUE(ps->IsPlaying());
    // The effect begins again from time 0, so each hit shows it in full.
    EXPECT_EQ(ps->Time(), 0.0f);

    // The projectile pool exists and the target id 1 belongs to a registered visual, so the attack
    // type alone keeps the melee unit from launching anything.
    host->Missles = ObjectPool::MakePool(eng.GetScene(), testkit::MakeMisslePrefab(), 0);
    UnitVisual* sword = Take(MakePool(AttackAnimationType::Mele), 2);
    sword->ProcessData(Record(2, Vec2(1, 0), 1.0f, true, 1));
    sword->AttackEvent();
    EXPECT_TRUE(host->Missles->Object()->Children().empty());
}

TEST_F(VisualTest, TheAttackAnimationsHitMomentReachesTheVisual) {
    UnitVisual* v = Take(MakePool(), 1);
    v->AttackSounds = {Clip("hit")};
    v->ProcessData(Record(1, Vec2(0, 0), 1.0f, true));
    // The hit moment is 0.2 s into the 0.5 s looping attack clip.
    eng.StepSeconds(0.15f);
    EXPECT_TRUE(audio->Plays().empty());
    eng.StepSeconds(0.2f);
    EXPECT_EQ(audio->Plays().size(), 1u);
    eng.StepSeconds(0.5f);
    EXPECT_EQ(audio->Plays().size(), 2u);  // once per loop
}

TEST(AnimationProxy, WithoutAVisualDoesNothing) {
    HeadlessEngine eng;
    auto* proxy = eng.GetScene().CreateObject("Model")->AddComponent<AnimationProxy>();
    // The proxy passes the animator's event on to a visual. Here there is none to find, and both
    // the direct call and a frame must get through without one.
    proxy->AttackEvent();
    eng.Step(1);
    SUCCEED();
}

TEST_F(VisualTest, ProjectileFliesItsTimeHomingAndReturns) {
    // This pool is not given to the host: the test takes the projectile and launches it itself,
    // with a flight time of 0.3 s.
    ObjectPool* missles = ObjectPool::MakePool(eng.GetScene(), testkit::MakeMisslePrefab(0.3f), 0);
    UnitVisual* target = Take(MakePool(), 2);
    target->ProcessData(Record(2, Vec2(6, 0), 1.0f));
    // The first record has already jumped to (6, 0); this update puts the transform there, on the
    // ground.
    target->UnitUpdate(1.0f);
    // Starting near 10 s instead of 0 shows that the flight is timed from the launch and not from
    // the start of the clock. The tolerance is one 20 ms frame and a little more.
    eng.StepSeconds(10.0f - Time::time());
    const float launched = Time::time();
    ASSERT_NEAR(launched, 10.0f, 0.021f);
    // Frames of 35 ms: 10.28 is the last one before the flight time is over.
    eng.FrameTime = 0.035f;

    GameObject* arrow = missles->PoolInstantiate();
    Missle* m = arrow->GetComponent<Missle>();
    const Vec3 from(0, 1, 0);
    m->Launch(from, target);
    EXPECT_EQ(arrow->GetTransform().Position(), from);

    eng.Step(4);  // 0.14 s
    const Vec3 aim = target->GetTransform().Position() + Vec3(0, 1, 0);
    // The position is worked out anew from the start point, the current aim point and the share of
    // time flown: after 0.14 s that is 0.14 / 0.3, about 0.47 of the way.
    EXPECT_NEAR(glm::distance(arrow->GetTransform().Position(),
                              Lerp(from, aim, (Time::time() - launched) / 0.3f)),
                0.0f, 1e-4f);

    // The target moves: the aim point follows it.
    target->ProcessData(Record(2, Vec2(7, 0), 1.0f));
    target->UnitUpdate(1.0f);
    eng.Step(1);  // 0.175 s
    EXPECT_NEAR(glm::distance(m->EndPoint(), target->GetTransform().Position() + Vec3(0, 1, 0)),
                0.0f, 1e-5f);
    // Gone from the frame: the aim point stays where it was last seen.
    const Vec3 lastSeen = m->EndPoint();
    // The projectile still refers to this visual, but must stop following it once it is pooled,
    // because a pooled visual is moved when it is reused.
    target->PoolDestroy();
    eng.Step(3);  // 0.28 s
    EXPECT_TRUE(arrow->ActiveSelf());
    EXPECT_EQ(m->EndPoint(), lastSeen);
    // At 0.315 s the share flown would be 1.05. The expected end is the aim point itself, so the
    // last frame must not overshoot.
    eng.Step(1);  // 0.315 s: at the aim point and back in the pool
    EXPECT_FALSE(arrow->ActiveSelf());
    EXPECT_NEAR(glm::distance(arrow->GetTransform().Position(), lastSeen), 0.0f, 1e-5f);
    EXPECT_EQ(missles->Top(), arrow);
}

TEST(TestAnimation, CopiesItsSwitchesToTheAnimatorEveryFrame) {
    HeadlessEngine eng;
    const testkit::ModelKit kit = testkit::MakeModelKit();
    GameObject* model = eng.GetScene().CreateObject("Model");
    model->AddComponent<SkinnedMeshRenderer>(kit.Mesh, kit.Material, kit.Skeleton);
    auto* animator = model->AddComponent<Animator>(kit.Skeleton, kit.Controller);
    auto* preview = model->AddComponent<TestAnimation>();
    eng.Step(1);
    // The switches start out false and are copied too, so without setting Alive the model counts
    // as dead.
    EXPECT_FALSE(animator->GetBool("Alive"));
    preview->Alive = true;
    preview->Walk = true;
    eng.Step(1);
    EXPECT_TRUE(animator->GetBool("Alive"));
    EXPECT_TRUE(animator->GetBool("Walk"));
    EXPECT_FALSE(animator->GetBool("Attack"));
    preview->Attack = true;
    // Two frames, so that the copied switch has been seen by the animator whichever of the two
    // components updates first.
    eng.Step(2);
    EXPECT_TRUE(animator->GetBool("Attack"));
    EXPECT_EQ(animator->CurrentStateName(), "Attack");
}
