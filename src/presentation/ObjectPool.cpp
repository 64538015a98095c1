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
        entry = PoolInstantiate();
        co_await engine::NextFrame{};
    }
    for (engine::GameObject* entry : made) {
        if (entry) {
            PoolDestroy(entry);
        }
    }
}

void TimeDestroy::PoolStart() {
    StartRoutine(DestroyTimer());
}

void TimeDestroy::PoolDestroy() {
    if (ObjectPool* pool = GetMyPool()) {
        pool->PoolDestroy(Object());
    }
}

engine::Routine TimeDestroy::DestroyTimer() {
    co_await engine::Seconds{Time};
    PoolDestroy();
}
