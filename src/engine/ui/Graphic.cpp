/*
 * Stores the element's rectangle on Awake; until then Rect() is null.
 */
#include "engine/ui/Graphic.h"

namespace engine::ui {

void Graphic::Awake() {
    _rect = EnsureRect(Object());
}

}  // namespace engine::ui
