#pragma once

// Layout helpers that keep the screens readable from narrow portrait phones to wide
// landscape windows.
//
// FitWidth: the element is at most MaxWidth wide and leaves Margin free on each side
// of its parent. FitText: the label's font shrinks (down to MinSize) until its text
// fits the label's rectangle, and grows back to MaxSize when there is room.

#include <string>

#include "engine/core/Object.h"

class FitWidth : public engine::Component {
public:
    float MaxWidth = 900.0f;
    float Margin = 20.0f;

    void Update() override;
};

class FitText : public engine::Component {
public:
    float MaxSize = 40.0f;
    float MinSize = 18.0f;

    void Update() override;

private:
    std::string _fitted;
    float _width = -1.0f;
    float _height = -1.0f;
};
