#pragma once

// Sits on the model object that carries the animator and forwards the attack
// animation's hit moment (the animation event "AttackEvent") to the visual on the
// template's root.

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine {
class Animator;
}

class UnitVisual;

class AnimationProxy : public engine::Component {
public:
    static constexpr const char* AttackEventName = "AttackEvent";

    // The visual on the template's root; set on the template.
    engine::Ref<::UnitVisual> UnitVisual;

    // Forwards to UnitVisual.AttackEvent() when the field is set.
    void AttackEvent();

    // Listens to the animator on this object (or the first one among its children).
    void Start() override;
    void OnDestroy() override;

private:
    engine::Ref<engine::Animator> _animator;
    engine::EventHandle _subscription = 0;
};
