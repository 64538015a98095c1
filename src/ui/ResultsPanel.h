#pragma once

// The results of the last game on the main menu: score, best score (with a pulsing
// "new best" title when the game beat the best it started with), the army's peak
// size, the time survived and the player's leaderboard place once the score server
// has answered (a quiet "offline" when it could not be reached).
//
// The panel never covers the menu's buttons: where the screen is wide enough it
// stands beside the button column, otherwise it takes the place of the menu header
// at the top (the header hides while the panel shows; the panel repeats the best
// score). The choice follows the screen's shape frame by frame.

#include <cstdint>
#include <string>

#include "controller/GameResults.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"

class UIShower;
class ScoreSystem;
namespace engine::ui {
class Label;
class Image;
}  // namespace engine::ui

class ResultsPanel : public engine::Component {
public:
    // What is known of the player's place.
    enum class PlaceState { Unknown, Placed, Offline };

    // ---- Set in the scene ----
    engine::Ref<UIShower> Shower;  // the panel's own
    engine::Ref<UIShower> Header;  // the menu header it replaces on narrow screens
    engine::Ref<engine::ui::Label> Title;
    engine::Ref<engine::ui::Label> ScoreValue;
    engine::Ref<engine::ui::Label> BestValue;
    engine::Ref<engine::ui::Label> ArmyValue;
    engine::Ref<engine::ui::Label> TimeValue;
    engine::Ref<engine::ui::Label> PlaceText;
    engine::Ref<engine::ui::Image> BestGlow;  // behind the best score on a new best

    // Placement, in reference pixels. Beside the column when the canvas is at least
    // SideMinWidth wide: centred in the room left of it, top at SideTop above the
    // middle. Otherwise at the top, TopInset below the screen's edge.
    engine::Vec2 Size{440.0f, 310.0f};
    float PlaceLineHeight = 46.0f;  // taken off the bottom while no place is known
    float ColumnWidth = 440.0f;
    float SideMinWidth = 1480.0f;
    float SideTop = 187.0f;
    float TopInset = 16.0f;

    // ---- The feed: which game's results are open, and the post made at its end ----
    // Opens the panel on these results (shown with the main menu until closed).
    void Open(const GameResults& results);
    // With the main menu: opens the results of `last` when that game ended since the
    // panel last opened, and shows the panel while it is open, in the header's place on
    // a narrow screen.
    void ShowWithMenu(const GameResults* last, UIShower* header);
    // Closed by the player, or a new game has started.
    void Close();
    bool IsOpen() const { return _open; }
    // The game whose results were last opened (0: none).
    std::uint32_t ResultsGame() const { return _game; }
    // The score post made when game `game` ended: the newest request of `scores`. Its
    // answer writes the place line while that game's results are open; a game that
    // posted nothing at its end (given up) has no place line.
    void AwaitPlace(std::uint32_t game, ::ScoreSystem* scores);

    // Writes the figures of a game.
    void SetResults(const GameResults& results);
    // Writes the place line; `place` is counted from 0 and shown from 1.
    void SetPlace(PlaceState state, std::int64_t place = 0);
    PlaceState Place() const { return _place; }
    bool ShowsNewBest() const { return _newBest; }

    // Whether the panel stands in the header's place at the canvas's current size.
    bool ReplacesHeader() const;

    void Update() override;

    // "m:ss", or "h:mm:ss" from an hour on; whole seconds, rounded down.
    static std::string FormatTime(float seconds);
    // "#N" with N = place + 1.
    static std::string FormatPlace(std::int64_t place);
    // A score as the screens show it: the whole number, in the leaderboard's range.
    static std::string FormatScore(float score);

private:
    void Arrange();
    // The answer to the awaited post, once it belongs to the open results.
    void FollowPost();

    bool _open = false;
    std::uint32_t _game = 0;
    engine::Ref<::ScoreSystem> _scores;
    std::uint32_t _postGame = 0;
    int _postRequest = 0;

    PlaceState _place = PlaceState::Unknown;
    std::int64_t _placeValue = -1;
    bool _newBest = false;
    float _pulse = 0.0f;
};
