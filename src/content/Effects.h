#pragma once

// Effects made in code: the area-blow burst, the arrow with its trail.

#include <cstdint>

#include "engine/core/Object.h"
#include "engine/core/Scene.h"
#include "engine/render/ParticleSystem.h"

namespace content {

// The burst of an area blow striking the ground: a ring of dust thrown outwards, clods
// of earth and a flash of sparks. The returned system is the effect's root (its
// children are the other parts); Restart() plays the whole effect once. It stands
// at its object's position with its up axis up.
engine::ParticleSystem* MakeAreaBurst(engine::Scene& scene, engine::GameObject* parent);

// A small burst of sparks for a blow that lands on one target.
engine::ParticleSystem* MakeHitSparks(engine::Scene& scene, engine::GameObject* parent);

// An arrow pointing along its object's +Z, with a glowing trail (a child particle
// system emitting by distance, stopped) and an ArrowFacing component. The returned
// object is inactive.
engine::GameObject* MakeArrow(engine::Scene& scene, engine::GameObject* parent);

// Turns its object along the way it moved since the last frame; after a frame in
// which it did not run (the object was inactive, for example in a pool) it only
// takes note of where it is.
class ArrowFacing : public engine::Component {
public:
    void LateUpdate() override;

private:
    engine::Vec3 _last{0.0f};
    std::uint64_t _lastFrame = 0;
    bool _seen = false;
};

}  // namespace content
