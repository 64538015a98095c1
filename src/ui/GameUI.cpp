#include "ui/GameUI.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "controller/MainGame.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/platform/Application.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Label.h"
#include "localization/Localization.h"
#include "presentation/CameraMover.h"
#include "scores/SaveData.h"
#include "scores/ScoreRecords.h"
#include "scores/ScoreSystem.h"
#include "services/AdShower.h"
#include "services/Analytics.h"
#include "simulation/Replay.h"
#include "ui/CoopUI.h"
#include "ui/MessageBox.h"
#include "ui/MusicPlayer.h"
#include "ui/ReplayViewer.h"
#include "ui/ResultsPanel.h"
#include "ui/SettingsUI.h"
#include "ui/UIShower.h"

using engine::Application;

std::string GameUI::Text(const char* name) const {
    return Localize(name);
}

void GameUI::SetNavigation(bool on) {
    if (engine::ui::UiSystem* ui = engine::ui::UiSystem::Current()) {
        ui->NavigationEnabled = on;
    }
}

// ---- The screen table -----------------------------------------------------------

namespace {

using Kind = GameUI::ScreenKind;
using Music = GameUI::ScreenMusic;
using Back = GameUI::BackAction;

const std::vector<GameUI::ScreenRow>& ScreenTable() {
    // The pause title and the settings' switches, results, the lobby's and the
    // leaderboard's panels and the questions are each screen's own extras.
    static const std::vector<GameUI::ScreenRow> table = {
        {Kind::None, {}, Music::Keep, std::nullopt, true, Back::Nothing},
        {Kind::MainMenu,
         {&GameUI::PlayBtn, &GameUI::MultiBtn, &GameUI::LeaderBtn, &GameUI::SettingsBtn,
          &GameUI::VkBtn, &GameUI::CoopBtn, &GameUI::MenuHeader},
         Music::Menu,
         ScreenName::MainMenu,
         true,
         Back::AskQuit},
        // The arrow keys and the pad steer the squad here; Escape / B pause.
        {Kind::Game,
         {&GameUI::PauseBtn, &GameUI::ScoreText, &GameUI::Joystick},
         Music::Game,
         ScreenName::None,
         false,
         Back::Pause},
        {Kind::Pause,
         {&GameUI::PauseBackdrop, &GameUI::ResumeBtn, &GameUI::StopBtn, &GameUI::SettingsBtn},
         Music::Menu,
         ScreenName::Pause,
         true,
         Back::Pause},
        {Kind::Settings,
         {&GameUI::CloseBtn, &GameUI::SettingsHeader},
         Music::Keep,
         ScreenName::Settings,
         true,
         Back::Close},
        {Kind::Leaderboard, {}, Music::Keep, ScreenName::Leaderboard, true, Back::Close},
        {Kind::Lobby, {}, Music::Keep, ScreenName::Lobby, true, Back::LeaveLobby},
        {Kind::GameEnd, {}, Music::Stop, std::nullopt, true, Back::Pause},
        // The battle that cannot go on stays behind the error, with its pause button.
        {Kind::LobbyError,
         {&GameUI::PauseBtn, &GameUI::ScoreText, &GameUI::Joystick},
         Music::Keep,
         std::nullopt,
         true,
         Back::Pause},
    };
    return table;
}

}  // namespace

const GameUI::ScreenRow& GameUI::Row(ScreenKind kind) {
    const std::vector<ScreenRow>& table = ScreenTable();
    for (const ScreenRow& row : table) {
        if (row.Kind == kind) {
            return row;
        }
    }
    return table.front();
}

void GameUI::HideAll() {
    // Reaches the lobby, results and tutorial panels too, but changes neither _screen nor the
    // state those parts keep. A caller therefore sets _screen itself and shows again whatever
    // should remain.
    Object()->GetScene().ForEachActive<UIShower>([](UIShower& s) { s.Hide(); });
}

void GameUI::Enter(ScreenKind kind) {
    const ScreenRow& row = Row(kind);
    _screen = kind;
    HideAll();
    for (const PanelField field : row.Panels) {
        if (UIShower* panel = (this->*field).Get()) {
            panel->Show();
        }
    }
    if (::MusicPlayer* music = MusicPlayer.Get()) {
        switch (row.Music) {
            case ScreenMusic::Menu:
                music->PlayMenu();
                break;
            case ScreenMusic::Game:
                music->PlayGame();
                break;
            case ScreenMusic::Stop:
                music->Stop();
                break;
            case ScreenMusic::Keep:
                break;
        }
    }
    if (row.Visit) {
        Analytics::OpenScreen(*row.Visit);
    }
    SetNavigation(row.Navigation);
    EnterExtras(kind);
}

void GameUI::EnterExtras(ScreenKind kind) {
    const bool started = GameManager && GameManager->GameStarted();
    switch (kind) {
        case ScreenKind::MainMenu:
            if (UIShower* watch = WatchBtn.Get()) {
                std::error_code ec;
                if (GameManager && !GameManager->Replays.Folder.empty() && Viewer &&
                    std::filesystem::exists(GameManager->Replays.Best(), ec)) {
                    watch->Show();
                }
            }
            if (Results) {
                Results->ShowWithMenu(GameManager ? GameManager->LastResults() : nullptr,
                                      MenuHeader.Get());
            }
            break;
        case ScreenKind::Game:
            if (FriendArrow) {
                FriendArrow->SetActive(GameManager && GameManager->Coop);
            }
            if (Results) {
                Results->Close();  // a game runs: the last one's results are done
            }
            ShowTutorial(_lastTutorial);
            break;
        case ScreenKind::Pause:
            // A co-op battle goes on behind its pause menu: no "paused" over it.
            if (PauseHeader && !(GameManager && GameManager->Coop)) {
                PauseHeader->Show();
            }
            break;
        case ScreenKind::Settings:
            if (Settings) {
                Settings->Show();
            }
            // Opened from the pause menu, the battle stays dimmed behind the switches.
            if (PauseBackdrop && started) {
                PauseBackdrop->Show();
            }
            break;
        case ScreenKind::Leaderboard:
            if (ScoreSystem) {
                ScoreSystem->Show();
            }
            break;
        case ScreenKind::GameEnd:
            AskEndQuestion();
            break;
        case ScreenKind::LobbyError:
            if (CoopUI) {
                CoopUI->ShowEndAgain();
            }
            break;
        case ScreenKind::None:
        case ScreenKind::Lobby:
            break;
    }
}

// A negative id switches the scene objects off. Any other id switches them all on, shows the
// matching one and hides the rest: with three scenes, id 1 shows the second, and id 5 leaves all
// three hidden.
void GameUI::ShowTutorial(int sceneId) {
    if (sceneId < 0) {
        for (const auto& t : TutorialScenes) {
            if (t) {
                t->Object()->SetActive(false);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < TutorialScenes.size(); ++i) {
        if (UIShower* t = TutorialScenes[i].Get()) {
            t->Object()->SetActive(true);
            if (static_cast<int>(i) == sceneId) {
                t->Show();
            } else {
                t->Hide();
            }
        }
    }
}

// ---- Handlers -----------------------------------------------------------------------

void GameUI::PlayClick() {
    Enter(ScreenKind::None);
    ReportGameStart();
    engine::Ref<GameUI> self(this);
    auto start = [self] {
        GameUI* ui = self.Get();
        if (ui == nullptr) {
            return;
        }
        if (ui->GameManager) {
            try {
                ui->GameManager->StartGame();
            } catch (const std::exception& e) {
                // A game that cannot be set up: say so over the menu, not abort.
                engine::Log::Error("Game not started: {0}", e.what());
                ui->_gameReported = false;
                ui->GameManager->ResetGame();
                ui->Enter(ScreenKind::MainMenu);
                ui->ShowError();
                return;
            }
        }
        ui->Enter(ScreenKind::Game);
    };
    if (AdShower::Instance) {
        AdShower::Instance->ShowAd(start);
    } else {
        start();
    }
}

void GameUI::PauseClick() {
    // From the pause menu or its settings the covered screen stays what it was.
    if (_screen == ScreenKind::Game || _screen == ScreenKind::GameEnd ||
        _screen == ScreenKind::LobbyError) {
        _covered = _screen;
    }
    if (GameManager) {
        GameManager->PauseGame();
    }
    Enter(ScreenKind::Pause);
}

void GameUI::ResumeClick() {
    // A lost game's question or the lobby's error comes back as it was; only a game
    // that was running runs on.
    if (_covered == ScreenKind::Game && GameManager) {
        GameManager->ResumeGame();
    }
    Enter(_covered);
}

void GameUI::StopClick() {
    // In the menu there is nothing to stop. This also ends the call that comes back
    // here when resetting a co-op game leaves its room.
    if (_screen == ScreenKind::MainMenu) {
        return;
    }
    ReportGameOver();
    _screen = ScreenKind::MainMenu;
    _covered = ScreenKind::Game;
    _endQuestion = EndQuestion::None;
    if (GameManager) {
        GameManager->ResetGame();
    }
    Enter(ScreenKind::MainMenu);
}

void GameUI::SettingsClick() {
    Enter(ScreenKind::Settings);
}

void GameUI::CloseClick() {
    Enter(GameManager && GameManager->GameStarted() ? ScreenKind::Pause : ScreenKind::MainMenu);
}

void GameUI::ScoresClick() {
    Enter(ScreenKind::Leaderboard);
}

void GameUI::CoopClick() {
    Enter(ScreenKind::Lobby);
    engine::Ref<GameUI> self(this);
    auto lobby = [self] {
        if (GameUI* ui = self.Get(); ui && ui->CoopUI) {
            ui->CoopUI->Show();
        }
    };
    auto back = [self] {
        if (GameUI* ui = self.Get()) {
            ui->Enter(ScreenKind::MainMenu);
        }
    };
    if (AdShower::Instance && AdShower::Instance->IsRewardReady()) {
        AdShower::Instance->ShowReward(lobby, back);
    } else {
        lobby();
    }
}

void GameUI::MultiClick() {
    Analytics::LinkMulti();
    Application::OpenURL(Links.MultiplayerPage);
}

void GameUI::VkClick() {
    Analytics::LinkVk();
    Application::OpenURL(Links.CommunityPage);
}

void GameUI::WatchClick() {
    if (!GameManager || !Viewer) {
        return;
    }
    Enter(ScreenKind::None);
    std::shared_ptr<const sim::ReplayFile> replay;
    try {
        replay = std::make_shared<const sim::ReplayFile>(
            sim::ReplayFile::Read(GameManager->Replays.Best()));
    } catch (const std::exception& e) {
        engine::Log::Error("Best game not shown: {0}", e.what());
        Enter(ScreenKind::MainMenu);
        return;
    }
    Viewer->OnClose = [this] { Enter(ScreenKind::MainMenu); };
    if (MusicPlayer) {
        MusicPlayer->PlayGame();
    }
    Viewer->Play(std::move(replay));
}

void GameUI::BackKey() {
    switch (Row(_screen).Back) {
        case BackAction::Pause:
            PauseClick();
            break;
        case BackAction::Close:
            CloseClick();  // back to the screen these were opened from
            break;
        case BackAction::LeaveLobby:
            if (CoopUI) {
                CoopUI->CancelClick();  // leaves the room (if any) and returns to the menu
            } else {
                CloseClick();
            }
            break;
        case BackAction::AskQuit:
            AskQuit();
            break;
        case BackAction::Nothing:
            break;
    }
}

void GameUI::AskQuit() {
    if (MessageBox && Application::CanQuit()) {
        MessageBox->Show(Text("quit"), [] { Application::Quit(); }, {});
    }
}

void GameUI::ShowError() {
    if (MessageBox) {
        MessageBox->Show(Text("error"), {}, {});
    }
}

// ---- The co-op lobby's part -----------------------------------------------------------

void GameUI::CoopGameStarted() {
    ReportGameStart();
    Enter(ScreenKind::Game);
}

void GameUI::CoopGameEnded() {
    const bool played = _gameReported;
    StopClick();
    if (played) {
        ReportGameEnd();
    }
}

void GameUI::LobbyErrorShown() {
    if (_screen == ScreenKind::Game) {
        Enter(ScreenKind::LobbyError);
    } else if ((_screen == ScreenKind::Pause || _screen == ScreenKind::Settings) &&
               _covered == ScreenKind::Game) {
        _covered = ScreenKind::LobbyError;  // Resume brings the error back
    }
}

// ---- Scene start, frames, pause -----------------------------------------------------

void GameUI::Start() {
    if (!AskRate) {
        SaveData::SetReview(true);
    }
    ShowTutorial(_lastTutorial);
    Enter(ScreenKind::MainMenu);
    if (GameManager) {
        _gameEndSubscription = GameManager->OnGameEnd.Subscribe(
            [this](bool canContinue) { GameManager_OnGameEnd(canContinue); });
    }
    // The camera-shake switch acts on the camera at once.
    _settingsSubscription = SettingsUI::OnSettingsChanged.Subscribe([this] {
        if (CameraMover* camera = GameManager ? GameManager->GameCamera.Get() : nullptr) {
            camera->ShakeEnabled = SaveData::CameraShake();
        }
    });
    if (ScoreSystem) {
        ScoreSystem->SendScore();
    }
    if (PlayOnStart) {
        PlayClick();
    }
}

void GameUI::OnDestroy() {
    if (GameManager && _gameEndSubscription != 0) {
        GameManager->OnGameEnd.Unsubscribe(_gameEndSubscription);
    }
    if (_settingsSubscription != 0) {
        SettingsUI::OnSettingsChanged.Unsubscribe(_settingsSubscription);
    }
}

void GameUI::Update() {
    // A replay on screen has its own viewer (and its own back key).
    if (GameManager && GameManager->Replaying()) {
        return;
    }
    // 1. Back key (Escape, the device's back button, pad B).
    if (engine::Input::BackKeyDown() &&
        !(AdShower::Instance && AdShower::Instance->HoldsBackKey())) {
        BackKey();
    }
    // 2. Score label: rewritten only when the whole number changes.
    // Shown in the leaderboard's range: a broken saved best (1e300 reads as infinity)
    // must not turn into a negative number.
    const std::int64_t s =
        GameManager ? MorvaneScores::ScoreAsLeaderboardInteger(GameManager->Score()) : 0;
    if (s != _lastScore) {
        _lastScore = s;
        if (ScoreTextbox) {
            ScoreTextbox->SetText(fmt::format("{0}{1}", Text("score"), s));
        }
    }
    // 3. Tutorial hint of the presented stage.
    const int tutorial = GameManager ? GameManager->TutorialScene() : -1;
    if (tutorial != _lastTutorial) {
        _lastTutorial = tutorial;
        ShowTutorial(tutorial);
    }
    // 4. Best score, six digits at least.
    const std::int64_t b = MorvaneScores::ScoreAsLeaderboardInteger(SaveData::BestScore());
    if (b != _lastBestScore) {
        _lastBestScore = b;
        if (BestScoreTextbox) {
            BestScoreTextbox->SetText(fmt::format("{:06d}", b));
        }
    }
}

void GameUI::OnApplicationPause(bool paused) {
    // Sent to the background, a game pauses wherever the back key would pause it.
    if (paused && GameManager && GameManager->GameStarted() && !GameManager->Replaying() &&
        Row(_screen).Back == BackAction::Pause) {
        PauseClick();
    }
}

// ---- Game end -----------------------------------------------------------------------

void GameUI::GameManager_OnGameEnd(bool canContinue) {
    // Which question this loss asks is decided (and offered to analytics) once.
    if (canContinue && AdShower::Instance && AdShower::Instance->IsRewardReady()) {
        _endQuestion = EndQuestion::Continue;
        Analytics::OfferAd();
    } else if (!SaveData::Review() && GameManager && GameManager->Score() > MinScoreToRate) {
        _endQuestion = EndQuestion::Rate;
        Analytics::OfferRate();
    } else {
        _endQuestion = EndQuestion::None;
    }
    Enter(ScreenKind::GameEnd);
    if (_endQuestion == EndQuestion::None) {
        StopClick();
    }
    ReportGameEnd();
}

void GameUI::AskEndQuestion() {
    engine::Ref<GameUI> self(this);
    auto stop = [self] {
        if (GameUI* ui = self.Get()) {
            ui->StopClick();
        }
    };
    switch (_endQuestion) {
        case EndQuestion::Continue:
            if (MessageBox) {
                MessageBox->Show(
                    Text("watch_ad"),
                    [self, stop] {
                        if (!AdShower::Instance) {
                            stop();
                            return;
                        }
                        AdShower::Instance->ShowReward(
                            [self] {
                                if (GameUI* ui = self.Get()) {
                                    ui->_endQuestion = EndQuestion::None;
                                    ui->Enter(ScreenKind::Game);
                                    if (ui->GameManager) {
                                        ui->GameManager->AdGame();
                                    }
                                }
                            },
                            stop);
                    },
                    stop);
            }
            break;
        case EndQuestion::Rate:
            if (MessageBox) {
                MessageBox->Show(
                    Text("rate"),
                    [self, stop] {
                        if (GameUI* ui = self.Get()) {
                            Application::OpenURL(ui->Links.StorePage);
                        }
                        SaveData::SetReview(true);
                        Analytics::ClickRate();
                        stop();
                    },
                    [stop] {
                        Analytics::CancelRate();
                        stop();
                    });
            }
            break;
        case EndQuestion::None:
            break;
    }
}

void GameUI::ReportGameEnd() {
    if (!ScoreSystem) {
        return;
    }
    // Last, as every lost game ends: the best score goes to the leaderboard, and its
    // answer carries the place for that game's results.
    ScoreSystem->SendScore();
    if (Results && GameManager) {
        Results->AwaitPlace(GameManager->GameNumber(), ScoreSystem.Get());
    }
}

void GameUI::ReportGameStart() {
    Analytics::Start();
    _gameReported = true;
}

void GameUI::ReportGameOver() {
    if (!_gameReported) {
        return;  // no game was reported started (a lobby left before its first step)
    }
    _gameReported = false;
    Analytics::Lose(GameManager ? GameManager->Score() : 0.0f);
}

// ---- Results of the last game -------------------------------------------------------

void GameUI::OpenResults(const GameResults& results) {
    if (Results) {
        Results->Open(results);
    }
}

bool GameUI::ResultsOpen() const {
    return Results && Results->IsOpen();
}

void GameUI::ResultsCloseClick() {
    if (Results) {
        Results->Close();
    }
    if (_screen == ScreenKind::MainMenu && MenuHeader) {
        MenuHeader->Show();
    }
}
