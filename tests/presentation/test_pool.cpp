#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Scene.h"
#include "presentation/ObjectPool.h"

using namespace engine;

namespace {

class Marker : public PooledComponent {
public:
    int Starts = 0;
    void PoolStart() override { ++Starts; }
    void PoolDestroy() override { GetMyPool()->PoolDestroy(Object()); }
};

Prefab MarkerPrefab(int* built) {
    return Prefab{"Marker", [built](Scene& scene, GameObject* parent) {
                      ++*built;
                      GameObject* o = scene.CreateObject("Marker", parent);
                      o->AddComponent<Marker>();
                      return o;
                  }};
}

// A pooled effect that hands itself back `seconds` after it is handed out.
Prefab TimedEffect(float seconds) {
    return Prefab{"Effect", [seconds](Scene& scene, GameObject* parent) {
                      GameObject* o = scene.CreateObject("Effect", parent);
                      o->AddComponent<TimeDestroy>()->Time = seconds;
                      return o;
                  }};
}

}  // namespace

TEST(ObjectPool, WarmUpOnePerFrameThenAllOnTheStack) {
    HeadlessEngine eng;
    int built = 0;
    ObjectPool* pool = ObjectPool::MakePool(eng.GetScene(), MarkerPrefab(&built), 3);
    EXPECT_EQ(pool->Object()->Name(), "Pool[Marker]");
    ASSERT_EQ(built, 1);  // the first copy at once
    GameObject* first = pool->Object()->Children()[0];
    // Warm copies are not handed out: never active, never started, until a user takes one.
    const auto expectAllInactive = [&] {
        for (GameObject* c : pool->Object()->Children()) {
            EXPECT_FALSE(c->ActiveSelf());
            EXPECT_EQ(c->GetComponent<Marker>()->Starts, 0);
        }
    };
    expectAllInactive();
    EXPECT_EQ(first->GetComponent<Marker>()->GetMyPool(), pool);
    eng.Step(1);
    expectAllInactive();
    eng.Step(1);
    EXPECT_EQ(built, 3);
    EXPECT_EQ(pool->ReservedCount(), 0u);
    expectAllInactive();
    eng.Step(1);
    EXPECT_EQ(pool->ReservedCount(), 3u);
    EXPECT_EQ(pool->Top(), pool->Object()->Children()[2]);  // made last, on top
    expectAllInactive();
    GameObject* taken = pool->PoolInstantiate();
    EXPECT_EQ(taken, pool->Object()->Children()[2]);
    EXPECT_TRUE(taken->ActiveSelf());
    EXPECT_EQ(taken->GetComponent<Marker>()->Starts, 1);
}

TEST(ObjectPool, TakingDuringWarmUpMakesAnExtraCopy) {
    HeadlessEngine eng;
    int built = 0;
    ObjectPool* pool = ObjectPool::MakePool(eng.GetScene(), MarkerPrefab(&built), 2);
    GameObject* extra = pool->PoolInstantiate();  // the stack is empty: a new copy
    EXPECT_EQ(built, 2);
    eng.Step(1);  // the warm-up makes its second copy
    EXPECT_EQ(built, 3);
    extra->GetComponent<Marker>()->PoolDestroy();
    eng.Step(1);  // the warm-up hands its two back
    EXPECT_EQ(pool->ReservedCount(), 3u);
    EXPECT_EQ(built, 3);
}

TEST(ObjectPool, LastInFirstOutAndNeverRefuses) {
    HeadlessEngine eng;
    int built = 0;
    ObjectPool* pool = ObjectPool::MakePool(eng.GetScene(), MarkerPrefab(&built), 0);
    EXPECT_EQ(built, 0);
    GameObject* a = pool->PoolInstantiate();
    GameObject* b = pool->PoolInstantiate();
    EXPECT_NE(a, b);
    EXPECT_EQ(built, 2);
    a->GetComponent<Marker>()->PoolDestroy();
    b->GetComponent<Marker>()->PoolDestroy();
    EXPECT_EQ(pool->PoolInstantiate(), b);
    EXPECT_EQ(b->GetComponent<Marker>()->Starts, 2);
    EXPECT_TRUE(b->ActiveSelf());
    EXPECT_EQ(pool->PoolInstantiate(), a);
    EXPECT_NE(pool->PoolInstantiate(), nullptr);
    EXPECT_EQ(built, 3);
}

TEST(ObjectPool, TimeDestroyReturnsAfterItsTime) {
    HeadlessEngine eng(0.1f);
    const Prefab effect = TimedEffect(3.0f);
    ObjectPool* pool = ObjectPool::MakePool(eng.GetScene(), effect, 0);
    eng.Step(1);
    GameObject* fx = pool->PoolInstantiate();
    eng.StepSeconds(2.9f);
    EXPECT_TRUE(fx->ActiveSelf());
    eng.StepSeconds(0.2f);
    EXPECT_FALSE(fx->ActiveSelf());
    EXPECT_EQ(pool->Top(), fx);
}

// An effect handed back early and out again with its next user stays out for its full
// time: the first hand-out's timer does not return it a second time.
TEST(ObjectPool, TimeDestroyReturnedEarlyIsNotReturnedAgainByItsOldTimer) {
    HeadlessEngine eng(0.1f);
    const Prefab effect = TimedEffect(3.0f);
    ObjectPool* pool = ObjectPool::MakePool(eng.GetScene(), effect, 0);
    eng.Step(1);
    GameObject* fx = pool->PoolInstantiate();
    eng.StepSeconds(1.0f);
    fx->GetComponent<TimeDestroy>()->PoolDestroy();  // back early
    EXPECT_EQ(pool->ReservedCount(), 1u);
    eng.StepSeconds(0.5f);
    ASSERT_EQ(pool->PoolInstantiate(), fx);  // out again, with a fresh 3 s
    eng.StepSeconds(2.0f);                   // 3.5 s after the first hand-out
    EXPECT_TRUE(fx->ActiveSelf());
    EXPECT_EQ(pool->ReservedCount(), 0u);
    eng.StepSeconds(1.2f);  // 3.2 s after the second
    EXPECT_FALSE(fx->ActiveSelf());
    EXPECT_EQ(pool->ReservedCount(), 1u);
    eng.StepSeconds(5.0f);
    EXPECT_EQ(pool->ReservedCount(), 1u);  // on the stack once
    GameObject* a = pool->PoolInstantiate();
    GameObject* b = pool->PoolInstantiate();
    EXPECT_NE(a, b);  // never the same object to two users
}
