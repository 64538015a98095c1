#pragma once

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Prefab.h"

class ObjectPool;

// Implemented by the component of every pooled object that the pool talks to.
class IPooledObject {
public:
    virtual ~IPooledObject() = default;
    virtual ObjectPool* GetMyPool() const = 0;
    virtual void SetMyPool(ObjectPool* pool) = 0;
    // Called by the pool each time it hands the object out, after making it active.
    virtual void PoolStart() = 0;
    // Called by whoever is done with the object: it cleans up and gives its scene
    // object back with MyPool->PoolDestroy(own object).
    virtual void PoolDestroy() = 0;
};

// Reuses copies of one template: inactive copies wait on a stack (last returned,
// first handed out); an empty stack makes a new copy, so a pool never refuses.
class ObjectPool : public engine::Component {
public:
    engine::Prefab Prefab;

    // A new pool object "Pool[<template name>]" at the scene root that warms itself up
    // with warmupCount copies, one per rendered frame (the first at once).
    static ObjectPool* MakePool(engine::Scene& scene, const engine::Prefab& prefab,
                                int warmupCount);

    engine::GameObject* PoolInstantiate();
    // Makes obj inactive and puts it on the stack; calls nothing on it.
    void PoolDestroy(engine::GameObject* obj);

    std::size_t ReservedCount() const { return _reservedObjects.size(); }
    engine::GameObject* Top() const {
        return _reservedObjects.empty() ? nullptr : _reservedObjects.back();
    }

private:
    engine::Routine SmoothWarmUp(int warmupCount);

    std::vector<engine::GameObject*> _reservedObjects;
};

// Base of pooled components: keeps MyPool.
class PooledComponent : public engine::Component, public IPooledObject {
public:
    ObjectPool* GetMyPool() const override { return _myPool.Get(); }
    void SetMyPool(ObjectPool* pool) override { _myPool = pool; }

protected:
    engine::Ref<ObjectPool> _myPool;
};

// A pooled effect that goes back to its pool a fixed time after it was handed out.
class TimeDestroy : public PooledComponent {
public:
    float Time = 3.0f;  // seconds out of the pool

    void PoolStart() override;
    void PoolDestroy() override;

private:
    engine::Routine DestroyTimer();
    void StopTimer();

    engine::RoutineHandle _timer = 0;  // the running DestroyTimer; 0 when none
};
