#include "ui/MessageBox.h"

#include "engine/ui/Label.h"
#include "ui/UIShower.h"

void MessageBox::Awake() {
    _uiShower = GetComponent<UIShower>();
}

void MessageBox::Show(const std::string& text, Action yes, Action no) {
    _yesClick = std::move(yes);
    _noClick = std::move(no);
    if (TextBox) {
        TextBox->SetText(text);
    }
    if (_uiShower) {
        _uiShower->Show();
    }
}

bool MessageBox::IsShown() const {
    return _uiShower && _uiShower->IsShow;
}

void MessageBox::YesClick() {
    Answer(_yesClick);
}

void MessageBox::NoClick() {
    Answer(_noClick);
}

void MessageBox::Answer(const Action& action) {
    if (!IsShown()) {
        return;  // already answered
    }
    _uiShower->Hide();
    if (action) {
        // A copy: the action may ask a new question and replace the stored ones.
        Action run = action;
        run();
    }
}
