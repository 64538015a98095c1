#include "presentation/ObjectPool.h"

#include "engine/core/Scene.h"

ObjectPool* ObjectPool::MakePool(engine::Scene& scene, const engine::Prefab& prefab,
                                 int warmupCount) {
    engine::GameObject* obj = scene.CreateObject("Pool[" + prefab.Name + "]");
    auto* pool = obj->AddComponent<ObjectPool>();
    pool->Prefab = prefab;
    pool->StartRoutine(pool->SmoothWarmUp(warmupCount));
    return pool;
}

namespace {
IPooledObject* FindPooled(engine::GameObject* obj) {
    for (const auto& c : obj->Components()) {
        if (c->IsAlive()) {
            if (auto* p = dynamic_cast<IPooledObject*>(c.get())) {
                return p;
            }
        }
    }
    return nullptr;
}
}  // namespace

engine::GameObject* ObjectPool::PoolInstantiate() {
    engine::GameObject* obj = nullptr;
    if (!_reservedObjects.empty()) {
        obj = _reservedObjects.back();
        _reservedObjects.pop_back();
    } else {
        obj = Prefab.Instantiate(Object()->GetScene(), Object());
    }
    if (obj == nullptr) {
        return nullptr;
    }
    obj->SetActive(true);
    if (IPooledObject* pooled = FindPooled(obj)) {
        pooled->SetMyPool(this);
        pooled->PoolStart();
    }
    return obj;
}

void ObjectPool::PoolDestroy(engine::GameObject* obj) {
    obj->SetActive(false);
    _reservedObjects.push_back(obj);
}

engine::Routine ObjectPool::SmoothWarmUp(int warmupCount) {
    std::vector<engine::GameObject*> made(static_cast<std::size_t>(std::max(0, warmupCount)));
    for (auto& entry : made) {
        // A warmed copy is not handed out: it stays inactive (unseen, not updated, not
        // started) until PoolInstantiate gives it to a user.
        entry = Prefab.Instantiate(Object()->GetScene(), Object());
        if (entry != nullptr) {
            entry->SetActive(false);
            if (IPooledObject* pooled = FindPooled(entry)) {
                pooled->SetMyPool(this);
            }
        }
        co_await engine::NextFrame{};
    }
    for (engine::GameObject* entry : made) {
        if (entry) {
            PoolDestroy(entry);
        }
    }
}

void TimeDestroy::PoolStart() {
    StopTimer();
    _timer = StartRoutine(DestroyTimer());
}

void TimeDestroy::PoolDestroy() {
    // A timer left running would hand the object back again later, while it may be out
    // with its next user: it would then sit on the stack twice.
    StopTimer();
    if (ObjectPool* pool = GetMyPool()) {
        pool->PoolDestroy(Object());
    }
}

void TimeDestroy::StopTimer() {
    if (_timer != 0) {
        StopRoutine(_timer);
        _timer = 0;
    }
}

engine::Routine TimeDestroy::DestroyTimer() {
    co_await engine::Seconds{Time};
    _timer = 0;  // this routine ends here
    PoolDestroy();
}
