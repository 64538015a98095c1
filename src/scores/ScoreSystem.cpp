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
    const int request = ++_sent;
    _lastSend = {SendAnswer::State::Waiting, request, 0};
    // The routine runs on this component and ends with it.
    StartRoutine(ScoreClient::SendScore(
        0,
        [this, request](const MorvaneScores::RespScores& r) {
            RecordSendAnswer(request, SendAnswer::State::Answered, r.PlayerPlace);
        },
        [this, request](const std::string&) {
            RecordSendAnswer(request, SendAnswer::State::Failed, 0);
        }));
}

void ScoreSystem::RecordSendAnswer(int request, SendAnswer::State status, std::int64_t place) {
    if (request == _lastSend.Request) {
        _lastSend = {status, request, place};
    }
}
