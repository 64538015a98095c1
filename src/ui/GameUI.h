#pragma once

// The screen flow: which panels are on screen (main menu, the game's heads-up
// display, pause, settings, leaderboard, plus the tutorial hints and the questions
// asked when a game is lost or the back key is pressed in the menu), the games it
// starts and ends through the game controller, the music of each screen, the screen
// visits reported to analytics, the ads it asks for, and the score labels.
//
// Every screen change first hides every panel of the scene and then shows the panels
// of the new screen. A button acts only while its own panel is meant to show, so a
// press on a button that is still shrinking away after a screen change does nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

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

// The addresses opened from the menus (read from assets/links.json).
struct GameLinks {
    std::string StorePage;        // the game's own store page (rating)
    std::string MultiplayerPage;  // the store page of the maker's multiplayer game
    std::string CommunityPage;    // the game's community page
};

class GameUI : public engine::Component {
public:
    // Which screen shows (for the back key and for tests).
    enum class ScreenKind { None, MainMenu, Game, Pause, Settings, Leaderboard, Lobby, GameEnd };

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
    // "paused" over the pause menu, "settings" over the switches).
    engine::Ref<UIShower> MenuHeader;
    engine::Ref<UIShower> PauseHeader;
    engine::Ref<UIShower> PauseBackdrop;  // dims the battle behind the pause menu
    engine::Ref<UIShower> SettingsHeader;

    GameLinks Links;
    // Press Play as soon as the scene has started (autopilot runs, benchmarks).
    bool PlayOnStart = false;

    // ---- Screens ----
    void HideAll();
    void ShowMainMenu();
    void ShowGame();
    void ShowPause();
    void ShowSettings();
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

    // Puts these results on the main menu (shown with it) until the next game starts
    // or the player closes them. The main menu does this by itself for each game that
    // ends; the place line follows the score server's answer to the game's end.
    void OpenResults(const GameResults& results);
    bool ResultsOpen() const { return _resultsOpen; }
    ScreenKind Screen() const { return _screen; }

    // Binds a button so that it acts only while `panel` is meant to show.
    static void Bind(engine::GameObject* button, UIShower* panel, std::function<void()> action);

    void Start() override;
    void Update() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

private:
    void GameManager_OnGameEnd(bool canContinue);
    void AskQuit();
    void SetNavigation(bool on);
    std::string Text(const char* name) const;
    // The results panel's part of the main menu and of every frame.
    void ShowResults();
    void UpdateResults();

    std::int64_t _lastScore = -1;
    std::int64_t _lastBestScore = -1;
    int _lastTutorial = -1;
    ScreenKind _screen = ScreenKind::None;
    // A lost game whose question was put aside by the pause menu: Resume asks again
    // instead of running the finished world on.
    bool _endPending = false;
    bool _endCanContinue = false;
    bool _stopping = false;  // StopClick runs
    engine::EventHandle _gameEndSubscription = 0;
    engine::EventHandle _settingsSubscription = 0;
    // The results panel: whether it is open, for which game, and the score request
    // made when a game ended (its answer holds the place).
    bool _resultsOpen = false;
    std::uint32_t _resultsGame = 0;
    std::uint32_t _endRequestGame = 0;
    int _endRequest = 0;
};

// Reads the addresses from a JSON file {"store": ..., "multiplayer": ..., "community": ...};
// missing keys stay empty. Throws std::runtime_error naming the file and key when the
// file is not valid.
GameLinks LoadGameLinks(const std::string& path);
// assets/links.json in the game's assets folder.
std::string GameLinksPath();
