#include "ui/TouchInput.h"

#include <limits>

#include "engine/core/Input.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/RectTransform.h"

using engine::Vec2;

engine::Vec2 TouchInput::MoveInput{0.0f};

void TouchInput::Update() {
    const Vec2 keys(engine::Input::GetAxis("Horizontal"), engine::Input::GetAxis("Vertical"));

    engine::ui::RectTransform* base = JoystickBG.Get();
    engine::ui::RectTransform* knob = Joystick.Get();
    const Vec2 baseSize(2.0f * Scale, 2.0f * Scale);
    const Vec2 knobSize = baseSize / 8.0f;
    const float k = knobSize.x;
    if (base != nullptr) {
        base->SizeDelta = baseSize;
    }
    if (knob != nullptr) {
        knob->SizeDelta = knobSize;
    }

    const bool held = engine::Input::GetButton("Fire1");
    const int screenHeight = engine::Screen::Height();
    const float referenceHeight =
        engine::ui::CanvasReferenceHeight(base != nullptr ? base->Object() : Object());
    const float toReference =
        screenHeight > 0 ? referenceHeight / static_cast<float>(screenHeight) : 1.0f;
    const Vec2 p = engine::Input::MousePosition() * toReference;

    if (!held) {
        if (base != nullptr) {
            constexpr float far = std::numeric_limits<float>::max();
            base->AnchoredPosition = Vec2(far, far);  // off screen: not seen
        }
        _lastTouch = false;
        MoveInput = keys;
        return;
    }

    if (!_lastTouch) {
        _touchBegin = p;
    }
    if (base != nullptr) {
        base->AnchoredPosition = _touchBegin;
    }
    const float r = Scale - 0.5f * k;
    const Vec2 c = engine::ClampMagnitude(p - _touchBegin, r);
    if (knob != nullptr) {
        knob->AnchoredPosition = c;
    }
    MoveInput = r > 0.0f ? c / r : Vec2(0.0f);
    _lastTouch = true;
}
