#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"

namespace engine {

// The objects of one scene, their components in creation order, and their routines.
// The engine drives it through the steps of a frame (see Engine::Frame).
class Scene {
public:
    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // A new object at the root (or under `parent`), with an identity transform.
    GameObject* CreateObject(const std::string& name, GameObject* parent = nullptr);

    void Destroy(GameObject* object);
    void Destroy(Component* component);

    // First active root-or-descendant object with this name, or null.
    GameObject* Find(const std::string& name) const;
    std::vector<GameObject*> Roots() const;
    // Objects not destroyed, in creation order.
    std::size_t ObjectCount() const;
    std::size_t ComponentCount() const;

    // Calls fn(T&) for every live component of type T whose object is active.
    template <class T, class Fn>
    void ForEachActive(Fn&& fn) const {
        for (Component* c : _components) {
            if (!c->IsActiveAndEnabled()) {
                continue;
            }
            if (auto* t = dynamic_cast<T*>(c)) {
                fn(*t);
            }
        }
    }

    RoutineScheduler& Routines() { return _routines; }

    // Frame steps.
    void RunStartAndUpdate();
    void RunLateUpdate();
    void NotifyPause(bool paused);
    void NotifyQuit();
    void FreeDestroyed();

private:
    friend class GameObject;
    void Register(Component* component) { _components.push_back(component); }
    void DestroyRecursive(GameObject* object);
    void DestroyComponent(Component* component);

    std::vector<std::unique_ptr<GameObject>> _objects;
    std::vector<Component*> _components;
    RoutineScheduler _routines;
    bool _hasDead = false;
};

}  // namespace engine
