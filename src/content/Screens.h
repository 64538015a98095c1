#pragma once

// The screens of the game scene: main menu, game screen, pause menu, settings, the
// leaderboard and lobby screens, the tutorial hints, the yes/no dialog and the
// start-up logo, every button bound to the screen flow (GameUI) and every object
// named as scripts and tests refer to it (PlayBtn, PauseBtn, YesBtn, MusicTgl, ...).
//
//   Screens       canvas over the battle
//     MenuHeader  the game's name and the best score
//     PlayBtn CoopBtn SettingsBtn LeaderBtn MultiBtn VkBtn
//     PauseHeader ResumeBtn StopBtn
//     SettingsHeader MusicBtn/MusicTgl SoundBtn/SoundTgl ShadowsBtn/ShadowsTgl CloseBtn
//     ScoreText (ScoreTextbox) PauseBtn
//     Tutorial0..2
//     ResultsPanel  the last game's figures on the main menu (ResultsCloseBtn)
//     Leaderboard (ScoreSystem), NameDialog, CoopLobby (see LobbyScreens.h)
//     MessageBox  dim backdrop, question, YesBtn, NoBtn
//   LogoCanvas    the start-up cover (LogoMask)

#include <vector>

#include "engine/audio/AudioClip.h"
#include "engine/core/Scene.h"
#include "ui/GameUI.h"

class MainGame;
class MusicPlayer;
class SettingsUI;
class MessageBox;
class ScoreSystem;
class UIShower;

namespace content {

struct ScreensSettings {
    GameLinks Links;
    bool PlayOnStart = false;
    bool ShowLogo = true;
};

struct Screens {
    GameUI* Ui = nullptr;
    SettingsUI* Settings = nullptr;
    ::MessageBox* Dialog = nullptr;
    ::ScoreSystem* Scores = nullptr;
    engine::GameObject* Logo = nullptr;
};

// `steering` is the game screen's steering panel (it gets its UIShower here),
// `coopArrow` the arrow toward the other player's squad, `music` the music player.
Screens BuildScreens(engine::Scene& scene, MainGame* game, engine::GameObject* steering,
                     engine::GameObject* coopArrow, MusicPlayer* music,
                     const ScreensSettings& settings);

}  // namespace content
