#pragma once

// The leaderboard screen and the game's entry point for submitting the best score.
// SendScore posts the saved best score (identity, name, score) and drops the answer.
// The pages of the leaderboard are not shown yet: Show opens the screen's panel,
// which says so and leads back to the menu.

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

class UIShower;

class ScoreSystem : public engine::Component {
public:
    // Opens the screen.
    void Show();
    // Posts the stored best score without showing anything.
    void SendScore();

    // Requests started by SendScore so far.
    int ScoresSent() const { return _sent; }

    void Start() override;

private:
    engine::Ref<UIShower> _uiShower;
    int _sent = 0;
};
