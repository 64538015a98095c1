#pragma once

// The leaderboard screen and the game's entry point for submitting the best score.
// SendScore posts the saved best score (identity, name, score) and keeps only the
// player's place from the answer.
// The pages of the leaderboard are not shown yet: Show opens the screen's panel,
// which says so and leads back to the menu.

#include <cstdint>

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

    // What the score server said to the latest SendScore request (the results panel
    // shows the place). Answers to earlier requests that arrive late are dropped.
    struct SendAnswer {
        enum class State { None, Waiting, Answered, Failed };
        State Status = State::None;
        int Request = 0;               // the request's number, counted from 1
        std::int64_t PlayerPlace = 0;  // counted from 0; set when answered
    };
    const SendAnswer& LastSendAnswer() const { return _lastSend; }

    void Start() override;

private:
    void RecordSendAnswer(int request, SendAnswer::State status, std::int64_t place);

    engine::Ref<UIShower> _uiShower;
    int _sent = 0;
    SendAnswer _lastSend;
};
