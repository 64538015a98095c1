#pragma once

// Runs solo games back to back while the game has no menus: starts one when the scene
// starts and, a few seconds after a loss, a new one, through ResetGame and StartGame
// as the screen flow does.

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

class MainGame;

class AutoSoloGame : public engine::Component {
public:
    engine::Ref<MainGame> Game;
    float RestartDelay = 3.0f;  // seconds between a loss and the next game

    // Games started so far.
    int GamesStarted() const { return _games; }

    void Start() override;
    void OnDestroy() override;

private:
    engine::Routine NewGame(float delay);

    engine::EventHandle _subscription = 0;
    engine::RoutineHandle _pending = 0;
    int _games = 0;
};
