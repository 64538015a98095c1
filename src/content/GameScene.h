#pragma once

// The game scene: everything the battle needs, with every reference set as a scene
// would set it.
//
//   Game          MainGame (tuning asset, one template per unit kind, camera,
//                 projectile pool, rise chimes, co-op client, co-op arrow)
//     MisslePool  ObjectPool of arrows
//   Main Camera   Camera, CameraMover, AudioListener
//   Sun           Light (shadows as the saved preference says)
//   Terrain       TerrainManager with nine tiles (MeshRenderer with the ground
//                 material, TerrainPart)
//   Network       NetworkGame (relay address and port)
//   Music         AudioSource (SettingsApply Music) and MusicPlayer: menu and battle
//                 music; MusicIntensity with the drive layer's AudioSource, faded in
//                 while many units fight
//   HUD           canvas with the steering panel (TouchInput, stick base and knob)
//                 and the co-op arrow
//   Localization  the text table; AdShower  the ads
//   ScreenFlow    GameUI with every screen (content/Screens.h), the logo
//   AutoPilot     (when asked for) steers toward the nearest enemies
//   Services      Localization (text table), AdShower (ads service, GameId)
//   ArmyHud       army counters and edge arrows (made first: it places its widgets on
//                 the HUD before any canvas draws)

#include <filesystem>
#include <memory>
#include <string>

#include <vector>

#include "engine/core/Scene.h"
#include "net/RelayShards.h"
#include "simulation/Records.h"

class MainGame;
class CameraMover;
class TerrainManager;
class TouchInput;
class GameUI;
class MusicPlayer;
namespace content {
class ArmyHud;
class MusicIntensity;
}  // namespace content
class ObjectPool;
class Localization;
class AdShower;
class ReplayViewer;

namespace engine {
class Engine;
class Camera;
class Light;
class AudioSource;
}  // namespace engine

namespace sim {
struct ReplayFile;
}

namespace net {
class NetworkGame;
}

namespace content {

class AutoPilot;

struct GameSettings {
    // The tuning asset; empty: the game's assets folder (sim::GameDataPath()).
    std::filesystem::path GameDataPath;
    // Units in the player's starting squad; 0 keeps the asset's StartUnitCount.
    int StartUnitCount = 0;
    std::string RelayHost = "127.0.0.1";
    int RelayPort = 9050;
    // Relays ordered by shard; when not empty they replace RelayHost:RelayPort.
    std::vector<net::RelayAddress> Relays;
    // The browser build's co-op gateway (ws:// or wss://); empty keeps the client's own
    // (THRONG_GATEWAY_URL).
    std::string GatewayUrl;
    // The leaderboard host; empty keeps the score client's own default.
    std::string ScoreHost;
    // Press Play as soon as the scene starts (the autopilot does too).
    bool AutoPlay = false;
    // The start-up cover and logo.
    bool ShowLogo = true;
    // The addresses opened from the menus; empty: read from assets/links.json.
    std::filesystem::path LinksPath;
    // Steer the squad toward the nearest enemies without a player (AutoPilot).
    bool AutoPilot = false;
    float CameraFieldOfView = 36.0f;
    // Direction from the followed ground point to the camera.
    engine::Vec3 CameraOffset{0.0f, 1.2f, -1.0f};
    // Edge length and grid steps of a terrain tile.
    float TerrainTileSize = 48.0f;
    float TerrainResolution = 64.0f;
    // The text table; empty: the assets folder's lang.json.
    std::filesystem::path LangDataPath;
    // Ads (--no-ads turns them off) and the game's identifier with the ads service.
    bool AdEnabled = true;
    std::string AdGameId = "3504171";
    // Analytics events into a local file (--no-analytics turns it off); empty path:
    // analytics.jsonl in the data folder.
    bool AnalyticsEnabled = true;
    std::string AnalyticsPath;
    // Where the player's games are recorded (last.replay, best.replay); empty: nowhere.
    std::filesystem::path ReplayFolder;
    // A replay to watch as soon as the scene starts (throng --replay); closing the
    // viewer then quits.
    std::shared_ptr<const sim::ReplayFile> WatchReplay;
};

struct GameScene {
    std::shared_ptr<const sim::GameData> Data;
    MainGame* Game = nullptr;
    content::AutoPilot* Pilot = nullptr;
    engine::Camera* Camera = nullptr;
    CameraMover* Mover = nullptr;
    engine::Light* Sun = nullptr;
    TerrainManager* Terrain = nullptr;
    ObjectPool* MisslePool = nullptr;
    net::NetworkGame* Network = nullptr;
    TouchInput* Steering = nullptr;
    engine::AudioSource* Music = nullptr;
    ::Localization* Texts = nullptr;
    ::AdShower* Ads = nullptr;
    MusicPlayer* Musics = nullptr;
    GameUI* Ui = nullptr;
    ReplayViewer* Replay = nullptr;
    engine::AudioSource* MusicLayer = nullptr;
    content::MusicIntensity* Intensity = nullptr;
    content::ArmyHud* Army = nullptr;
};

// A GameDataError (naming `source` and the field) when a unit kind's MeshId has no
// unit model: the asset's kinds are told apart on screen by their models.
void CheckUnitModels(const sim::GameData& data, const std::string& source);

// Loads the tuning asset and the text table (throws sim::GameDataError or
// LangDataError naming the file and field when one is not valid) and builds the
// scene.
GameScene BuildGameScene(engine::Scene& scene, const GameSettings& settings = {});

// Registers the desktop ads and analytics services on `engine` as the settings ask:
// the house-ad provider, and the analytics file unless analytics are off.
void InstallServices(engine::Engine& engine, const GameSettings& settings = {});

// Builds the scene around an asset already loaded.
GameScene BuildGameScene(engine::Scene& scene, std::shared_ptr<const sim::GameData> data,
                         const GameSettings& settings = {});

}  // namespace content
