#pragma once

// The text-entry dialog: a panel with one input field and a confirm button. Show
// clears the field and opens the panel; confirming closes it and hands the text to
// the callback given to the last Show.
//
//   inputUI->Show([](const std::string& name) { ChangeName(name); });

#include <functional>
#include <string>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine::ui {
class InputField;
}
class UIShower;

class InputUI : public engine::Component {
public:
    using Callback = std::function<void(const std::string&)>;

    // Found on first use when the scene leaves them empty: the first input field on
    // this object or its children, and this object's UIShower.
    engine::Ref<engine::ui::InputField> _inputField;
    engine::Ref<UIShower> _uIShower;

    // Clears the field, keeps `callback` (replacing an earlier one) and shows the panel.
    void Show(Callback callback);
    // The same with `text` in the field (a name being changed starts from the current
    // one) and `cancel` called when the dialog is closed without confirming (the cancel
    // button).
    void Show(Callback callback, const std::string& text, std::function<void()> cancel);
    // Bound to the cancel button: hides the panel and calls the kept cancel action.
    void CancelClick();
    // Bound to the confirm button: hides the panel, then calls the kept callback with
    // the field's text (possibly empty). The callback is kept, so a second confirm
    // calls it again.
    void SendClick();

    bool IsShown() const;

private:
    void FindParts();

    Callback _callback;
    std::function<void()> _cancel;
};
