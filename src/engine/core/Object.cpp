/*
 * Places game objects in a parent-child tree and ties components to them. A transform stores only
 * local values; world values are worked out on each call by walking up the parents, so moving a
 * parent moves its descendants with nothing to update. Components reach the scene through their
 * object, which owns them, while routines and destruction are handed on to the scene.
 */
#include "engine/core/Object.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/Scene.h"

namespace engine {

// ---- Transform --------------------------------------------------------------------

Mat4 Transform::LocalMatrix() const {
    // Points are scaled first, then rotated, then moved. With scale 2, no rotation and position
    // (5, 0, 0), the point (1, 0, 0) lands at (7, 0, 0).
    Mat4 m = glm::translate(Mat4(1.0f), _localPosition);
    m *= glm::mat4_cast(_localRotation);
    m = glm::scale(m, _localScale);
    return m;
}

Mat4 Transform::LocalToWorldMatrix() const {
    const GameObject* parent = _owner.Parent();
    if (parent == nullptr) {
        return LocalMatrix();
    }
    return parent->GetTransform().LocalToWorldMatrix() * LocalMatrix();
}

Vec3 Transform::Position() const {
    const GameObject* parent = _owner.Parent();
    if (parent == nullptr) {
        return _localPosition;
    }
    // The parent's scale and rotation act on the offset too: under a parent at (10, 0, 0) with
    // scale 2, local (1, 0, 0) is at (12, 0, 0).
    return parent->GetTransform().TransformPoint(_localPosition);
}

Quat Transform::Rotation() const {
    const GameObject* parent = _owner.Parent();
    if (parent == nullptr) {
        return _localRotation;
    }
    return parent->GetTransform().Rotation() * _localRotation;
}

Vec3 Transform::LossyScale() const {
    const GameObject* parent = _owner.Parent();
    if (parent == nullptr) {
        return _localScale;
    }
    // Multiplies axis by axis and ignores rotations, so it is only approximate when a rotated
    // object sits under an unevenly scaled parent.
    return parent->GetTransform().LossyScale() * _localScale;
}

void Transform::SetPosition(Vec3 worldPosition) {
    const GameObject* parent = _owner.Parent();
    _localPosition =
        parent ? parent->GetTransform().InverseTransformPoint(worldPosition) : worldPosition;
}

void Transform::SetRotation(Quat worldRotation) {
    const GameObject* parent = _owner.Parent();
    // Undoes the parent's rotation from the left, because Rotation multiplies the parent's on that
    // side.
    _localRotation =
        parent ? glm::inverse(parent->GetTransform().Rotation()) * worldRotation : worldRotation;
}

Vec3 Transform::Forward() const {
    return Rotation() * Vec3(0, 0, 1);
}
Vec3 Transform::Right() const {
    return Rotation() * Vec3(1, 0, 0);
}
Vec3 Transform::Up() const {
    return Rotation() * Vec3(0, 1, 0);
}

void Transform::LookAt(Vec3 worldTarget, Vec3 worldUp) {
    const Vec3 dir = worldTarget - Position();
    // A target at this very position gives no direction, so the rotation is kept.
    if (SqrMagnitude(dir) == 0.0f) {
        return;
    }
    SetRotation(LookRotation(dir, worldUp));
}

Vec3 Transform::TransformPoint(Vec3 localPoint) const {
    // The fourth component of 1 makes the matrix's translation apply.
    return Vec3(LocalToWorldMatrix() * Vec4(localPoint, 1.0f));
}

Vec3 Transform::InverseTransformPoint(Vec3 worldPoint) const {
    return Vec3(glm::inverse(LocalToWorldMatrix()) * Vec4(worldPoint, 1.0f));
}

// ---- Component --------------------------------------------------------------------

Component::~Component() = default;

Transform& Component::GetTransform() const {
    return _object->GetTransform();
}

bool Component::IsActiveAndEnabled() const {
    return _enabled && !_destroyed && _object != nullptr && _object->ActiveInHierarchy();
}

RoutineHandle Component::StartRoutine(Routine routine) {
    // Returns 0 when nothing was started. Otherwise the routine is registered with this component
    // as its owner, which is how StopAllRoutines finds it.
    if (_destroyed || _object == nullptr) {
        return 0;
    }
    return _object->GetScene().Routines().Start(std::move(routine), this);
}

void Component::StopRoutine(RoutineHandle handle) {
    if (_object) {
        _object->GetScene().Routines().Stop(handle);
    }
}

void Component::StopAllRoutines() {
    if (_object) {
        _object->GetScene().Routines().StopAll(this);
    }
}

// ---- GameObject -------------------------------------------------------------------

GameObject::GameObject(Scene& scene, std::string name)
    : _scene(scene), _name(std::move(name)), _transform(*this) {}

GameObject::~GameObject() = default;

bool GameObject::ActiveInHierarchy() const {
    // One inactive or destroyed ancestor is enough to make the whole branch below it inactive.
    for (const GameObject* o = this; o != nullptr; o = o->_parent) {
        if (!o->_activeSelf || o->_destroyed) {
            return false;
        }
    }
    return true;
}

void GameObject::SetParent(GameObject* parent, bool worldPositionStays) {
    if (parent == _parent) {
        return;
    }
    // Refuse cycles: a parent may not be this object or one of its descendants.
    for (GameObject* p = parent; p != nullptr; p = p->_parent) {
        if (p == this) {
            return;
        }
    }
    // World values must be read before the link changes, since they are computed through _parent.
    const Vec3 worldPos = _transform.Position();
    const Quat worldRot = _transform.Rotation();
    const Vec3 worldScale = _transform.LossyScale();
    if (_parent) {
        std::erase(_parent->_children, this);
    }
    _parent = parent;
    if (_parent) {
        _parent->_children.push_back(this);
    }
    // Without this the local values stay as they were, so the object shifts to the same offset
    // under its new parent.
    if (worldPositionStays) {
        _transform.SetPosition(worldPos);
        _transform.SetRotation(worldRot);
        // World scale 6 under a parent of scale 2 becomes local 3. An axis where the parent's
        // scale is 0 cannot be divided and takes the world value.
        const Vec3 ps = _parent ? _parent->GetTransform().LossyScale() : Vec3(1.0f);
        _transform.SetLocalScale(Vec3(ps.x != 0 ? worldScale.x / ps.x : worldScale.x,
                                      ps.y != 0 ? worldScale.y / ps.y : worldScale.y,
                                      ps.z != 0 ? worldScale.z / ps.z : worldScale.z));
    }
}

GameObject* GameObject::FindChild(const std::string& name) const {
    // Looks at direct children only; with duplicate names the one attached first wins.
    for (GameObject* c : _children) {
        if (c->_name == name) {
            return c;
        }
    }
    return nullptr;
}

void GameObject::AttachComponent(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    // The owner is set before Register and Awake, so Awake can already use the transform and start
    // routines. Awake runs before this call returns.
    raw->_object = this;
    _components.push_back(std::move(component));
    _scene.Register(raw);
    raw->Awake();
}

void GameObject::MarkDestroyed() {
    _destroyed = true;
    MarkDead();
}

void Destroy(GameObject* object) {
    if (object) {
        object->GetScene().Destroy(object);
    }
}

void Destroy(Component* component) {
    // A component not yet attached to an object has no scene to destroy it, so it is left alone,
    // as is null.
    if (component && component->Object()) {
        component->Object()->GetScene().Destroy(component);
    }
}

}  // namespace engine
