#include "ui/InputUI.h"

#include "engine/ui/Controls.h"
#include "ui/UIShower.h"

void InputUI::FindParts() {
    if (!_uIShower) {
        _uIShower = GetComponent<UIShower>();
    }
    if (!_inputField) {
        _inputField = Object()->GetComponentInChildren<engine::ui::InputField>(true);
    }
}

void InputUI::Show(Callback callback) {
    Show(std::move(callback), "", {});
}

void InputUI::Show(Callback callback, const std::string& text, std::function<void()> cancel) {
    FindParts();
    if (engine::ui::InputField* field = _inputField.Get()) {
        field->SetText(text);
    }
    _callback = std::move(callback);
    _cancel = std::move(cancel);
    if (UIShower* shower = _uIShower.Get()) {
        shower->Show();
    }
}

void InputUI::CancelClick() {
    FindParts();
    if (UIShower* shower = _uIShower.Get()) {
        shower->Hide();
    }
    if (engine::ui::InputField* field = _inputField.Get()) {
        field->Unfocus();
    }
    if (_cancel) {
        const std::function<void()> cancel = _cancel;
        cancel();
    }
}

void InputUI::SendClick() {
    FindParts();
    if (UIShower* shower = _uIShower.Get()) {
        // Hidden before the callback runs; in the other order a callback that calls Show again
        // would have its new panel closed.
        shower->Hide();
    }
    engine::ui::InputField* field = _inputField.Get();
    if (field) {
        field->Unfocus();
    }
    if (_callback) {
        // A copy: the callback may call Show again, which replaces _callback.
        const Callback callback = _callback;
        callback(field ? field->Text() : std::string());
    }
}

bool InputUI::IsShown() const {
    return _uIShower && _uIShower->IsShow;
}
