#pragma once

// The leaderboard screen, and the game's entry point for submitting the best score.
//
// It shows one page of the online leaderboard (10 rows) in three text columns, place,
// name and score, with the player's own row in the highlight colour; it pages forward
// and back, jumps to the page that holds the player and lets him change the name he
// is listed under. Before the leaderboard is shown for the first time the player is
// asked for a name with the text-entry dialog.
//
// Requests started by quick clicks run side by side. Only the answer to the latest
// page request is shown (an earlier one that arrives later is dropped), so what is on
// screen always is the page that _page names. Of the answer to SendScore only the
// player's place is kept (the results panel of the main menu shows it).

#include <cstdint>
#include <functional>
#include <string>

#include <cstdint>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "scores/ScoreRecords.h"

class UIShower;
class InputUI;
namespace engine::ui {
class Label;
}

class ScoreSystem : public engine::Component {
public:
    static constexpr std::int32_t PageSize = 10;
    // Names are kept to what the score server keeps: this many code points.
    static constexpr std::size_t MaxNameCharacters = 32;
    static constexpr const char* HighlightOpen = "<color=#00A5CC>";
    static constexpr const char* HighlightClose = "</color>";

    // ---- Set in the scene ----
    engine::Ref<engine::ui::Label> PlaceText;
    engine::Ref<engine::ui::Label> NameText;  // also the loading and error messages
    engine::Ref<engine::ui::Label> ScoreText;
    engine::Ref<::InputUI> InputUI;  // the name dialog
    // Leaves the leaderboard for the menu (set by the scene): the first visit's name
    // dialog, cancelled, goes there.
    std::function<void()> OnBack;

    // Opens the leaderboard (the name dialog first while the player has no name).
    void Show();
    // Posts the stored best score without showing anything.
    void SendScore();

    // The screen's buttons.
    void NextClick();
    void PrevClick();
    void UserClick();
    void NameClick();

    // The page shown or being loaded (0 for the first), and the player's place from the
    // last shown answer (counted from 0).
    std::int32_t Page() const { return _page; }
    std::int32_t MyPlace() const { return _myPlace; }
    // Requests started by SendScore so far.
    int ScoresSent() const { return _sent; }
    // A page request is on its way.
    bool Loading() const { return _loading; }

    // The name as it is kept: valid UTF-8 (a bad byte becomes U+FFFD), without control
    // characters, at most MaxNameCharacters code points; an empty one becomes "Guest"
    // and four digits.
    static std::string CleanName(const std::string& name);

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
    void ShowPage(std::int32_t page);
    // Hides the board and opens the name dialog; the entered name is kept, then the board
    // comes back: from its first page on a first visit, else on the page it showed.
    void AskName(bool firstVisit);
    void ChangeName(const std::string& name);
    void ScoreClient_OnSuccess(const MorvaneScores::RespScores& r);
    void ScoreClient_OnError(const std::string& e);
    void FindShower();

    engine::Ref<UIShower> _uiShower;
    std::int32_t _page = 0;
    std::int32_t _myPlace = 0;
    // Counts page requests; an answer is shown only while its number is the latest.
    std::uint64_t _request = 0;
    bool _loading = false;
    int _sent = 0;
    SendAnswer _lastSend;
};
