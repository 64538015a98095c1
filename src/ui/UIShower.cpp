#include "ui/UIShower.h"

#include <algorithm>

#include "engine/core/Time.h"

void UIShower::Awake() {
    GetTransform().SetLocalScale(engine::Vec3(IsShow ? 1.0f : 0.0f));
}

void UIShower::Update() {
    const engine::Vec3 target(IsShow ? 1.0f : 0.0f);
    const float t = std::clamp(Speed * engine::Time::smoothDeltaTime(), 0.0f, 1.0f);
    const engine::Vec3 scale = GetTransform().LocalScale();
    GetTransform().SetLocalScale(scale + (target - scale) * t);
}

bool UIShower::Settled() const {
    const engine::Vec3 s = GetTransform().LocalScale();
    return IsShow ? s.x > 0.999f : s.x == 0.0f;
}
