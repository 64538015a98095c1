#pragma once

// The one yes/no dialog of the game: the quit question, the continue-by-video offer
// and the rating request.
//
//   messageBox->Show(Localization::Instance->operator[]("quit"), [] { Quit(); }, {});
//
// An answer is taken only while the dialog is shown: a second press in the same frame
// (two fingers, yes and no at once) or one on the shrinking panel does nothing, so
// exactly one action runs per question.

#include <functional>
#include <string>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine::ui {
class Label;
}
class UIShower;

class MessageBox : public engine::Component {
public:
    using Action = std::function<void()>;

    // The question.
    engine::Ref<engine::ui::Label> TextBox;

    // Stores both actions (either may be empty), sets the text and shows the panel.
    // A later Show replaces text and actions.
    void Show(const std::string& text, Action yes, Action no);
    // Bound to the dialog's buttons: hide the panel, then run the stored action.
    void YesClick();
    void NoClick();

    bool IsShown() const;

    // Takes the panel's UIShower (added before this component).
    void Awake() override;

private:
    void Answer(const Action& action);

    engine::Ref<UIShower> _uiShower;
    Action _yesClick;
    Action _noClick;
};
