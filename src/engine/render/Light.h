#pragma once

#include "engine/core/Object.h"
#include "engine/render/Mesh.h"
#include "engine/render/Registry.h"

namespace engine {

enum class LightShadows { None, Hard };

// The sun: a directional light shining along its object's forward axis, with the
// scene's ambient light and a shadow map. Shadows can be switched at any time.
class Light : public Component {
public:
    Light();
    ~Light() override;

    Color LightColor{1.0f, 0.96f, 0.88f, 1.0f};
    float Intensity = 1.0f;
    Color Ambient{0.42f, 0.46f, 0.55f, 1.0f};
    LightShadows Shadows = LightShadows::Hard;
    float ShadowStrength = 0.75f;  // 1: shadowed places get no sun at all
    float ShadowDistance = 60.0f;  // shadows are drawn up to this far from the camera

    // Direction the light travels (unit vector).
    Vec3 Direction() const { return GetTransform().Forward(); }

    // The first enabled light on an active object, or null.
    static Light* Main();

private:
    friend class Registry<Light>;
    std::size_t _registrySlot = 0;
};

}  // namespace engine
