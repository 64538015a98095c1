#pragma once

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

class MainGame;

namespace engine::ui {
class Label;
}

namespace content {

// The score of the running game and the personal best, at the top of the screen.
// The text is rebuilt only when one of the two whole numbers changes.
class ScoreHud : public engine::Component {
public:
    static constexpr float FontSize = 44.0f;    // reference pixels, where the line fits
    static constexpr float SideMargin = 24.0f;  // kept free at both sides
    engine::Ref<MainGame> Game;
    engine::Ref<engine::ui::Label> Text;

    void Update() override;

private:
    long long _shownScore = -1;
    long long _shownBest = -1;
    int _shownWidth = 0;
    int _shownHeight = 0;
    float _shownScale = 0.0f;
};

// Adds the score label to the canvas and returns its component.
ScoreHud* BuildScoreHud(engine::GameObject* canvas, MainGame* game);

}  // namespace content
