#pragma once

// Shows and hides a panel by growing it to full size or shrinking it to nothing.
// Every panel, button row and dialog carries one; the screen flow switches screens
// only through them.
//
// The ease is frame-rate independent: each frame the local scale moves toward its
// target by the factor 12 x smoothed frame time (clamped to [0, 1]), so the remaining
// difference shrinks by (1 - 12 dt) per frame. A shrunk panel stays active; at zero
// scale it is neither drawn nor touchable.

#include <functional>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine::ui {
class RectTransform;
}

class UIShower : public engine::Component {
public:
    static constexpr float Speed = 12.0f;

    explicit UIShower(bool isShow = true) : IsShow(isShow) {}

    // Whether the panel should be shown.
    bool IsShow = true;

    void Show() { IsShow = true; }
    void Hide() { IsShow = false; }

    // Binds a button of this panel: a click runs `action` only while the panel is
    // meant to show, so a press on a button that is shrinking away does nothing.
    void Bind(engine::GameObject* button, std::function<void()> action);

    // Shown, or hidden and at zero scale (no longer on its way).
    bool Settled() const;

    // Takes the panel's rectangle and starts in the final state without animating.
    void Awake() override;
    void Update() override;

private:
    engine::Ref<engine::ui::RectTransform> _myRect;
};
