/*
 * Adjusts an element's width and a label's font size on each frame's Update, from the current size
 * of the rectangles around them.
 */
#include "ui/Fit.h"

#include <algorithm>

#include "engine/ui/Label.h"
#include "engine/ui/RectTransform.h"

void FitWidth::Update() {
    auto* rect = GetComponent<engine::ui::RectTransform>();
    engine::GameObject* parent = Object()->Parent();
    auto* parentRect = parent ? parent->GetComponent<engine::ui::RectTransform>() : nullptr;
    if (!rect || !parentRect) {
        return;
    }
    // With the defaults a parent 400 wide gives 360, and one 1200 wide gives 900. A parent
    // narrower than both margins gives 0, not a negative width.
    const float room = parentRect->LocalRect().Size().x - 2.0f * Margin;
    rect->SizeDelta.x = std::max(0.0f, std::min(MaxWidth, room));
}

void FitText::Update() {
    auto* label = GetComponent<engine::ui::Label>();
    if (!label || !label->Rect()) {
        return;
    }
    const engine::Vec2 room = label->Rect()->LocalRect().Size();
    if (room.x <= 0.0f || room.y <= 0.0f || label->Rect()->CanvasScale() <= 0.0f) {
        return;
    }
    // Measuring is repeated only when the text or the room has changed.
    if (label->Text() == _fitted && room.x == _width && room.y == _height) {
        return;
    }
    _fitted = label->Text();
    _width = room.x;
    _height = room.y;
    label->FontSize = MaxSize;
    // From 40 the tenth step reaches 18, so the default sizes end well before the limit of 24
    // steps.
    for (int i = 0; i < 24 && label->FontSize > MinSize; ++i) {
        const engine::Vec2 need = label->PreferredSize();
        if (need.x <= room.x && need.y <= room.y) {
            break;
        }
        label->FontSize = std::max(MinSize, label->FontSize * 0.92f);
    }
}
