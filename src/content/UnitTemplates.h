#pragma once

// The scene templates of the battle: one per unit kind of the tuning asset, and the
// projectile.
//
// A unit template:
//   <Kind>            UnitVisual (attack type, blow and death sounds, launch point,
//                     hit effect)
//     Model           SkinnedMeshRenderer (the kind's mesh and the unit material),
//                     Animator ("Alive", "Attack", "Walk"), AnimationProxy (to the
//                     root's UnitVisual), SimulationPace; scaled to the kind's size
//       MisslePoint   where arrows leave the bow (ranged kinds)
//       HitParticles  the area burst on the ground in front (area kinds)
//
// The projectile template: an arrow with a trail and a Missle.

#include <memory>

#include "content/SoundClips.h"
#include "content/UnitModels.h"
#include "engine/core/Prefab.h"
#include "presentation/UnitVisual.h"
#include "simulation/Records.h"

namespace content {

// What a kind's blow shows, from the simulation's rules for the kind: area blows
// (TargetType Multiple) burst on the ground, a reach beyond the unit's own radius
// shoots arrows, anything else strikes in melee.
::AttackAnimationType AttackTypeFor(const sim::UnitPrototype& prototype);

// The attack cycle of a kind as the simulation runs it, with ticks of tickTime
// seconds: every phase lasts until the first tick at or after its end, on average
// half a tick longer than its duration.
AttackTiming TimingFor(const sim::UnitPrototype& prototype, float tickTime);

// The local rotation of a unit's "Model" child. The models are built facing +Z; a
// heading of 0 looks along the plane's -x, and the unit's root turns by the heading
// about its up axis, so the model sits a quarter turn to the right of the root.
engine::Quat ModelTurn();

// The template of a unit kind (model by MeshId, timing from its attack delays).
engine::Prefab MakeUnitPrefab(const sim::UnitPrototype& prototype, const SoundClips& clips);

// The projectile: flies in Missle::FlyTime at the target's chest.
engine::Prefab MakeMisslePrefab();

// Keeps a model's animation at the pace of the simulation, which advances each
// rendered frame by the frame time clamped to 0.015..0.02 s: a slow frame plays
// the animation no further than the simulation went.
class SimulationPace : public engine::Component {
public:
    static constexpr float MinStep = 0.015f;
    static constexpr float MaxStep = 0.02f;

    void Update() override;

private:
    engine::Ref<engine::Animator> _animator;
    bool _lookedUp = false;
};

}  // namespace content
