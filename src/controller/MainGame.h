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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "controller/DesyncCheck.h"
#include "controller/GameReplays.h"
#include "controller/GameResults.h"
#include "engine/audio/AudioClip.h"
#include "engine/core/Event.h"
#include "engine/core/NodeMemory.h"
#include "engine/core/Prefab.h"
#include "engine/core/Ref.h"
#include "presentation/UnitVisual.h"
#include "simulation/Records.h"

namespace net {
class NetworkGame;
class FramePacket;
class StateHashPacket;
}  // namespace net

namespace sim {
struct StepHash;
class World;
class ReplayPlayer;
struct ReplayFile;
}  // namespace sim

class CameraMover;
class ObjectPool;

class MainGame : public UnitVisualHost {
public:
    // A lost solo game; canContinue is true only for the first loss after StartGame.
    using GameEndDelegate = std::function<void(bool canContinue)>;

    using PoolMap = std::unordered_map<std::int32_t, engine::Ref<ObjectPool>>;
    using VisualMap = std::unordered_map<
        std::uint32_t, engine::Ref<UnitVisual>, std::hash<std::uint32_t>,
        std::equal_to<std::uint32_t>,
        engine::NodeAllocator<std::pair<const std::uint32_t, engine::Ref<UnitVisual>>>>;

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

    // Plays `replay` instead of a game (a viewer): the world is fed by the replay, one
    // tick per StepReplay; no input goes in, a lost game ends nothing, and the best
    // score and the tutorial flag stay as they are. False (logged) when the replay
    // cannot be played here (another tuning asset). ResetGame ends it.
    bool StartReplay(std::shared_ptr<const sim::ReplayFile> replay);
    // Runs up to `ticks` ticks of the replay; returns the ticks run.
    int StepReplay(int ticks);
    bool Replaying() const { return _replay != nullptr; }
    // The replay being played; null when none.
    const sim::ReplayPlayer* ReplayProgress() const { return _replay.get(); }

    // The player's own games, recorded as they are played (set Replays.Folder).
    GameReplays Replays;

    // The results of the last game that ended (ResetGame after at least one presented
    // frame); null before any. A replay being watched is no game of the player's.
    const GameResults* LastResults() const { return _lastResults ? &*_lastResults : nullptr; }
    // The number of the current or last game started in this scene (1 for the first).
    std::uint32_t GameNumber() const { return _gamesStarted; }

    // Co-op: the comparison of this device's state hashes with the partner's. On the
    // first mismatch the controller logs "Desync at step ..." and flushes the co-op
    // replay; the game goes on.
    const DesyncCheck& Desync() const { return _desync; }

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
    // Ends the current world, if any; false (and an error line) without game data.
    bool DiscardWorldForNewGame();

    // Frame presentation, in this order.
    void ProcessFrame(const sim::GameFrame& frame);
    // A lost game: solo raises OnGameEnd, co-op leaves the room. False when a handler
    // reset the game meanwhile.
    bool ReportGameEnd();
    // Score, best score and tick rate.
    void ShowScore(const sim::GameFrame& frame);
    // A frame past the tutorial ends it for good.
    void UpdateTutorialFlag(const sim::GameFrame& frame);
    // Co-op: the arrow toward the other player's squad.
    void TurnCoopArrow(const sim::GameFrame& frame);
    // One sound when the player's squad has grown since the last frame.
    void PlayRiseSound(const sim::GameFrame& frame);
    void MoveCamera(const sim::GameFrame& frame);
    // One pooled visual per unit of the frame, taken from its kind's pool when new.
    void BindVisuals(const sim::GameFrame& frame);
    // Visuals of units that the frame no longer holds go back to their pools.
    void ReleaseMissingVisuals();

    // The results tally of the player's game: begun with a game, fed by presented
    // frames, handed over when the game is reset.
    void BeginResults(bool coop);
    void TallyResults(const sim::GameFrame& frame);
    void EndResults();

    void NetworkGame_OnFrame(const net::FramePacket& f);
    void NetworkGame_OnStateHash(const net::StateHashPacket& p);
    // Co-op: the world's new step hashes go to the partner and into the comparison.
    void ExchangeStepHashes();
    void ReportDesync(const DesyncReport& report);
    engine::Routine FrameLoop();
    engine::Routine SaveGameData();
    void UpdateVisuals(float smoothDeltaTime);

    PoolMap _unitsPool;
    // Node memory of the visual map is recycled, so binding visuals allocates nothing
    // once the map has held as many units as it holds now.
    engine::NodeMemory _visualMemory;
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
    engine::EventHandle _stateHashSubscription = 0;
    DesyncCheck _desync;
    std::vector<sim::StepHash> _stepHashes;
    std::shared_ptr<const sim::ReplayFile> _replayFile;
    std::unique_ptr<sim::ReplayPlayer> _replay;
    engine::Ref<net::NetworkGame> _subscribedTo;
    GameTally _tally;
    std::optional<GameResults> _lastResults;
    std::uint32_t _gamesStarted = 0;
};
