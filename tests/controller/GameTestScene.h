#pragma once

// The game scene as the tests need it, on the headless backend: the real world and
// tuning asset, the game controller with one pool per unit kind (small box models),
// the camera with its mover, the co-op client, the projectile pool and the co-op
// arrow; preferences in memory, sounds recorded.

#include <memory>

#include "controller/MainGame.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/platform/AssetsDir.h"
#include "engine/render/Camera.h"
#include "net/NetworkGame.h"
#include "net/RelayProcess.h"
#include "presentation/CameraMover.h"
#include "presentation/ObjectPool.h"
#include "presentation/VisualTestKit.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "simulation/World.h"
#include "ui/TouchInput.h"

// Reaches the controller's private frame presentation.
struct MainGameAccess {
    static void ProcessFrame(MainGame& g, const sim::GameFrame& f) { g.ProcessFrame(f); }
    static void NetworkFrame(MainGame& g, const net::FramePacket& f) { g.NetworkGame_OnFrame(f); }
    static bool FirstLose(const MainGame& g) { return g._firstLose; }
    static int OldPlayerCount(const MainGame& g) { return g._oldPlayerCount; }
};

namespace testkit {

inline std::shared_ptr<sim::GameData> LoadAsset() {
    return std::make_shared<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
}

// What a unit kind does at its hit moment, from its tuning.
inline AttackAnimationType AttackTypeOf(const sim::UnitPrototype& p) {
    if (p.TargetType == sim::UnitTargetType::Multiple) {
        return AttackAnimationType::Mass;
    }
    return p.AttackRange > 1.0f ? AttackAnimationType::Range : AttackAnimationType::Mele;
}

struct GameScene {
    engine::HeadlessEngine Eng{0.02f};
    std::shared_ptr<engine::MemoryPreferenceStore> Store =
        std::make_shared<engine::MemoryPreferenceStore>();
    std::shared_ptr<engine::HeadlessAudio> Audio;
    std::shared_ptr<sim::GameData> Data;
    ModelKit Kit = MakeModelKit();
    engine::Camera* Cam = nullptr;
    CameraMover* Camera = nullptr;
    net::NetworkGame* Network = nullptr;
    MainGame* Game = nullptr;
    ObjectPool* Missles = nullptr;
    engine::GameObject* Arrow = nullptr;
    // Co-op connections in tests that need no relay go nowhere.
    nettest::SilentPort Silent;

    explicit GameScene(std::shared_ptr<sim::GameData> data = LoadAsset()) : Data(std::move(data)) {
        engine::Preferences::SetStore(Store);
        SaveData::ResetCache();
        TouchInput::MoveInput = engine::Vec2(0.0f);
        Audio = engine::HeadlessAudio::Install(Eng.GetEngine());
        engine::Scene& scene = Eng.GetScene();

        engine::GameObject* camObj = scene.CreateObject("Camera");
        Cam = camObj->AddComponent<engine::Camera>();
        Cam->SetAspect(16.0f / 9.0f);
        Camera = camObj->AddComponent<CameraMover>();
        Camera->CameraOffset = engine::Vec3(0.0f, 1.2f, -1.0f);

        Network = scene.CreateObject("Network")->AddComponent<net::NetworkGame>();
        Network->ServerIp = "127.0.0.1";
        Network->ServerPort = Silent.Port();

        Missles = ObjectPool::MakePool(scene, MakeMisslePrefab(), 0);
        Arrow = scene.CreateObject("Arrow");

        Game = scene.CreateObject("Game")->AddComponent<MainGame>();
        Game->GameData = Data;
        for (const sim::UnitPrototype& p : Data->Units) {
            Game->UnitPrefabs.push_back(MakeUnitPrefab(Kit, p.Name, AttackTypeOf(p)));
        }
        Game->GameCamera = Camera;
        Game->MisslePool = Missles;
        Game->NetworkGame = Network;
        Game->ArrowTransform = Arrow;
    }
    ~GameScene() {
        TouchInput::MoveInput = engine::Vec2(0.0f);
        SaveData::ResetCache();
    }

    sim::World* World() const { return Game->GameWorld.Get(); }

    // Steps until the controller has presented `frames` more simulation frames.
    bool StepFrames(std::uint32_t frames, int maxSteps = 1000) {
        const std::uint32_t until = Game->CurrentFrame + frames;
        for (int i = 0; i < maxSteps && Game->CurrentFrame < until; ++i) {
            Eng.Step(1);
        }
        return Game->CurrentFrame >= until;
    }
};

}  // namespace testkit
