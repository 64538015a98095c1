#pragma once

// Buttons, switches and input fields.
//
//   button->OnClick.Subscribe([] { ... });
//   toggle->OnValueChanged.Subscribe([](bool on) { ... });
//   field->OnSubmit.Subscribe([](const std::string& text) { ... });

#include <string>

#include "engine/core/Event.h"
#include "engine/ui/Image.h"
#include "engine/ui/Label.h"
#include "engine/ui/Selectable.h"

namespace engine::ui {

class Button : public Selectable {
public:
    Event<> OnClick;

    // A click as if from the pointer (nothing happens when not interactable).
    void Click() override;
};

// An on/off switch. Clicking flips it; its knob sits right when on.
class Switch : public Selectable {
public:
    // Raised with the new value whenever the value changes (by click or SetIsOn).
    Event<bool> OnValueChanged;

    Ref<Image> Track;         // coloured OnColor / OffColor
    Ref<RectTransform> Knob;  // moved to the right or left end of the track
    ui::Color OnColor = Rgb(0x33B249);
    ui::Color OffColor = Rgb(0x8A8A8A);

    bool IsOn() const { return _isOn; }
    void SetIsOn(bool on);
    void SetIsOnWithoutNotify(bool on);

    float KnobInset = 4.0f;  // reference pixels between the knob and the track's end

    void Click() override;
    void PrepareDraw() override;

private:
    bool _isOn = false;
};

// A one-line text field. A press on it gives it the focus (and asks the platform for
// text input); a press anywhere else, Return, or Unfocus takes the focus away.
// While focused it takes typed text, Backspace removes the last character, and
// Return confirms.
class InputField : public Selectable {
public:
    Ref<Label> TextComponent;  // shows the text (rich text off: tags show as typed)
    Ref<Label> Placeholder;    // shown while the text is empty and the field unfocused
    int CharacterLimit = 0;    // code points; 0 for no limit

    Event<const std::string&> OnValueChanged;  // every change of the text
    Event<const std::string&> OnSubmit;        // Return pressed
    Event<const std::string&> OnEndEdit;       // the focus was lost (after OnSubmit)

    const std::string& Text() const { return _text; }
    // Sets the text (cut to CharacterLimit); raises OnValueChanged when it changed.
    void SetText(std::string text);

    bool IsFocused() const { return _focused; }
    void Focus();
    void Unfocus();

    // Called by the UI system with this frame's keyboard input while focused.
    void HandleKeyboard(const std::string& typed, bool backspace, bool confirm);
    // Called by the UI system when the focus moves.
    void SetFocusedState(bool focused);

    void PointerDown() override;
    void PrepareDraw() override;
    void OnDestroy() override;

private:
    std::string _text;
    bool _focused = false;
    double _focusTime = 0.0;
};

}  // namespace engine::ui
