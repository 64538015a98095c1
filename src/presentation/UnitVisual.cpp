/*
 * Turns simulation records into a smoothly moving, animated model. PoolStart resets a handed-out
 * visual and marks it fresh; ProcessData then stores the position, heading, health and attack
 * target, and UnitUpdate moves the shown state toward them frame by frame. AttackEvent aims at the
 * target stored by the last record. Animator, material and host may each be missing: their uses
 * check for them, so such a model still moves.
 */
#include "presentation/UnitVisual.h"

#include "engine/audio/AudioSource.h"
#include "engine/core/EngineRandom.h"
#include "engine/core/Scene.h"
#include "engine/render/Animation.h"
#include "engine/render/Material.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"
#include "presentation/Missle.h"
#include "presentation/TerrainManager.h"

using engine::Vec2;
using engine::Vec3;

void UnitVisual::PoolStart() {
    _currentPosition = Vec2(0.0f);
    _targetPosition = Vec2(0.0f);
    GetTransform().SetPosition(Vec3(0.0f));
    if (!_partsFound) {
        FindModelParts();
    }
    if (!_game) {
        // The controller may have come later than this object's first hand-out.
        Object()->GetScene().ForEachActive<UnitVisualHost>([this](UnitVisualHost& host) {
            // Keeps the first host if several are visited.
            if (!_game) {
                _game = &host;
            }
        });
    }
    _fresh = true;
}

void UnitVisual::FindModelParts() {
    // Set even when nothing is found, so a model lacking these parts is not searched again at
    // later hand-outs.
    _partsFound = true;
    if (auto* animator = Object()->GetComponentInChildren<engine::Animator>(true)) {
        _animator = animator;
        _aliveParam = animator->ParameterIndex("Alive");
        _attackParam = animator->ParameterIndex("Attack");
        _walkParam = animator->ParameterIndex("Walk");
    }
    if (auto* skinned = Object()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true)) {
        _materialOwner = skinned;
        _material = skinned->GetMaterial();
        if (_material != nullptr) {
            const engine::Shader& shader = _material->GetShader();
            _healthSlot = shader.FloatIndex("_Health");
            _playerOwnedSlot = shader.FloatIndex("_PlayerOwned");
            _damageSlot = shader.FloatIndex("_DamageReceived");
        }
    }
}

engine::Material* UnitVisual::GetMaterial() const {
    // The raw pointer is given out only while its renderer is still there, because the material
    // lives in it.
    return _materialOwner ? _material : nullptr;
}

void UnitVisual::PoolDestroy() {
    if (ObjectPool* pool = GetMyPool()) {
        pool->PoolDestroy(Object());
    }
}

void UnitVisual::PlayOneOf(const std::vector<engine::AudioClipPtr>& clips) const {
    // Returning on an empty list keeps the random range below from being empty.
    if (clips.empty() || !engine::SoundEffects::On()) {
        return;
    }
    const int pick = engine::EngineRandom::Range(0, static_cast<int>(clips.size()));
    engine::AudioSource::PlayClipAtPoint(clips[static_cast<std::size_t>(pick)],
                                         GetTransform().Position());
}

void UnitVisual::ProcessData(const sim::UnitData& data) {
    _targetPosition = data.Position;
    // MaxDist is compared with a squared distance, so 6 means about 2.45 units: a move of (2, 1)
    // gives 5 and glides, one of (2, 2) gives 8 and jumps. After PoolStart this also takes the
    // visual from the origin straight to a distant unit.
    if (engine::SqrMagnitude(data.Position - _currentPosition) > MaxDist) {
        _currentPosition = _targetPosition;  // no gliding across long distances
    }
    _targetRotation = data.Rotation;

    const bool alive = data.Health > 0.0f;
    // Sounds only on the change from alive to dead; later records of the dead unit find _alive
    // already false.
    if (!alive && _alive && !_fresh) {
        PlayOneOf(DieSounds);
    }
    _alive = alive;
    engine::Animator* animator = _animator.Get();
    if (animator != nullptr) {
        animator->SetBool(_aliveParam, _alive);
        animator->SetBool(_attackParam, data.AttackAnimation && _alive);
    }
    engine::Material* material = GetMaterial();
    if (material != nullptr) {
        material->SetFloat(_playerOwnedSlot, data.PlayerOwned ? 1.0f : 0.0f);
    }
    if (_fresh) {
        _dmgReceived = 0.0f;  // the state is only taken over, the unit was not just hit
    } else if (data.Health < _health) {
        // Any loss of health sets the full flash, whatever its size. The comparison needs the
        // previous record's health, so _health is updated only afterwards.
        _dmgReceived = 1.0f;
    }
    _health = data.Health;
    if (material != nullptr) {
        material->SetFloat(_healthSlot, data.Health);
    }

    UnitVisual* target = nullptr;
    // Id 0 stands for no target. A target that has no visual at the moment also ends up as null.
    if (data.TargetId != 0 && _game) {
        target = _game->GetUnit(data.TargetId);
    }
    if (_target.Get() != target) {
        _target = target;
    }
    _fresh = false;
}

void UnitVisual::UnitUpdate(float dt) {
    // At dt = 0.02 this is 0.06, so the visual covers 6% of the remaining gap in that frame and
    // slows down as it closes in.
    const float a = dt * LerpTime;
    const Vec2 old = _currentPosition;
    _currentPosition = engine::Lerp(_currentPosition, _targetPosition, a);

    engine::Transform& t = GetTransform();
    // The height is read from the terrain at the glided point rather than interpolated, so the
    // visual follows the ground between records.
    const float h = TerrainManager::GetHeight(_currentPosition);
    t.SetPosition(Vec3(_currentPosition.x, h, _currentPosition.y));
    // Forward along +Z with the up axis along the ground normal, then the heading
    // about that tilted up axis.
    const engine::Quat wanted = engine::UpAlong(TerrainManager::GetNormal(_currentPosition)) *
                                engine::RotationY(_targetRotation * engine::Rad2Deg);
    t.SetRotation(engine::Lerp(t.Rotation(), wanted, a));

    const float moved = engine::SqrMagnitude(_currentPosition - old);
    // moved is a squared distance: at dt = 0.02 it must exceed 0.0004, a step of more than 0.02
    // units. Testing dt first avoids a division by zero.
    const bool walk = _alive && dt > 0.0f && moved / dt > 0.02f;
    if (engine::Animator* animator = _animator.Get()) {
        animator->SetBool(_walkParam, walk);
    }

    // Dividing by LerpTime leaves plain dt, so the flash fades at a third of the catch-up rate: at
    // dt = 0.02 it drops from 1 to 0.98.
    _dmgReceived = engine::Lerp(_dmgReceived, 0.0f, a / LerpTime);
    if (engine::Material* material = GetMaterial()) {
        material->SetFloat(_damageSlot, _dmgReceived);
    }
}

void UnitVisual::AttackEvent() {
    PlayOneOf(AttackSounds);
    // The enum needs its leading :: here because the member of the same name hides it inside the
    // class.
    switch (AttackAnimationType) {
        case ::AttackAnimationType::Mass:
            if (engine::ParticleSystem* ps = HitParticles.Get()) {
                ps->Restart();
            }
            // The host hears of the blow even when no particle effect is set.
            if (_game) {
                _game->AreaBlow(GetTransform().Position());
            }
            break;
        case ::AttackAnimationType::Range: {
            ObjectPool* pool = _game ? _game->GetMisslePool() : nullptr;
            if (pool == nullptr) {
                break;
            }
            engine::GameObject* obj = pool->PoolInstantiate();
            Missle* missle = obj != nullptr ? obj->GetComponent<Missle>() : nullptr;
            if (missle == nullptr) {
                if (obj != nullptr) {
                    // An object without a Missle cannot be launched, so it goes straight back
                    // instead of staying active outside the pool.
                    pool->PoolDestroy(obj);
                }
                break;
            }
            const engine::GameObject* point = MisslePoint.Get();
            const Vec3 from =
                point != nullptr ? point->GetTransform().Position() : GetTransform().Position();
            // The target may be null here, when the last record named none or its visual is gone.
            missle->Launch(from, _target.Get());
            break;
        }
        case ::AttackAnimationType::Mele:
            break;
    }
}
