#include "presentation/Missle.h"

#include "engine/core/Time.h"
#include "engine/render/ParticleSystem.h"
#include "presentation/UnitVisual.h"

using engine::Vec3;

void Missle::Awake() {
    FindEffect();
}

void Missle::FindEffect() {
    if (!_ps) {
        _ps = Object()->GetComponentInChildren<engine::ParticleSystem>(true);
    }
}

namespace {
bool Shown(const UnitVisual* visual) {
    return visual != nullptr && visual->Object()->ActiveInHierarchy();
}
}  // namespace

void Missle::Launch(Vec3 from, UnitVisual* to) {
    if (!Shown(to)) {
        PoolDestroy();
        return;
    }
    _startTime = engine::Time::time();
    GetTransform().SetPosition(from);
    _from = from;
    _to = to;
    _endPoint = to->GetTransform().Position() + ToOffset;
    FindEffect();
    if (engine::ParticleSystem* ps = _ps.Get()) {
        ps->SetTime(0.0f);
        ps->Play();
    }
}

void Missle::Update() {
    if (UnitVisual* to = _to.Get(); Shown(to)) {
        _endPoint = to->GetTransform().Position() + ToOffset;
    }
    // A flight time of 0 or less lands at once.
    const float t = FlyTime > 0.0f ? (engine::Time::time() - _startTime) / FlyTime : 2.0f;
    GetTransform().SetPosition(engine::Lerp(_from, _endPoint, t));
    if (t > 1.0f) {
        PoolDestroy();
    }
}

void Missle::PoolDestroy() {
    // The trail is cleared too: the object waits inactive in the pool, and its old
    // particles must not show up at their old places when it flies again.
    if (engine::ParticleSystem* ps = _ps.Get()) {
        ps->Stop(true, true);
    }
    _to.Reset();
    if (ObjectPool* pool = GetMyPool()) {
        pool->PoolDestroy(Object());
    }
}
