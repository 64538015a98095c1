#pragma once

// The battle simulation of one game: every unit and squad, the spawning of computer
// squads, the score, the game time, the tutorial stages and the detection of a lost
// game. A scene component on its own object named "World"; the game controller makes
// one per game (MakeWorld) and discards it with DelWorld.
//
// The world advances in ticks (WUpdate): squads, then units, removal of what died or
// left, the tutorial step, the frame of what the local camera sees, the top-up of the
// computer squads, and the physics step. Solo: UpdateThread ticks once at the end of
// every rendered frame with the frame time clamped to 0.015..0.02 s. Co-op:
// UpdateCoopThread ticks once for every queued relayed step, in order. The controller
// takes the latest frame through the one-slot hand-off GetFrame.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "simulation/BattleObserver.h"
#include "simulation/PhyHelp.h"
#include "simulation/Player.h"
#include "simulation/RandomPosition.h"
#include "simulation/Records.h"
#include "simulation/SeededRandom.h"
#include "simulation/Unit.h"

namespace sim {

class TickRecorder;

// The state hash of a co-op world after one of its relayed steps.
struct StepHash {
    std::int32_t Step = 0;  // relayed steps ticked so far (1 = the first)
    std::uint64_t Hash = 0;
};

class World : public engine::Component {
public:
    // Spawn points tried per new computer squad before that squad is skipped for the
    // tick (no view range has arrived yet, or every draw fell inside some view).
    static constexpr int MaxSpawnPointDraws = 64;
    // A co-op world notes its state hash after every this many relayed steps, for the
    // devices to compare (the desync check). Hashes nobody takes are dropped beyond
    // MaxStepHashes, oldest first.
    static constexpr int StepHashInterval = 50;
    static constexpr std::size_t MaxStepHashes = 64;

    World();
    ~World() override;

    // A new world on a new scene object "World" in the current engine's scene, with
    // `playerCount` human squads of GameData.StartUnitCount units each. Two or more
    // players always start around (0, 0) and (5, 0). `seed` is for tools; the game
    // always uses the default. Throws on bad arguments, and when the set-up fails
    // (logged as "World set-up error: ..."; the half-made world is destroyed).
    static World* MakeWorld(const sim::GameData& gameData, Vec2 startPoint, bool tutorial,
                            int playerCount, std::uint64_t seed = SeededRandom::DefaultSeed);

    void StartSolo();
    void StartCoop();
    // Clears the run flag; the running routine ends the next time it looks at it.
    void Stop();
    // Continues a lost solo game: the nearest computer squad rises into the player's.
    void StartAgain();
    // Destroys all units and the world's scene object (which ends its routines).
    void DelWorld();

    // Copies the inputs (one per human squad) and the local camera rectangle.
    void SetInput(std::span<const PlayerInput> inputs, const sim::CamRect& cameraRect);
    void AddCoopInput(CoopInput inp);
    // Copies the latest frame into `frame`; false when no tick has finished since the
    // last hand-out. The frame shows the world as its tick left it; its unit list is
    // made here, on the first hand-out, so ticks whose frame nobody takes (co-op steps
    // that follow each other within one rendered frame, tools) do not make one. A tick
    // that fails part-way drops an untaken frame of an earlier tick.
    bool GetFrame(GameFrame& frame);
    // One tick; called by the tick routines.
    void WUpdate(float deltaTime);

    // Damage of one blow of `damager`.
    float CalcDamage(const Unit& damager) const;
    std::uint32_t MakeUnitId();
    // The stick of a human squad; (0, 0) for any other squad.
    Vec2 GetInput(const Player& p) const;
    int GetMinPlayerUnitCount() const;
    int GetMaxPlayerUnitCount() const;
    // Farther than `mul` view ranges from every human squad's centre.
    bool IsOutside(Vec2 point, float mul) const;

    const std::vector<std::unique_ptr<Unit>>& Units() const { return _units; }
    const std::vector<std::unique_ptr<Player>>& Players() const { return _players; }
    const std::vector<Player*>& RealPlayers() const { return _realPlayers; }
    float DeltaTime() const { return _deltaTime; }
    bool TutorialMode() const { return _tutorialMode; }
    int TutorialStage() const { return _tutorialStage; }
    float GameTime() const { return _gameTime; }
    const std::vector<PlayerInput>& Input() const { return _input; }
    const sim::GameData& GameData() const { return *_gameData; }
    bool IsWorking() const { return _work.load(); }
    std::size_t QueuedCoopSteps() const { return _coopFrames.size(); }
    // Relayed steps ticked so far by the co-op routine.
    std::int32_t CoopSteps() const { return _coopSteps; }
    // Moves the step hashes noted since the last call into `out` (appended, in step
    // order).
    void TakeStepHashes(std::vector<StepHash>& out);
    PhyHelp& Physics() { return _physics; }
    const PhyHelp& Physics() const { return _physics; }
    // Scratch result list for the units' overlap queries; a unit never holds a result
    // across another query, so one list serves them all.
    std::vector<Unit*>& UnitQueryResult() { return _unitOverlapResult; }
    std::vector<Unit*>& SortScratch() { return _sortScratch; }

    // A 64-bit FNV-1a digest of the simulation state: every unit (id, side, squad,
    // position, health, attack phase) in list order, every squad, score, game time, the
    // id counter and the random source. Equal on devices that are in step.
    std::uint64_t StateHash() const;

    float Score = 0.0f;
    int ObservePlayer = 0;
    // Tools only: told of spawns, blows and rises as they happen. Null in the game.
    BattleObserver* Observer = nullptr;
    // Told of every tick's input and every continue (a replay being written); null
    // when nothing records.
    TickRecorder* Recorder = nullptr;
    // A second one, told after Recorder: a watcher (the co-op state log) that must not
    // displace the replay being written.
    TickRecorder* Monitor = nullptr;
    // Ticks come from the caller (ExternalTick) instead of a tick routine: a replay
    // being played. Set before StartSolo/StartCoop, which then only set the run flag.
    bool ExternalTicks = false;

    // One tick as the tick routines run it, for a world with ExternalTicks: the inputs
    // and camera rectangle, then the tick; an error ends the game as it does there.
    // False (and no tick) while the world is not running.
    bool ExternalTick(std::span<const PlayerInput> inputs, const CamRect& cameraRect,
                      float deltaTime);
    SeededRandom Random;
    std::unique_ptr<sim::RandomPosition> RandomPosition;

private:
    // The body of MakeWorld: fields, human squads, wandering table, starting units.
    void SetUp(const sim::GameData& gameData, Vec2 startPoint, bool tutorial, int playerCount,
               std::uint64_t seed);

    friend struct SimTestAccess;

    engine::Routine UpdateThread();
    engine::Routine UpdateCoopThread();

    void AppendEnemys();
    Unit* CreateUnit(float maxPower);
    void PositionUnits(std::vector<Unit*>& units, Vec2 pos);
    bool InsideRect(const Unit& unit) const;
    bool InsideRect(const Unit& unit, const sim::CamRect& rect) const;

    void RemoveMarkedPlayers();
    void RemoveMarkedUnits();
    void TutorialStep();
    void WriteFrame();
    // The unit list of the frame the last tick wrote, into `units`, from what that tick
    // noted (the view circle and the camera rectangle). Only what changes units between
    // ticks needs to make it first: new units, a continue, the end of the world.
    void FillFrameUnits(std::vector<UnitData>& units);
    void SettleFrameUnits();
    void QueryFrameUnits(engine::Vec2 centre, float range);
    void WriteLostFrame(bool coop);
    // After a relayed step has ticked: counts it and notes the state hash every
    // StepHashInterval steps.
    void NoteCoopStep();

    // The physics index comes first so that it outlives the units' bodies.
    PhyHelp _physics;
    std::vector<std::unique_ptr<Unit>> _units;
    std::vector<std::unique_ptr<Player>> _players;
    std::vector<Player*> _realPlayers;
    float _deltaTime = 0.0f;
    bool _tutorialMode = false;
    float _gameTime = 0.0f;
    std::vector<PlayerInput> _input;
    const sim::GameData* _gameData = nullptr;
    std::uint32_t _currentUnitId = 1;
    float _minPower = 0.0f;
    std::vector<float> _unitRadiuses;
    std::vector<Unit*> _overlapResult;
    std::vector<Unit*> _unitOverlapResult;
    std::vector<Unit*> _sortScratch;
    sim::CamRect _cameraRect = sim::CamRect::Max();
    bool _frameSend = true;
    GameFrame _currentFrame;
    // The last tick's frame has no unit list yet; it is to show the units overlapping
    // the circle (_frameCentre, _frameRange) inside _frameRect.
    bool _frameUnitsPending = false;
    engine::Vec2 _frameCentre{0.0f, 0.0f};
    float _frameRange = 0.0f;
    sim::CamRect _frameRect = sim::CamRect::Max();
    int _tutorialStage = -1;
    std::deque<CoopInput> _coopFrames;
    std::int32_t _coopSteps = 0;
    std::deque<StepHash> _stepHashes;
    std::atomic<bool> _work{false};
    // A tick routine runs (or waits for the end of the frame); at most one at a time.
    bool _ticking = false;
};

}  // namespace sim
