/*
 * Registers each light for its whole lifetime, so that Main can return the first usable one in the
 * engine's scene, or in any scene without an engine.
 */
#include "engine/render/Light.h"

#include "engine/core/Engine.h"

namespace engine {

Light::Light() {
    Registry<Light>::Add(this, _registrySlot);
}

Light::~Light() {
    Registry<Light>::Remove(_registrySlot);
}

Light* Light::Main() {
    Engine* engine = Engine::Current();
    for (Light* l : Registry<Light>::All()) {
        if (l->IsActiveAndEnabled() &&
            (!engine || &l->Object()->GetScene() == &engine->GetScene())) {
            return l;
        }
    }
    return nullptr;
}

}  // namespace engine
