#include "ui/GameUI.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
#include "simulation/GameDataLoader.h"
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

void GameUI::Bind(engine::GameObject* button, UIShower* panel, std::function<void()> action) {
    auto* b = button ? button->GetComponent<engine::ui::Button>() : nullptr;
    if (!b) {
        return;
    }
    engine::Ref<UIShower> shown(panel);
    b->OnClick.Subscribe([shown, action = std::move(action)] {
        if (shown && shown->IsShow) {
            action();
        }
    });
}

void GameUI::SetNavigation(bool on) {
    if (engine::ui::UiSystem* ui = engine::ui::UiSystem::Current()) {
        ui->NavigationEnabled = on;
    }
}

// ---- Screens ------------------------------------------------------------------------

void GameUI::HideAll() {
    Object()->GetScene().ForEachActive<UIShower>([](UIShower& s) { s.Hide(); });
}

void GameUI::ShowMainMenu() {
    HideAll();
    for (UIShower* s : {PlayBtn.Get(), MultiBtn.Get(), LeaderBtn.Get(), SettingsBtn.Get(),
                        VkBtn.Get(), CoopBtn.Get(), MenuHeader.Get()}) {
        if (s) {
            s->Show();
        }
    }
    if (MusicPlayer) {
        MusicPlayer->PlayMenu();
    }
    if (UIShower* watch = WatchBtn.Get()) {
        std::error_code ec;
        if (GameManager && !GameManager->Replays.Folder.empty() && Viewer &&
            std::filesystem::exists(GameManager->Replays.Best(), ec)) {
            watch->Show();
        }
    }
    ShowResults();
    Analytics::OpenScreen(ScreenName::MainMenu);
    _screen = ScreenKind::MainMenu;
    SetNavigation(true);
}

void GameUI::ShowGame() {
    HideAll();
    for (UIShower* s : {PauseBtn.Get(), ScoreText.Get(), Joystick.Get()}) {
        if (s) {
            s->Show();
        }
    }
    if (MusicPlayer) {
        MusicPlayer->PlayGame();
    }
    Analytics::OpenScreen(ScreenName::None);
    if (FriendArrow) {
        FriendArrow->SetActive(GameManager && GameManager->Coop);
    }
    _screen = ScreenKind::Game;
    // The arrow keys and the pad steer the squad here; Escape / B pause.
    SetNavigation(false);
}

void GameUI::ShowPause() {
    HideAll();
    for (UIShower* s : {PauseBackdrop.Get(), ResumeBtn.Get(), StopBtn.Get(), SettingsBtn.Get(),
                        PauseHeader.Get()}) {
        if (s) {
            s->Show();
        }
    }
    if (MusicPlayer) {
        MusicPlayer->PlayMenu();
    }
    Analytics::OpenScreen(ScreenName::Pause);
    _screen = ScreenKind::Pause;
    SetNavigation(true);
}

void GameUI::ShowSettings() {
    HideAll();
    if (Settings) {
        Settings->Show();
    }
    if (CloseBtn) {
        CloseBtn->Show();
    }
    if (SettingsHeader) {
        SettingsHeader->Show();
    }
    // Opened from the pause menu, the battle stays dimmed behind the switches.
    if (PauseBackdrop && GameManager && GameManager->GameStarted()) {
        PauseBackdrop->Show();
    }
    Analytics::OpenScreen(ScreenName::Settings);
    _screen = ScreenKind::Settings;
    SetNavigation(true);
}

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
    HideAll();
    _screen = ScreenKind::None;
    Analytics::Start();
    engine::Ref<GameUI> self(this);
    auto start = [self] {
        if (GameUI* ui = self.Get()) {
            if (ui->GameManager) {
                ui->GameManager->StartGame();
            }
            ui->ShowGame();
        }
    };
    if (AdShower::Instance) {
        AdShower::Instance->ShowAd(start);
    } else {
        start();
    }
}

void GameUI::PauseClick() {
    if (GameManager) {
        GameManager->PauseGame();
    }
    ShowPause();
}

void GameUI::ResumeClick() {
    if (_endPending) {
        // The game was already lost when the pause menu came up: put its question
        // again rather than running the finished world on.
        ShowGame();
        ShowTutorial(_lastTutorial);
        GameManager_OnGameEnd(_endCanContinue);
        return;
    }
    if (GameManager) {
        GameManager->ResumeGame();
    }
    ShowGame();
    ShowTutorial(_lastTutorial);
    // A co-op game whose connection failed under the pause menu stands still for good:
    // its error panel, with the way back, comes back over it.
    if (CoopUI && GameManager && GameManager->Coop && GameManager->GameStarted()) {
        CoopUI->ShowEndAgain();
    }
}

void GameUI::StopClick() {
    // Resetting a co-op game leaves the room, whose end event comes back here through
    // the lobby: that inner call finds the game already being stopped.
    if (_stopping) {
        return;
    }
    _stopping = true;
    _endPending = false;
    Analytics::Lose(GameManager ? GameManager->Score() : 0.0f);
    if (GameManager) {
        GameManager->ResetGame();
    }
    ShowMainMenu();
    _stopping = false;
}

void GameUI::SettingsClick() {
    ShowSettings();
}

void GameUI::CloseClick() {
    if (GameManager && GameManager->GameStarted()) {
        ShowPause();
    } else {
        ShowMainMenu();
    }
}

void GameUI::ScoresClick() {
    HideAll();
    if (ScoreSystem) {
        ScoreSystem->Show();
    }
    Analytics::OpenScreen(ScreenName::Leaderboard);
    _screen = ScreenKind::Leaderboard;
    SetNavigation(true);
}

void GameUI::CoopClick() {
    HideAll();
    _screen = ScreenKind::Lobby;
    engine::Ref<GameUI> self(this);
    auto lobby = [self] {
        if (GameUI* ui = self.Get(); ui && ui->CoopUI) {
            ui->CoopUI->Show();
        }
    };
    auto back = [self] {
        if (GameUI* ui = self.Get()) {
            ui->ShowMainMenu();
        }
    };
    if (AdShower::Instance && AdShower::Instance->IsRewardReady()) {
        AdShower::Instance->ShowReward(lobby, back);
    } else {
        lobby();
    }
    Analytics::OpenScreen(ScreenName::Lobby);
    SetNavigation(true);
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
    HideAll();
    _screen = ScreenKind::None;
    std::shared_ptr<const sim::ReplayFile> replay;
    try {
        replay = std::make_shared<const sim::ReplayFile>(
            sim::ReplayFile::Read(GameManager->Replays.Best()));
    } catch (const std::exception& e) {
        engine::Log::Error("Best game not shown: {0}", e.what());
        ShowMainMenu();
        return;
    }
    Viewer->OnClose = [this] { ShowMainMenu(); };
    if (MusicPlayer) {
        MusicPlayer->PlayGame();
    }
    Viewer->Play(std::move(replay));
}

void GameUI::AskQuit() {
    if (MessageBox && Application::CanQuit()) {
        MessageBox->Show(Text("quit"), [] { Application::Quit(); }, {});
    }
}

// ---- Scene start, frames, pause -----------------------------------------------------

void GameUI::Start() {
    if (!AskRate) {
        SaveData::SetReview(true);
    }
    ShowTutorial(_lastTutorial);
    ShowMainMenu();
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
    UpdateResults();
    // 1. Back key (Escape, the device's back button, pad B).
    if (engine::Input::BackKeyDown() &&
        !(AdShower::Instance && AdShower::Instance->HoldsBackKey())) {
        if (_screen == ScreenKind::Lobby && CoopUI) {
            CoopUI->CancelClick();  // leaves the room (if any) and returns to the menu
        } else if (GameManager && GameManager->GameStarted()) {
            PauseClick();
        } else if (_screen == ScreenKind::Settings || _screen == ScreenKind::Leaderboard ||
                   _screen == ScreenKind::Lobby) {
            CloseClick();  // back to the menu these screens were opened from
        } else {
            AskQuit();
        }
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
    if (paused && GameManager && GameManager->GameStarted() && !GameManager->Replaying()) {
        PauseClick();
    }
}

// ---- Game end -----------------------------------------------------------------------

void GameUI::GameManager_OnGameEnd(bool canContinue) {
    HideAll();
    if (MusicPlayer) {
        MusicPlayer->Stop();
    }
    _screen = ScreenKind::GameEnd;
    _endPending = true;
    _endCanContinue = canContinue;
    SetNavigation(true);
    engine::Ref<GameUI> self(this);
    auto stop = [self] {
        if (GameUI* ui = self.Get()) {
            ui->StopClick();
        }
    };
    if (canContinue && AdShower::Instance && AdShower::Instance->IsRewardReady()) {
        Analytics::OfferAd();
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
                                ui->_endPending = false;
                                ui->ShowGame();
                                if (ui->GameManager) {
                                    ui->GameManager->AdGame();
                                }
                            }
                        },
                        stop);
                },
                stop);
        }
    } else if (!SaveData::Review() && GameManager && GameManager->Score() > MinScoreToRate) {
        Analytics::OfferRate();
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
    } else {
        StopClick();
    }
    if (ScoreSystem) {
        ScoreSystem->SendScore();
        // Its answer carries the player's place for the results panel.
        _endRequestGame = GameManager ? GameManager->GameNumber() : 0;
        _endRequest = ScoreSystem->ScoresSent();
    }
}

// ---- Results of the last game -------------------------------------------------------

void GameUI::OpenResults(const GameResults& results) {
    _resultsOpen = true;
    _resultsGame = results.Game;
    if (Results) {
        Results->SetResults(results);
    }
}

void GameUI::ShowResults() {
    if (const GameResults* last = GameManager ? GameManager->LastResults() : nullptr;
        last != nullptr && last->Game != _resultsGame) {
        OpenResults(*last);  // a game has ended since the menu last showed
    }
    if (!_resultsOpen || !Results || !Results->Shower) {
        return;
    }
    Results->Shower->Show();
    if (MenuHeader && Results->ReplacesHeader()) {
        MenuHeader->Hide();
    }
    UpdateResults();
}

void GameUI::ResultsCloseClick() {
    _resultsOpen = false;
    if (Results && Results->Shower) {
        Results->Shower->Hide();
    }
    if (_screen == ScreenKind::MainMenu && MenuHeader) {
        MenuHeader->Show();
    }
}

void GameUI::UpdateResults() {
    if (!_resultsOpen) {
        return;
    }
    if (GameManager && GameManager->GameStarted()) {
        _resultsOpen = false;  // the next game has started
        return;
    }
    // Only a game that asked the score server at its end has a place (a game given up
    // or played in co-op has none).
    if (!Results || !ScoreSystem || _endRequest == 0 || _endRequestGame != _resultsGame) {
        return;
    }
    const ::ScoreSystem::SendAnswer& answer = ScoreSystem->LastSendAnswer();
    if (answer.Request < _endRequest) {
        return;
    }
    if (answer.Status == ::ScoreSystem::SendAnswer::State::Answered) {
        Results->SetPlace(ResultsPanel::PlaceState::Placed, answer.PlayerPlace);
    } else if (answer.Status == ::ScoreSystem::SendAnswer::State::Failed) {
        Results->SetPlace(ResultsPanel::PlaceState::Offline);
    }
}

// ---- Links --------------------------------------------------------------------------

std::string GameLinksPath() {
    return (sim::AssetsDir() / "links.json").string();
}

GameLinks LoadGameLinks(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error(path + ": cannot be read");
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(file);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": not valid JSON: " + e.what());
    }
    if (!j.is_object()) {
        throw std::runtime_error(path + ": expected an object of addresses");
    }
    GameLinks links;
    auto read = [&](const char* key, std::string& out) {
        if (!j.contains(key)) {
            return;
        }
        if (!j[key].is_string()) {
            throw std::runtime_error(path + ": \"" + key + "\" must be a text");
        }
        out = j[key].get<std::string>();
        if (!out.empty() && !engine::IsOpenableUrl(out)) {
            throw std::runtime_error(path + ": \"" + key + "\" is not an http or https address");
        }
    };
    read("store", links.StorePage);
    read("multiplayer", links.MultiplayerPage);
    read("community", links.CommunityPage);
    return links;
}
