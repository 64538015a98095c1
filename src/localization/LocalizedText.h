#pragma once

// On a text label: at scene start, swaps the label's text for the localized text of
// `Text`, then removes itself (a change of language shows on the next scene load).

#include <string>

#include "engine/core/Object.h"

namespace engine::ui {
class Label;
}

class LocalizedText : public engine::Component {
public:
    LocalizedText() = default;
    explicit LocalizedText(std::string name) : Text(std::move(name)) {}

    std::string Text;  // the lookup name

    void Start() override;

private:
    engine::ui::Label* _text = nullptr;
};
