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
    engine::Ref<MainGame> Game;
    engine::Ref<engine::ui::Label> Text;

    void Update() override;

private:
    long long _shownScore = -1;
    long long _shownBest = -1;
};

// Adds the score label to the canvas and returns its component.
ScoreHud* BuildScoreHud(engine::GameObject* canvas, MainGame* game);

}  // namespace content
