/*
 * Replaces the label's text if both a label and a serving Localization exist, and removes itself
 * either way.
 */
#include "localization/LocalizedText.h"

#include "engine/ui/Label.h"
#include "localization/Localization.h"

void LocalizedText::Start() {
    _text = GetComponent<engine::ui::Label>();
    if (_text != nullptr && Localization::Instance != nullptr) {
        _text->SetText((*Localization::Instance)[Text]);
    }
    engine::Destroy(this);
}
