#pragma once

// The scene component that owns the battle. It makes and discards the world for each
// game (solo or co-op), runs the per-frame loop (camera, input to the simulation,
// finished frames onto the unit visuals), keeps one pool of unit visuals per unit
// kind, and offers the screen flow and the co-op lobby the operations to start,
// pause, resume, continue and end games, plus the presented score, tutorial stage and
// tick rate and an event that reports a lost solo game. It also flushes the saved
// preferences at quiet moments, when the application quits and when it is paused.
//
// Everything runs on the engine's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio/AudioClip.h"
#include "engine/core/Event.h"
#include "engine/core/Prefab.h"
#include "engine/core/Ref.h"
#include "presentation/UnitVisual.h"
#include "simulation/Records.h"

namespace net {
class NetworkGame;
class FramePacket;
}  // namespace net

namespace sim {
class World;
}

class CameraMover;
class ObjectPool;

class MainGame : public UnitVisualHost {
public:
    // A lost solo game; canContinue is true only for the first loss after StartGame.
    using GameEndDelegate = std::function<void(bool canContinue)>;

    using PoolMap = std::unordered_map<std::int32_t, engine::Ref<ObjectPool>>;
    using VisualMap = std::pmr::unordered_map<std::uint32_t, engine::Ref<UnitVisual>>;

    static constexpr int PoolWarmUp = 35;  // copies made per unit kind after scene start

    MainGame();
    ~MainGame() override;

    // ---- Set in the scene ----
    // The tuning asset; shared by every world made while the scene runs.
    std::shared_ptr<const sim::GameData> GameData;
    // The visual template of each unit kind, in the order of GameData->Units.
    std::vector<engine::Prefab> UnitPrefabs;
    engine::Ref<CameraMover> GameCamera;
    engine::Ref<ObjectPool> MisslePool;
    std::vector<engine::AudioClipPtr> RiseSounds;
    engine::Ref<net::NetworkGame> NetworkGame;
    // The on-screen arrow toward the other player's squad in co-op; its unrotated
    // image points along the screen's x axis.
    engine::Ref<engine::GameObject> ArrowTransform;

    // ---- State ----
    // The current world; null while no game runs.
    engine::Ref<sim::World> GameWorld;
    // Simulation frames presented so far; never reset.
    std::uint32_t CurrentFrame = 0;
    // The current or last game is a co-op game.
    bool Coop = false;

    // One pool of unit visuals per unit kind, by MeshId.
    const PoolMap& UnitsPool() const { return _unitsPool; }
    // The visual of every unit of the last presented frame, by UnitId.
    const VisualMap& UnitsVisual() const { return _unitsVisual; }

    float Score() const { return _score; }
    int TutorialScene() const { return _tutorialScene; }
    double TickRate() const { return _tickRate; }
    // A world exists.
    bool GameStarted() const;

    // Raised when a solo game is lost (with canContinue).
    engine::Event<bool> OnGameEnd;

    // ---- Operations of the screen flow and the lobby ----
    void StartGame();
    // `room`: a room code to join, or empty to create a room.
    void StartCoop(const std::string& room);
    void PauseGame();
    void ResumeGame();
    // Continues a lost solo game after a rewarded ad.
    void AdGame();
    // Ends the current game and clears everything it showed.
    void ResetGame();

    // UnitVisualHost
    UnitVisual* GetUnit(std::uint32_t unitId) const override;
    ObjectPool* GetMisslePool() const override { return MisslePool.Get(); }
    // A heavy blow near the observed squad shakes the camera a little.
    void AreaBlow(engine::Vec3 at) override;

    // Scene start: formation table, save routine, frame loop, reset, pools, co-op frames.
    void Start() override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    friend struct MainGameAccess;  // tests and benchmarks

    void SendInput();
    void ProcessFrame(const sim::GameFrame& frame);
    void NetworkGame_OnFrame(const net::FramePacket& f);
    engine::Routine FrameLoop();
    engine::Routine SaveGameData();
    void UpdateVisuals(float smoothDeltaTime);

    PoolMap _unitsPool;
    // Node memory of the visual map is recycled, so binding visuals allocates nothing
    // once the map has held as many units as it holds now.
    std::pmr::unsynchronized_pool_resource _visualMemory;
    VisualMap _unitsVisual;
    float _score = 0.0f;
    int _tutorialScene = -1;
    double _tickRate = 0.0;
    sim::GameFrame _frame;
    bool _firstLose = true;
    std::int32_t _oldPlayerCount = 0;
    std::vector<std::uint32_t> _idToDestroy;
    // The next presented frame is a new game's first: the camera jumps to it.
    bool _snapCamera = false;
    // Counts resets, so that frame presentation sees that a handler ended the game.
    std::uint64_t _resets = 0;
    engine::EventHandle _frameSubscription = 0;
    engine::Ref<net::NetworkGame> _subscribedTo;
};
