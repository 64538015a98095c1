#include "controller/AutoSoloGame.h"

#include "controller/MainGame.h"

void AutoSoloGame::Start() {
    MainGame* game = Game.Get();
    if (game == nullptr) {
        return;
    }
    _subscription = game->OnGameEnd.Subscribe([this](bool /*canContinue*/) {
        if (_pending == 0) {
            _pending = StartRoutine(NewGame(RestartDelay));
        }
    });
    // The controller resets itself at its own scene start; the first game follows
    // in the next frame, whichever of the two started first.
    _pending = StartRoutine(NewGame(0.0f));
}

void AutoSoloGame::OnDestroy() {
    if (MainGame* game = Game.Get()) {
        game->OnGameEnd.Unsubscribe(_subscription);
    }
}

engine::Routine AutoSoloGame::NewGame(float delay) {
    if (delay > 0.0f) {
        co_await engine::Seconds{delay};
    } else {
        co_await engine::NextFrame{};
    }
    _pending = 0;
    MainGame* game = Game.Get();
    if (game == nullptr) {
        co_return;
    }
    game->ResetGame();
    game->StartGame();
    ++_games;
}
