#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/Ref.h"
#include "engine/core/Routine.h"
#include "engine/math/Math.h"

namespace engine {

class GameObject;
class Scene;

// Position, rotation and scale of a game object relative to its parent.
class Transform {
public:
    explicit Transform(GameObject& owner) : _owner(owner) {}

    Vec3 LocalPosition() const { return _localPosition; }
    Quat LocalRotation() const { return _localRotation; }
    Vec3 LocalScale() const { return _localScale; }
    void SetLocalPosition(Vec3 p) { _localPosition = p; }
    void SetLocalRotation(Quat q) { _localRotation = q; }
    void SetLocalScale(Vec3 s) { _localScale = s; }

    // World-space values, through every parent.
    Vec3 Position() const;
    Quat Rotation() const;
    Vec3 LossyScale() const;
    void SetPosition(Vec3 worldPosition);
    void SetRotation(Quat worldRotation);

    Vec3 Forward() const;  // world +Z of this object
    Vec3 Right() const;    // world +X
    Vec3 Up() const;       // world +Y

    // Turns the object so that its forward axis points at the target.
    void LookAt(Vec3 worldTarget, Vec3 worldUp = Vec3(0, 1, 0));

    Mat4 LocalMatrix() const;
    Mat4 LocalToWorldMatrix() const;

    Vec3 TransformPoint(Vec3 localPoint) const;
    Vec3 InverseTransformPoint(Vec3 worldPoint) const;

    GameObject& Owner() const { return _owner; }

private:
    GameObject& _owner;
    Vec3 _localPosition{0.0f};
    Quat _localRotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 _localScale{1.0f};
};

// Behaviour attached to a game object. Override what you need; the scene calls:
// Awake when the component is added, Start before its first Update, Update and
// LateUpdate once per frame while it is enabled and its object is active in the
// hierarchy, OnApplicationPause / OnApplicationQuit on platform notifications, and
// OnDestroy when it (or its object) is destroyed.
class Component : public SceneThing {
public:
    virtual ~Component();

    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}

    GameObject* Object() const { return _object; }
    engine::Transform& GetTransform() const;

    bool Enabled() const { return _enabled; }
    void SetEnabled(bool enabled) { _enabled = enabled; }
    // Enabled, alive, and its object active in the hierarchy.
    bool IsActiveAndEnabled() const;

    // Starts a routine owned by this component: it runs at once up to its first wait,
    // and ends when it returns or when this component is destroyed.
    RoutineHandle StartRoutine(Routine routine);
    void StopRoutine(RoutineHandle handle);
    void StopAllRoutines();

    // Convenience: the component of type T on this component's object.
    template <class T>
    T* GetComponent() const;

private:
    friend class GameObject;
    friend class Scene;
    GameObject* _object = nullptr;
    bool _enabled = true;
    bool _started = false;
    bool _destroyed = false;
};

// A named node of the scene with a transform, children and components.
class GameObject : public SceneThing {
public:
    GameObject(Scene& scene, std::string name);
    ~GameObject() override;

    const std::string& Name() const { return _name; }
    void SetName(std::string name) { _name = std::move(name); }

    bool ActiveSelf() const { return _activeSelf; }
    // Active itself and every parent active.
    bool ActiveInHierarchy() const;
    void SetActive(bool active) { _activeSelf = active; }

    engine::Transform& GetTransform() { return _transform; }
    const engine::Transform& GetTransform() const { return _transform; }

    GameObject* Parent() const { return _parent; }
    // Moves this object under `parent` (null: scene root). With worldPositionStays the
    // world pose is kept; otherwise the local values are kept.
    void SetParent(GameObject* parent, bool worldPositionStays = true);
    const std::vector<GameObject*>& Children() const { return _children; }
    // Child by name (direct children only), or null.
    GameObject* FindChild(const std::string& name) const;

    Scene& GetScene() const { return _scene; }
    bool IsDestroyed() const { return _destroyed; }

    // Adds a component; its Awake runs before this returns.
    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        AttachComponent(std::move(owned));
        return raw;
    }

    // First component of type T on this object (alive), or null.
    template <class T>
    T* GetComponent() const {
        for (const auto& c : _components) {
            if (!c->_destroyed) {
                if (auto* t = dynamic_cast<T*>(c.get())) {
                    return t;
                }
            }
        }
        return nullptr;
    }

    // First component of type T on this object or any descendant (depth first).
    // Inactive objects are searched only with includeInactive.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !ActiveInHierarchy()) {
            return nullptr;
        }
        if (T* t = GetComponent<T>()) {
            return t;
        }
        for (GameObject* child : _children) {
            if (T* t = child->GetComponentInChildren<T>(includeInactive)) {
                return t;
            }
        }
        return nullptr;
    }

    template <class T>
    void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const {
        if (!includeInactive && !ActiveInHierarchy()) {
            return;
        }
        for (const auto& c : _components) {
            if (!c->_destroyed) {
                if (auto* t = dynamic_cast<T*>(c.get())) {
                    out.push_back(t);
                }
            }
        }
        for (GameObject* child : _children) {
            child->GetComponentsInChildren<T>(out, includeInactive);
        }
    }

    const std::vector<std::unique_ptr<Component>>& Components() const { return _components; }

private:
    friend class Scene;
    friend class Component;
    void AttachComponent(std::unique_ptr<Component> component);
    void MarkDestroyed();

    Scene& _scene;
    std::string _name;
    bool _activeSelf = true;
    bool _destroyed = false;
    engine::Transform _transform;
    GameObject* _parent = nullptr;
    std::vector<GameObject*> _children;
    std::vector<std::unique_ptr<Component>> _components;
};

template <class T>
T* Component::GetComponent() const {
    return _object ? _object->GetComponent<T>() : nullptr;
}

// Destroys a game object (with its children and components) or one component. Refs
// to them read as null at once and they stop updating; their memory is freed at the
// end of the frame.
void Destroy(GameObject* object);
void Destroy(Component* component);

}  // namespace engine
