/*
 * Derives what a unit shows from its simulation prototype and packs it into a prefab. Attack type,
 * timing and model are worked out once, when the prefab is made; its Build callback then creates
 * fresh objects and components on each call, handing them the same mesh, material, skeleton and
 * controller. In play, SimulationPace adjusts the Animator beside it each frame.
 */
#include "content/UnitTemplates.h"

#include <algorithm>

#include "content/Effects.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/render/Animation.h"
#include "engine/render/MeshRenderer.h"
#include "presentation/AnimationProxy.h"
#include "presentation/Missle.h"

namespace content {

using namespace engine;

::AttackAnimationType AttackTypeFor(const sim::UnitPrototype& prototype) {
    // Tested before reach, so an area unit stays Mass however far it strikes.
    if (prototype.TargetType != sim::UnitTargetType::Single) {
        return ::AttackAnimationType::Mass;
    }
    // Strictly greater: a range equal to the radius is still melee.
    if (prototype.AttackRange > prototype.UnitRadius) {
        return ::AttackAnimationType::Range;
    }
    return ::AttackAnimationType::Mele;
}

AttackTiming TimingFor(const sim::UnitPrototype& prototype, float tickTime) {
    std::vector<float> phases = prototype.AttackDelay;
    for (float& p : phases) {
        // With ticks of 1/60 s, delays {0.3, 0.7} become about {0.308, 0.708}: the blow falls at
        // 0.308 s in a cycle of 1.017 s.
        p += 0.5f * std::max(tickTime, 0.0f);
    }
    return TimingFromDelays(phases);
}

Quat ModelTurn() {
    return RotationY(-90.0f);
}

Prefab MakeUnitPrefab(const sim::UnitPrototype& prototype, const SoundClips& clips) {
    const UnitKind kind = KindForMeshId(prototype.MeshId);
    auto model =
        std::make_shared<const UnitModel>(MakeUnitModel(kind, TimingFor(prototype, 1.0f / 60.0f)));
    const ::AttackAnimationType type = AttackTypeFor(prototype);
    const std::vector<AudioClipPtr>& blows = clips.BlowsOf(kind);
    const std::vector<AudioClipPtr>& deaths = clips.Deaths;
    Prefab prefab;
    prefab.Name = KindName(kind);
    // Capturing by value copies both clip lists, though they are references here, so Build does
    // not depend on the lifetime of clips.
    prefab.Build = [model, type, blows, deaths](Scene& scene, GameObject* parent) {
        GameObject* root = scene.CreateObject(KindName(model->Kind), parent);
        auto* visual = root->AddComponent<UnitVisual>();
        visual->AttackAnimationType = type;
        visual->AttackSounds = blows;
        visual->DieSounds = deaths;

        GameObject* body = scene.CreateObject("Model", root);
        body->GetTransform().SetLocalScale(Vec3(model->Scale));
        body->GetTransform().SetLocalRotation(ModelTurn());
        body->AddComponent<SkinnedMeshRenderer>(model->Mesh, model->Material, model->Skeleton);
        body->AddComponent<Animator>(model->Skeleton, model->Controller);
        body->AddComponent<AnimationProxy>()->UnitVisual = visual;
        body->AddComponent<SimulationPace>();

        if (type == ::AttackAnimationType::Range) {
            // A child of the body, because the point is given before Scale and must take on the
            // body's scale and turn.
            GameObject* point = scene.CreateObject("MisslePoint", body);
            point->GetTransform().SetLocalPosition(model->MisslePoint);
            visual->MisslePoint = point;
        }
        if (type == ::AttackAnimationType::Mass) {
            ParticleSystem* burst = MakeAreaBurst(scene, body);
            burst->Object()->SetName("HitParticles");
            burst->GetTransform().SetLocalPosition(model->HitPoint);
            visual->HitParticles = burst;
        }
        return root;
    };
    return prefab;
}

Prefab MakeMisslePrefab() {
    Prefab prefab;
    prefab.Name = "Arrow";
    prefab.Build = [](Scene& scene, GameObject* parent) {
        GameObject* arrow = MakeArrow(scene, parent);
        auto* missle = arrow->AddComponent<Missle>();
        missle->ToOffset = Vec3(0.0f, 1.1f, 0.0f);
        missle->FlyTime = 0.3f;
        return arrow;
    };
    return prefab;
}

void SimulationPace::Update() {
    if (!_lookedUp) {
        // Set even if the lookup finds nothing, so it runs only once.
        _lookedUp = true;
        _animator = Object()->GetComponent<Animator>();
    }
    Animator* animator = _animator.Get();
    const float dt = Time::deltaTime();
    // Also guards the division below; a paused frame keeps the previous Speed.
    if (animator == nullptr || dt <= 0.0f) {
        return;
    }
    // A 0.05 s frame gives 0.02 / 0.05 = 0.4; a 0.005 s frame gives 3.
    animator->Speed = std::clamp(dt, MinStep, MaxStep) / dt;
}

}  // namespace content
