#pragma once

// The floating steering stick. The base shows up where the finger (or the held mouse
// button) first touches, the knob follows within a fixed radius, and the knob's offset
// scaled to length at most 1 is the steering vector. Without a touch, the "Horizontal"
// and "Vertical" input axes (keys, pad) give the vector.
//
// Positions are reference pixels: screen pixels (origin bottom-left) times
// 1080 / screen height. The base is anchored at the canvas's bottom-left corner, the
// knob at the base's centre.

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"

namespace engine::ui {
class RectTransform;
}

class TouchInput : public engine::Component {
public:
    // The steering vector, one for the whole program; written once per frame here.
    static engine::Vec2 MoveInput;

    engine::Ref<engine::ui::RectTransform> JoystickBG;  // the base image
    engine::Ref<engine::ui::RectTransform> Joystick;    // the knob image
    float Scale = 200.0f;                               // base radius, reference pixels

    void Update() override;

    engine::Vec2 TouchBegin() const { return _touchBegin; }

private:
    engine::Vec2 _touchBegin{0.0f};
    bool _lastTouch = false;
};
