#include "scores/ScoreSystem.h"

#include "scores/ScoreClient.h"
#include "ui/UIShower.h"

void ScoreSystem::Start() {
    _uiShower = GetComponent<UIShower>();
}

void ScoreSystem::Show() {
    if (!_uiShower) {
        _uiShower = GetComponent<UIShower>();
    }
    if (_uiShower) {
        _uiShower->Show();
    }
}

void ScoreSystem::SendScore() {
    ++_sent;
    StartRoutine(ScoreClient::SendScore(0, {}, {}));
}
