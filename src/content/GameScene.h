#pragma once

// The game scene: everything the battle needs, with every reference set as a scene
// would set it.
//
//   Game          MainGame (tuning asset, one template per unit kind, camera,
//                 projectile pool, rise chimes, co-op client, co-op arrow)
//     MisslePool  ObjectPool of arrows
//   AutoPlay      AutoSoloGame: a solo game at once and a new one after a loss
//   Main Camera   Camera, CameraMover, AudioListener
//   Sun           Light (shadows as the saved preference says)
//   Terrain       TerrainManager with nine tiles (MeshRenderer with the ground
//                 material, TerrainPart)
//   Network       NetworkGame (relay address and port)
//   Music         AudioSource looping the battle music
//   HUD           canvas with the steering panel (TouchInput, stick base and knob)
//                 and the co-op arrow
//   AutoPilot     (when asked for) steers toward the nearest enemies

#include <filesystem>
#include <memory>
#include <string>

#include <vector>

#include "engine/core/Scene.h"
#include "net/RelayShards.h"
#include "simulation/Records.h"

class MainGame;
class AutoSoloGame;
class CameraMover;
class TerrainManager;
class TouchInput;
namespace content {
class ScoreHud;
}
class ObjectPool;

namespace engine {
class Camera;
class Light;
class AudioSource;
}  // namespace engine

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
    // The leaderboard host; empty keeps the score client's own default.
    std::string ScoreHost;
    // Start a solo game at once and another one after each loss.
    bool AutoPlay = true;
    // Steer the squad toward the nearest enemies without a player (AutoPilot).
    bool AutoPilot = false;
    float CameraFieldOfView = 36.0f;
    // Direction from the followed ground point to the camera.
    engine::Vec3 CameraOffset{0.0f, 1.2f, -1.0f};
    // Edge length and grid steps of a terrain tile.
    float TerrainTileSize = 48.0f;
    float TerrainResolution = 64.0f;
};

struct GameScene {
    std::shared_ptr<const sim::GameData> Data;
    MainGame* Game = nullptr;
    AutoSoloGame* AutoPlay = nullptr;
    content::AutoPilot* Pilot = nullptr;
    engine::Camera* Camera = nullptr;
    CameraMover* Mover = nullptr;
    engine::Light* Sun = nullptr;
    TerrainManager* Terrain = nullptr;
    ObjectPool* MisslePool = nullptr;
    net::NetworkGame* Network = nullptr;
    TouchInput* Steering = nullptr;
    engine::AudioSource* Music = nullptr;
    content::ScoreHud* Score = nullptr;
};

// Loads the tuning asset (throws sim::GameDataError naming the file and field when
// it is not valid) and builds the scene.
GameScene BuildGameScene(engine::Scene& scene, const GameSettings& settings = {});

// Builds the scene around an asset already loaded.
GameScene BuildGameScene(engine::Scene& scene, std::shared_ptr<const sim::GameData> data,
                         const GameSettings& settings = {});

}  // namespace content
