#include "engine/core/Scene.h"

#include <algorithm>
#include <exception>

#include "engine/core/Log.h"

namespace engine {

namespace {

// The one place where an error escaping a component (or a click handler, which runs
// inside the UI's update) is stopped: logged, and the frame goes on with the next
// component, so one faulty handler never ends the program.
template <typename F>
void Dispatch(Component* c, const char* step, F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        Log::Error("Component error in {0}.{1}: {2}", c->Object() ? c->Object()->Name() : "?", step,
                   e.what());
    } catch (...) {
        Log::Error("Component error in {0}.{1}: unknown exception",
                   c->Object() ? c->Object()->Name() : "?", step);
    }
}

}  // namespace

Scene::~Scene() {
    // Routines first: their frames may hold Refs into the scene.
    _routines.Clear();
    for (auto& o : _objects) {
        // An object already marked has had its components ended by DestroyRecursive, and the inner
        // test skips ones destroyed singly, so OnDestroy runs once for each component.
        if (!o->_destroyed) {
            for (auto& c : o->_components) {
                if (!c->_destroyed) {
                    c->_destroyed = true;
                    c->OnDestroy();
                    c->MarkDead();
                }
            }
            o->MarkDestroyed();
        }
    }
}

// The scene owns the object through a unique_ptr, so the returned pointer survives growth of the
// list. It ends when FreeDestroyed runs after a Destroy, or with the scene.
GameObject* Scene::CreateObject(const std::string& name, GameObject* parent) {
    auto obj = std::make_unique<GameObject>(*this, name);
    GameObject* raw = obj.get();
    _objects.push_back(std::move(obj));
    if (parent) {
        raw->SetParent(parent, false);
    }
    return raw;
}

void Scene::DestroyComponent(Component* c) {
    if (c->_destroyed) {
        return;
    }
    // Set before the callback, so an OnDestroy that destroys its own component again returns at
    // the test above instead of recursing.
    c->_destroyed = true;
    _routines.StopAll(c);
    c->OnDestroy();
    c->MarkDead();
    _hasDead = true;
}

void Scene::DestroyRecursive(GameObject* object) {
    if (object->_destroyed) {
        return;
    }
    // Marked before anything else, so a callback below that destroys this object again has no
    // effect. Children go before the object's own components, hence their OnDestroy runs first.
    object->MarkDestroyed();
    // Children are copied: destroying one edits the list.
    const std::vector<GameObject*> children = object->_children;
    for (GameObject* child : children) {
        DestroyRecursive(child);
    }
    for (auto& c : object->_components) {
        DestroyComponent(c.get());
    }
}

void Scene::Destroy(GameObject* object) {
    if (object == nullptr || object->_destroyed) {
        return;
    }
    DestroyRecursive(object);
    // Just the top object is unlinked, because its parent lives on. Descendants keep their links
    // to each other, as the same sweep frees them all.
    if (object->_parent) {
        std::erase(object->_parent->_children, object);
        object->_parent = nullptr;
    }
    // Needed for an object without components, where DestroyComponent never raises the flag and
    // the sweep would be skipped.
    _hasDead = true;
}

void Scene::Destroy(Component* component) {
    if (component) {
        DestroyComponent(component);
    }
}

// A linear search in creation order: of two active objects with the same name, the older one is
// found.
GameObject* Scene::Find(const std::string& name) const {
    for (const auto& o : _objects) {
        if (!o->_destroyed && o->Name() == name && o->ActiveInHierarchy()) {
            return o.get();
        }
    }
    return nullptr;
}

std::vector<GameObject*> Scene::Roots() const {
    std::vector<GameObject*> roots;
    for (const auto& o : _objects) {
        if (!o->_destroyed && o->_parent == nullptr) {
            roots.push_back(o.get());
        }
    }
    return roots;
}

std::size_t Scene::ObjectCount() const {
    return static_cast<std::size_t>(std::count_if(_objects.begin(), _objects.end(),
                                                  [](const auto& o) { return !o->_destroyed; }));
}

std::size_t Scene::ComponentCount() const {
    return static_cast<std::size_t>(std::count_if(
        _components.begin(), _components.end(), [](const Component* c) { return !c->_destroyed; }));
}

void Scene::RunStartAndUpdate() {
    // Components added during this step wait for the next frame.
    const std::size_t count = _components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (!c->_started && c->IsActiveAndEnabled()) {
            c->_started = true;
            Dispatch(c, "Start", [c] { c->Start(); });
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (c->_started && c->IsActiveAndEnabled()) {
            Dispatch(c, "Update", [c] { c->Update(); });
        }
    }
}

void Scene::RunLateUpdate() {
    const std::size_t count = _components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (c->_started && c->IsActiveAndEnabled()) {
            Dispatch(c, "LateUpdate", [c] { c->LateUpdate(); });
        }
    }
}

void Scene::NotifyPause(bool paused) {
    const std::size_t count = _components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (!c->_destroyed) {
            Dispatch(c, "OnApplicationPause", [c, paused] { c->OnApplicationPause(paused); });
        }
    }
}

void Scene::NotifyQuit() {
    const std::size_t count = _components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (!c->_destroyed) {
            Dispatch(c, "OnApplicationQuit", [c] { c->OnApplicationQuit(); });
        }
    }
}

void Scene::FreeDestroyed() {
    if (!_hasDead) {
        return;
    }
    _hasDead = false;
    // The plain pointers go first: the test reads through them, and the erasures below free the
    // components they point to.
    std::erase_if(_components, [](const Component* c) { return c->_destroyed; });
    // Lone destroyed components on living objects.
    for (auto& o : _objects) {
        if (!o->_destroyed) {
            std::erase_if(o->_components,
                          [](const std::unique_ptr<Component>& c) { return c->_destroyed; });
        }
    }
    std::erase_if(_objects, [](const std::unique_ptr<GameObject>& o) { return o->_destroyed; });
}

}  // namespace engine
