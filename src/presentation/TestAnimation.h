#pragma once

// Preview of a unit model's animator while working on models (not used in play):
// every rendered frame it copies the three switches to the animator on its object.

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine {
class Animator;
}

class TestAnimation : public engine::Component {
public:
    bool Attack = false;
    bool Alive = false;
    bool Walk = false;

    void Start() override;
    void Update() override;

private:
    engine::Ref<engine::Animator> _animator;
};
