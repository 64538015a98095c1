/*
 * Registers pointer-driven elements with the UI system and, before drawing, tints their target
 * graphic; disabled wins over pressed, and pressed over hovered.
 */
#include "engine/ui/Selectable.h"

#include "engine/ui/Canvas.h"

namespace engine::ui {

void Selectable::Awake() {
    EnsureRect(Object());
    if (!TargetGraphic) {
        TargetGraphic = Ref<Graphic>(GetComponent<Graphic>());
    }
    if (UiSystem* ui = UiSystem::Current()) {
        ui->RegisterSelectable(this);
    }
}

void Selectable::PrepareDraw() {
    // Looked up again here, since the graphic may have been added after Awake.
    if (!TargetGraphic) {
        TargetGraphic = Ref<Graphic>(GetComponent<Graphic>());
    }
    if (Graphic* g = TargetGraphic.Get()) {
        if (!Interactable) {
            g->Tint = DisabledColor;
        } else if (IsPressed()) {
            g->Tint = PressedColor;
        } else if (IsHovered()) {
            g->Tint = HighlightedColor;
        } else {
            g->Tint = NormalColor;
        }
    }
}

}  // namespace engine::ui
