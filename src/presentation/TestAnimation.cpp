/*
 * Looks up the animator once in Start, then pushes the switches in Update, doing nothing while
 * there is none.
 */
#include "presentation/TestAnimation.h"

#include "engine/render/Animation.h"

void TestAnimation::Start() {
    _animator = GetComponent<engine::Animator>();
}

void TestAnimation::Update() {
    if (engine::Animator* animator = _animator.Get()) {
        animator->SetBool("Attack", Attack);
        animator->SetBool("Alive", Alive);
        animator->SetBool("Walk", Walk);
    }
}
