#include "ui/UIShower.h"

#include <algorithm>

#include "engine/core/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/RectTransform.h"

void UIShower::Awake() {
    _myRect = engine::ui::EnsureRect(Object());
    _myRect->SetLocalScale(engine::Vec3(IsShow ? 1.0f : 0.0f));
}

void UIShower::Update() {
    if (!_myRect) {
        return;
    }
    const engine::Vec3 target(IsShow ? 1.0f : 0.0f);
    // Frames of 1/12 s or longer give 1, so the scale lands on the target instead of overshooting.
    const float t = std::clamp(Speed * engine::Time::smoothDeltaTime(), 0.0f, 1.0f);
    const engine::Vec3 scale = _myRect->LocalScale();
    _myRect->SetLocalScale(scale + (target - scale) * t);
}

bool UIShower::Settled() const {
    const engine::Vec3 s = GetTransform().LocalScale();
    return IsShow ? s.x > 0.999f : s.x == 0.0f;
}

void UIShower::Bind(engine::GameObject* button, std::function<void()> action) {
    auto* b = button ? button->GetComponent<engine::ui::Button>() : nullptr;
    if (!b) {
        return;
    }
    engine::Ref<UIShower> shown(this);
    b->OnClick.Subscribe([shown, action = std::move(action)] {
        if (shown && shown->IsShow) {
            action();
        }
    });
}
