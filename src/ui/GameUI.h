#pragma once

// The screen flow: which panels are on screen (main menu, the game's heads-up
// display, pause, settings, leaderboard, plus the tutorial hints and the questions
// asked when a game is lost or the back key is pressed in the menu), the games it
// starts and ends through the game controller, the music of each screen, the screen
// visits reported to analytics, the ads it asks for, and the score labels.
//
// The screens are a table: one row per ScreenKind with its panels, music, analytics
// screen, focus navigation and back-key action, applied by Enter(kind), which first
// hides every panel of the scene. What a screen adds of its own (the results on the
// menu, the tutorial hint in the game, the lost game's question) follows its row.
// The pause menu remembers the one screen it covers, and Resume enters it again.
//
// A lost solo game is reported once: its question is decided (and offered to
// analytics) when OnGameEnd comes, asked whenever GameEnd is entered, and the score
// post, last, is bound to that game's results. A co-op game's end reports the same
// way through CoopGameEnded.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "services/Analytics.h"
#include "ui/GameLinks.h"

class MainGame;
class UIShower;
class MessageBox;
class SettingsUI;
class ScoreSystem;
class CoopUI;
class MusicPlayer;
class ReplayViewer;
class ResultsPanel;
struct GameResults;
namespace engine::ui {
class Label;
}

class GameUI : public engine::Component {
public:
    // Which screen shows. Besides the screens of the menus and the game, two states
    // that stand over a game: the question asked when a solo game is lost (GameEnd)
    // and the co-op lobby's error over a co-op game that cannot go on (LobbyError).
    enum class ScreenKind {
        None,  // between screens: an interstitial before a game, a replay
        MainMenu,
        Game,
        Pause,
        Settings,
        Leaderboard,
        Lobby,
        GameEnd,
        LobbyError,
    };
    // The music a screen plays.
    enum class ScreenMusic { Keep, Menu, Game, Stop };
    // What the back key (Escape, the device's back button, pad B) does on a screen.
    enum class BackAction { Nothing, Pause, Close, LeaveLobby, AskQuit };
    using PanelField = engine::Ref<UIShower> GameUI::*;
    // One row of the screen table: what entering the screen shows, plays and reports.
    struct ScreenRow {
        ScreenKind Kind;
        std::vector<PanelField> Panels;  // shown after every panel has been hidden
        ScreenMusic Music;
        std::optional<ScreenName> Visit;  // the screen visit reported to analytics
        bool Navigation;                  // focus moves with the arrow keys and the pad
        BackAction Back;
    };
    static const ScreenRow& Row(ScreenKind kind);

    engine::Ref<MainGame> GameManager;
    engine::Ref<UIShower> PlayBtn;
    engine::Ref<UIShower> MultiBtn;
    engine::Ref<UIShower> LeaderBtn;
    engine::Ref<UIShower> SettingsBtn;
    engine::Ref<UIShower> VkBtn;
    engine::Ref<UIShower> CloseBtn;
    engine::Ref<UIShower> CoopBtn;
    engine::Ref<engine::ui::Label> BestScoreTextbox;
    engine::Ref<UIShower> ResumeBtn;
    engine::Ref<UIShower> StopBtn;
    engine::Ref<UIShower> PauseBtn;
    engine::Ref<UIShower> ScoreText;
    engine::Ref<UIShower> Joystick;
    engine::Ref<engine::ui::Label> ScoreTextbox;
    engine::Ref<engine::GameObject> FriendArrow;
    std::vector<engine::Ref<UIShower>> TutorialScenes;
    engine::Ref<::MessageBox> MessageBox;
    // Main menu: watch the best recorded game (shown once there is one), and the viewer.
    engine::Ref<UIShower> WatchBtn;
    engine::Ref<ReplayViewer> Viewer;
    engine::Ref<SettingsUI> Settings;
    engine::Ref<::ScoreSystem> ScoreSystem;
    engine::Ref<::CoopUI> CoopUI;
    engine::Ref<::MusicPlayer> MusicPlayer;
    // Main menu: the results of the last game, until the next game starts or the
    // player closes them.
    engine::Ref<::ResultsPanel> Results;
    float MinScoreToRate = 150.0f;
    bool AskRate = true;

    // Titles shown with their screens (the name and best score over the main menu,
    // "paused" over the pause menu of a solo game, "settings" over the switches).
    engine::Ref<UIShower> MenuHeader;
    engine::Ref<UIShower> PauseHeader;
    engine::Ref<UIShower> PauseBackdrop;  // dims the battle behind the pause menu
    engine::Ref<UIShower> SettingsHeader;

    GameLinks Links;
    // Press Play as soon as the scene has started (autopilot runs, benchmarks).
    bool PlayOnStart = false;

    // ---- Screens ----
    // Hides every panel, then shows, plays, reports and navigates as the screen's row
    // says, then does what that screen adds of its own.
    void Enter(ScreenKind kind);
    void HideAll();
    void ShowMainMenu() { Enter(ScreenKind::MainMenu); }
    void ShowGame() { Enter(ScreenKind::Game); }
    void ShowPause() { Enter(ScreenKind::Pause); }
    void ShowSettings() { Enter(ScreenKind::Settings); }
    void ShowTutorial(int sceneId);

    // ---- Button handlers ----
    void PlayClick();
    void PauseClick();
    void ResumeClick();
    void StopClick();
    void SettingsClick();
    void CloseClick();
    void ScoresClick();
    void CoopClick();
    void MultiClick();
    void VkClick();
    // Watches best.replay; back on the main menu when the viewer closes.
    void WatchClick();
    // Closes the results of the last game.
    void ResultsCloseClick();

    // ---- The co-op lobby's part ----
    // The first relayed step: the co-op game starts (reported) on the game screen.
    void CoopGameStarted();
    // The room is gone (the partner left or lost, this player gave up or cancelled):
    // the game is reset, and a co-op game that was played is reported ended.
    void CoopGameEnded();
    // The lobby shows a code that names no room or a connection error. Over a co-op
    // game (or under the pause menu that covers it) that is the LobbyError state.
    void LobbyErrorShown();

    // Puts these results on the main menu (shown with it) until the next game starts
    // or the player closes them. The main menu does this by itself for each game that
    // ends; the place line follows the score server's answer to the game's end.
    void OpenResults(const GameResults& results);
    bool ResultsOpen() const;
    ScreenKind Screen() const { return _screen; }
    // The screen that the pause menu covers (and Resume returns to).
    ScreenKind Covered() const { return _covered; }

    void Start() override;
    void Update() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

private:
    // The question asked when a solo game is lost, decided once per loss.
    enum class EndQuestion { None, Continue, Rate };

    // What each screen adds to its row.
    void EnterExtras(ScreenKind kind);
    void GameManager_OnGameEnd(bool canContinue);
    // Puts the lost game's question on screen (again after a pause); no analytics.
    void AskEndQuestion();
    // The end of a game, once per loss: the score post, bound to that game's results.
    void ReportGameEnd();
    // The analytics of a game: its start, and its end once after a reported start.
    void ReportGameStart();
    void ReportGameOver();
    void BackKey();
    void AskQuit();
    void ShowError();
    void SetNavigation(bool on);
    std::string Text(const char* name) const;

    std::int64_t _lastScore = -1;
    std::int64_t _lastBestScore = -1;
    int _lastTutorial = -1;
    ScreenKind _screen = ScreenKind::None;
    // What the pause menu covers: one deep, so Resume puts back the game, the lost
    // game's question or the lobby's error without running anything again.
    ScreenKind _covered = ScreenKind::Game;
    EndQuestion _endQuestion = EndQuestion::None;
    // A game's start was reported and its end not yet.
    bool _gameReported = false;
    engine::EventHandle _gameEndSubscription = 0;
    engine::EventHandle _settingsSubscription = 0;
};
