/*
 * Start subscribes a handler that filters the animator's events by name and passes the matching
 * one to AttackEvent. OnDestroy withdraws that subscription, because the handler captures this and
 * must not run once the component is gone.
 */
#include "presentation/AnimationProxy.h"

#include <string>

#include "engine/render/Animation.h"
#include "presentation/UnitVisual.h"

void AnimationProxy::AttackEvent() {
    if (::UnitVisual* visual = UnitVisual.Get()) {
        visual->AttackEvent();
    }
}

void AnimationProxy::Start() {
    engine::Animator* animator = Object()->GetComponentInChildren<engine::Animator>(true);
    if (animator == nullptr) {
        return;
    }
    _animator = animator;
    _subscription = animator->OnAnimationEvent.Subscribe([this](const std::string& name) {
        if (name == AttackEventName) {
            AttackEvent();
        }
    });
}

void AnimationProxy::OnDestroy() {
    if (engine::Animator* animator = _animator.Get()) {
        animator->OnAnimationEvent.Unsubscribe(_subscription);
    }
    _animator.Reset();
}
