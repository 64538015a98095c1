#pragma once

// A template ("prefab"): a named factory that builds a fresh object tree. Pools and
// scene assembly call it; every call makes a new copy.

#include <functional>
#include <string>

namespace engine {

class GameObject;
class Scene;

struct Prefab {
    std::string Name;
    // Builds one copy under `parent` (null: the scene root) and returns its root.
    std::function<GameObject*(Scene& scene, GameObject* parent)> Build;

    explicit operator bool() const { return static_cast<bool>(Build); }
    GameObject* Instantiate(Scene& scene, GameObject* parent = nullptr) const {
        return Build ? Build(scene, parent) : nullptr;
    }
};

}  // namespace engine
