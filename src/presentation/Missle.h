#pragma once

// A pooled projectile: flies in a straight line at constant speed from its launch
// point to the target visual's position (plus ToOffset), homing while the target is
// shown, in FlyTime seconds of game time, and then goes back to its pool. Purely
// visual; the simulation settles the damage.

#include "engine/core/Ref.h"
#include "engine/math/Math.h"
#include "presentation/ObjectPool.h"

namespace engine {
class ParticleSystem;
}

class UnitVisual;

class Missle : public PooledComponent {
public:
    engine::Vec3 ToOffset{0.0f};  // added to the target's position to give the aim point
    float FlyTime = 0.3f;         // seconds of flight

    // Called right after the projectile was taken from its pool. Without a live
    // target (none, or one already back in its pool) the projectile returns at once.
    void Launch(engine::Vec3 from, UnitVisual* to);

    // IPooledObject
    void PoolStart() override {}
    void PoolDestroy() override;

    void Awake() override;
    void Update() override;

    engine::Vec3 EndPoint() const { return _endPoint; }

private:
    void FindEffect();

    float _startTime = 0.0f;
    engine::Vec3 _from{0.0f};
    engine::Ref<UnitVisual> _to;
    engine::Vec3 _endPoint{0.0f};
    engine::Ref<engine::ParticleSystem> _ps;
};
