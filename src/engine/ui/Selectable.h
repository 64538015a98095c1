#pragma once

// Base of the elements that react to the pointer: buttons, switches, input fields.
// The pointer reaches one through a raycast-target graphic on its object or on a
// descendant. A press counts as a click when it is released over the same element.
// The target graphic is tinted by state (normal, hovered, pressed, disabled).

#include "engine/core/Object.h"
#include "engine/ui/Color.h"
#include "engine/ui/Graphic.h"

namespace engine::ui {

class Selectable : public Component {
public:
    // A selectable that is not interactable still catches the pointer but does
    // nothing with it.
    bool Interactable = true;
    // The graphic tinted by state; the first graphic on the same object by default.
    Ref<Graphic> TargetGraphic;
    ui::Color NormalColor = Colors::White;
    ui::Color HighlightedColor{0.92f, 0.92f, 0.92f, 1.0f};
    ui::Color PressedColor{0.75f, 0.75f, 0.75f, 1.0f};
    ui::Color DisabledColor{0.75f, 0.75f, 0.75f, 0.5f};

    void Awake() override;

    RectTransform* Rect() const { return GetComponent<RectTransform>(); }
    bool IsPressed() const { return _pressed > 0; }
    bool IsHovered() const { return _hovered; }

    // Called by the UI system.
    virtual void PointerDown() { ++_pressed; }
    virtual void PointerUp() {
        if (_pressed > 0) {
            --_pressed;
        }
    }
    virtual void Click() {}
    void SetHovered(bool hovered) { _hovered = hovered; }
    // Brings the graphics up to date with the state, just before they are laid out
    // and drawn.
    virtual void PrepareDraw();

private:
    int _pressed = 0;
    bool _hovered = false;
};

}  // namespace engine::ui
