#pragma once

// The rendered counterpart of one simulated unit. The simulation hands over a record
// per tick (ProcessData); on every rendered frame in between (UnitUpdate) the visual
// glides toward the latest position, stands on the terrain and leans with its slope,
// turns toward the simulated heading, drives the model's animator switches ("Alive",
// "Attack", "Walk") and the unit shader's inputs ("_Health", "_PlayerOwned",
// "_DamageReceived"), and plays attack and death sounds. At the hit moment of the
// attack animation (AttackEvent, through AnimationProxy) a ranged unit launches a
// projectile, an area unit replays its hit effect and a melee unit does nothing more.
//
// Visuals are pooled: the game takes one from the pool of the unit's kind when a
// frame first contains the unit and returns it when a frame no longer does.

#include <cstdint>
#include <vector>

#include "engine/audio/AudioClip.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"
#include "presentation/ObjectPool.h"
#include "simulation/Records.h"

namespace engine {
class Animator;
class Material;
class ParticleSystem;
}  // namespace engine

class UnitVisual;

// What a hit moment does besides the attack sound.
enum class AttackAnimationType : std::int32_t {
    Mele = 0,   // nothing more
    Range = 1,  // launches a projectile from the game's projectile pool
    Mass = 2,   // replays HitParticles
};

// The scene's game controller as the visuals see it: the visual shown for a unit id
// and the projectile pool. The game controller implements it; a visual finds the
// first active one in its scene.
class UnitVisualHost : public engine::Component {
public:
    // The visual currently shown for the unit, or null.
    virtual UnitVisual* GetUnit(std::uint32_t unitId) const = 0;
    // The pool ranged attacks take their projectiles from, or null.
    virtual ObjectPool* GetMisslePool() const = 0;
    // An area blow landed at a scene point (for the camera's shake).
    virtual void AreaBlow(engine::Vec3 /*at*/) {}
};

class UnitVisual : public PooledComponent {
public:
    static constexpr float LerpTime = 3.0f;  // catch-up rate per second
    static constexpr float MaxDist = 6.0f;   // squared distance beyond which a visual jumps

    // The game controller's count of presented frames at the last frame that held
    // this unit.
    std::uint32_t UpdateFrame = 0;

    ::AttackAnimationType AttackAnimationType = ::AttackAnimationType::Mele;
    std::vector<engine::AudioClipPtr> AttackSounds;
    std::vector<engine::AudioClipPtr> DieSounds;
    // Launch point of projectiles (optional; the visual's own position otherwise).
    engine::Ref<engine::GameObject> MisslePoint;
    // Effect replayed by area attacks (optional).
    engine::Ref<engine::ParticleSystem> HitParticles;

    // IPooledObject
    void PoolStart() override;
    void PoolDestroy() override;

    // Takes over one simulation record of the unit.
    void ProcessData(const sim::UnitData& data);
    // One rendered frame with the smoothed frame time.
    void UnitUpdate(float smoothDeltaTime);
    // The hit moment of the attack animation.
    void AttackEvent();

    // State as shown, for the game's tools and tests.
    engine::Vec2 CurrentPosition() const { return _currentPosition; }
    engine::Vec2 TargetPosition() const { return _targetPosition; }
    float TargetRotation() const { return _targetRotation; }
    bool Alive() const { return _alive; }
    float Health() const { return _health; }
    float DamageReceived() const { return _dmgReceived; }
    UnitVisual* Target() const { return _target.Get(); }
    engine::Animator* GetAnimator() const { return _animator.Get(); }
    // This visual's own copy of the model's material (null when the model has no
    // skinned mesh).
    engine::Material* GetMaterial() const;

private:
    // Finds the animator and its parameters, the material copy and its property slots
    // among the children; once per object, at its first hand-out.
    void FindModelParts();
    void PlayOneOf(const std::vector<engine::AudioClipPtr>& clips) const;

    engine::Vec2 _currentPosition{0.0f};
    engine::Vec2 _targetPosition{0.0f};
    float _targetRotation = 0.0f;
    engine::Ref<engine::Animator> _animator;
    // The material copy lives in this renderer (a child of this object).
    engine::Ref<engine::Component> _materialOwner;
    engine::Material* _material = nullptr;
    engine::Ref<UnitVisualHost> _game;
    engine::Ref<UnitVisual> _target;
    bool _alive = false;
    float _health = 0.0f;
    float _dmgReceived = 0.0f;
    // Set at every hand-out: the next record only takes the unit's state over (a
    // visual reused for a unit that died long ago neither plays a death sound nor
    // flashes).
    bool _fresh = true;
    bool _partsFound = false;

    // Animator parameter and material slots, looked up once.
    int _aliveParam = -1;
    int _attackParam = -1;
    int _walkParam = -1;
    int _healthSlot = -1;
    int _playerOwnedSlot = -1;
    int _damageSlot = -1;
};
