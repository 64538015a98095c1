/*
 * Gives buttons, switches and text fields their behaviour: clicks and keyboard input change the
 * stored state, and events tell the listeners. PrepareDraw copies that state into the linked
 * graphics, so changing a value needs no separate redraw call. A field's focus is decided by
 * UiSystem: Focus and Unfocus just ask it, and the field's own flag follows in SetFocusedState,
 * which also raises OnEndEdit.
 */
#include "engine/ui/Controls.h"

#include <cmath>

#include "engine/core/Time.h"
#include "engine/ui/Canvas.h"

namespace engine::ui {

// ---- Button --------------------------------------------------------------------------

void Button::Click() {
    if (Interactable && IsActiveAndEnabled()) {
        OnClick.Raise();
    }
}

// ---- Switch --------------------------------------------------------------------------

void Switch::SetIsOn(bool on) {
    if (on == _isOn) {
        return;
    }
    // Stored before the event, so a listener that reads IsOn sees the new value, and one that sets
    // the same value again stops at the check above.
    _isOn = on;
    OnValueChanged.Raise(on);
}

void Switch::SetIsOnWithoutNotify(bool on) {
    _isOn = on;
}

void Switch::Click() {
    if (Interactable && IsActiveAndEnabled()) {
        SetIsOn(!_isOn);
    }
}

void Switch::PrepareDraw() {
    Selectable::PrepareDraw();
    if (Image* track = Track.Get()) {
        track->Color = _isOn ? OnColor : OffColor;
    }
    if (RectTransform* knob = Knob.Get()) {
        const float end = _isOn ? 1.0f : 0.0f;
        // Anchor and pivot share the same end, so when on, an offset of -4 leaves the knob's right
        // edge 4 reference pixels inside the right end; off mirrors this.
        knob->AnchorMin = knob->AnchorMax = Vec2(end, 0.5f);
        knob->Pivot = Vec2(end, 0.5f);
        knob->AnchoredPosition = Vec2(_isOn ? -KnobInset : KnobInset, 0.0f);
    }
}

// ---- InputField ------------------------------------------------------------------------

void InputField::SetText(std::string text) {
    // Counted and cut by code point, since cutting bytes could split a character: with a limit of
    // 2, "éab" becomes "éa", which is three bytes.
    if (CharacterLimit > 0 && CountCodePoints(text) > static_cast<std::size_t>(CharacterLimit)) {
        const std::u32string codes = DecodeUtf8(text);
        text.clear();
        for (int i = 0; i < CharacterLimit; ++i) {
            AppendUtf8(text, codes[static_cast<std::size_t>(i)]);
        }
    }
    if (text == _text) {
        return;
    }
    _text = std::move(text);
    if (Label* label = TextComponent.Get()) {
        label->SetText(_text);
    }
    OnValueChanged.Raise(_text);
}

void InputField::Focus() {
    if (UiSystem* ui = UiSystem::Current()) {
        ui->SetFocus(this);
    }
}

void InputField::Unfocus() {
    if (!_focused) {
        return;
    }
    if (UiSystem* ui = UiSystem::Existing()) {
        ui->SetFocus(nullptr);
    }
}

void InputField::SetFocusedState(bool focused) {
    if (focused == _focused) {
        return;
    }
    _focused = focused;
    _focusTime = Time::timeAsDouble();
    if (!focused) {
        OnEndEdit.Raise(_text);
    }
}

void InputField::PointerDown() {
    Selectable::PointerDown();
}

void InputField::HandleKeyboard(const std::string& typed, bool backspace, bool confirm) {
    if (!_focused || !Interactable) {
        return;
    }
    std::string text = _text;
    std::size_t count = CountCodePoints(text);
    for (char32_t code : DecodeUtf8(typed)) {
        if (code < 0x20 || code == 0x7F || code == 0xFFFD) {
            continue;  // control characters, line breaks, broken bytes
        }
        if (CharacterLimit > 0 && count >= static_cast<std::size_t>(CharacterLimit)) {
            break;
        }
        AppendUtf8(text, code);
        ++count;
    }
    // Applied after the typed characters, so "ab" and Backspace in one frame add just "a".
    if (backspace) {
        PopLastCodePoint(text);
    }
    SetText(std::move(text));
    if (confirm) {
        OnSubmit.Raise(_text);
        Unfocus();
    }
}

void InputField::PrepareDraw() {
    Selectable::PrepareDraw();
    if (Label* label = TextComponent.Get()) {
        label->RichText = false;
        // Repeated at each draw because a label linked after the text was set would otherwise stay
        // stale.
        label->SetText(_text);
        // The caret blinks twice a second, starting visible when the focus comes.
        const double since = Time::timeAsDouble() - _focusTime;
        label->ShowCaret = _focused && std::fmod(since, 1.0) < 0.5;
    }
    if (Label* placeholder = Placeholder.Get()) {
        placeholder->SetEnabled(_text.empty() && !_focused);
    }
}

void InputField::OnDestroy() {
    if (_focused) {
        // Cleared first, so a SetFocusedState(false) arriving during teardown finds no change and
        // raises nothing.
        _focused = false;
        if (UiSystem* ui = UiSystem::Existing()) {
            ui->DropFocus(this);
        }
    }
}

}  // namespace engine::ui
