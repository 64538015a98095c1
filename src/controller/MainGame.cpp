#include "controller/MainGame.h"

#include <array>
#include <cmath>

#include "engine/audio/AudioSource.h"
#include "engine/core/EngineRandom.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "net/NetworkGame.h"
#include "presentation/CameraMover.h"
#include "presentation/ObjectPool.h"
#include "scores/SaveData.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"
#include "ui/TouchInput.h"

using engine::Vec2;
using engine::Vec3;

MainGame::MainGame() : _unitsVisual(0, VisualMap::allocator_type(&_visualMemory)) {
    _unitsPool.reserve(5);
    _unitsVisual.reserve(100);
    _idToDestroy.reserve(10);
}

MainGame::~MainGame() = default;

// Says that a world exists, not that it is ticking: a paused game still counts as started, and
// ResumeGame asks IsWorking separately.
bool MainGame::GameStarted() const {
    const sim::World* world = GameWorld.Get();
    return world != nullptr && world->Object() != nullptr && !world->Object()->IsDestroyed();
}

// Null means either an unknown id or an entry whose visual is gone. BindVisuals treats both alike
// and takes a new visual from the pool.
UnitVisual* MainGame::GetUnit(std::uint32_t unitId) const {
    const auto it = _unitsVisual.find(unitId);
    return it == _unitsVisual.end() ? nullptr : it->second.Get();
}

// The simulation's plane is the x and z of the 3D scene. Distances are compared squared: a blow 6
// and 8 units off gives 36 + 64 = 100, which is not below 100, so the camera stays still.
void MainGame::AreaBlow(Vec3 at) {
    constexpr float nearSquad = 10.0f;  // from the followed point, in world units
    CameraMover* camera = GameCamera.Get();
    if (camera != nullptr &&
        engine::SqrMagnitude(Vec2(at.x, at.z) - camera->LerpTarget()) < nearSquad * nearSquad) {
        camera->Shake(0.2f, 0.4f);  // brutes smash often: a light shake at most
    }
}

// ---- Scene start, quit, pause -------------------------------------------------------

void MainGame::Start() {
    sim::UnitPosition::ParallelInit();
    // Both routines start before the game data is checked, so saving and camera updates go on even
    // when the setup below gives up.
    StartRoutine(SaveGameData());
    StartRoutine(FrameLoop());
    ResetGame();

    if (!GameData) {
        engine::Log::Error("MainGame: no game data set");
        return;
    }
    const std::vector<sim::UnitPrototype>& kinds = GameData->Units;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const sim::UnitPrototype& prototype = kinds[i];
        // Pools are found by MeshId in BindVisuals, so two kinds with one id would have to share a
        // template.
        if (_unitsPool.contains(prototype.MeshId)) {
            engine::Log::Error("MainGame: MeshId {0} is used by more than one unit kind",
                               prototype.MeshId);
            return;
        }
        // UnitPrefabs runs parallel to GameData->Units: the template at index i belongs to the
        // kind at index i.
        if (i >= UnitPrefabs.size() || !UnitPrefabs[i]) {
            engine::Log::Error("MainGame: no visual template for unit kind {0} (MeshId {1})",
                               prototype.Name, prototype.MeshId);
            return;
        }
        ObjectPool* pool = ObjectPool::MakePool(Object()->GetScene(), UnitPrefabs[i], PoolWarmUp);
        pool->Object()->SetParent(Object(), false);
        _unitsPool.emplace(prototype.MeshId, engine::Ref<ObjectPool>(pool));
    }

    if (net::NetworkGame* network = NetworkGame.Get()) {
        // Remembers which client was subscribed to, so that OnDestroy unsubscribes from that one
        // even if NetworkGame has been pointed elsewhere since.
        _subscribedTo = network;
        _frameSubscription =
            network->OnFrame.Subscribe([this](net::FramePacket f) { NetworkGame_OnFrame(f); });
        _stateHashSubscription = network->OnStateHash.Subscribe(
            [this](net::StateHashPacket p) { NetworkGame_OnStateHash(p); });
    }
}

void MainGame::OnApplicationPause(bool paused) {
    // A paused phone game may be killed without another word: keep what changed.
    if (paused) {
        SaveData::Save();
    }
}

void MainGame::OnApplicationQuit() {
    // The reset comes first: it closes the replay and hands over the results while the world still
    // exists.
    ResetGame();
    SaveData::Save();
}

void MainGame::OnDestroy() {
    if (net::NetworkGame* network = _subscribedTo.Get()) {
        network->OnFrame.Unsubscribe(_frameSubscription);
        network->OnStateHash.Unsubscribe(_stateHashSubscription);
    }
    _subscribedTo.Reset();
}

// ---- Routines -----------------------------------------------------------------------

engine::Routine MainGame::FrameLoop() {
    co_await engine::NextFrame{};
    for (;;) {
        const float s = engine::Time::smoothDeltaTime();
        if (CameraMover* camera = GameCamera.Get()) {
            camera->UpdateCamera(s);
        }
        if (GameStarted()) {
            SendInput();
            ExchangeStepHashes();
            // The two calls above go through the network client, so the world is checked again
            // before it is used.
            if (GameStarted() && GameWorld->GetFrame(_frame)) {
                ProcessFrame(_frame);
            }
            // Runs on every engine frame, also when GetFrame had nothing to present, so the
            // visuals keep moving between simulation frames.
            UpdateVisuals(s);
        }
        co_await engine::NextFrame{};
    }
}

void MainGame::UpdateVisuals(float smoothDeltaTime) {
    for (auto& [id, ref] : _unitsVisual) {
        if (UnitVisual* visual = ref.Get()) {
            visual->UnitUpdate(smoothDeltaTime);
        }
    }
}

engine::Routine MainGame::SaveGameData() {
    co_await engine::Seconds{15.0f};
    // Steering postpones the save in steps of one second. The limit of 0.1 is a squared length, so
    // a stick pushed less than about 0.32 counts as at rest. Pausing or quitting the application
    // saves without this wait.
    for (;;) {
        // Writing storage can stall a frame: not while the player is steering.
        while (engine::SqrMagnitude(TouchInput::MoveInput) > 0.1f) {
            co_await engine::Seconds{1.0f};
        }
        SaveData::Save();
        co_await engine::Seconds{15.0f};
    }
}

// ---- Input --------------------------------------------------------------------------

void MainGame::SendInput() {
    if (_replay) {
        return;  // the replay feeds the world
    }
    // Without a camera the view radius is 0 and the rectangle is the largest one.
    const CameraMover* camera = GameCamera.Get();
    const float viewRadius = camera != nullptr ? camera->ViewRadius : 0.0f;
    const sim::CamRect rect = camera != nullptr ? camera->CamRect : sim::CamRect::Max();
    if (Coop) {
        net::NetworkGame* network = NetworkGame.Get();
        if (network != nullptr && (network->NetworkState == net::NetworkState::Waiting ||
                                   network->NetworkState == net::NetworkState::Playing)) {
            // The world is not fed here in co-op. The move returns in a FramePacket together with
            // the partner's, and NetworkGame_OnFrame queues both.
            network->SendInput(TouchInput::MoveInput, viewRadius);
        }
        return;
    }
    const std::array<sim::PlayerInput, 1> inputs{
        sim::PlayerInput(TouchInput::MoveInput, viewRadius)};
    GameWorld->SetInput(inputs, rect);
}

// ---- Operations ---------------------------------------------------------------------

bool MainGame::DiscardWorldForNewGame() {
    if (GameStarted()) {
        // The recording is closed while the world is still there, because the writer needs it to
        // finish the file.
        Replays.End(*GameWorld);
        GameWorld->DelWorld();
    }
    // The player was built from the file, so it is dropped before the file.
    _replay.reset();
    _replayFile.reset();
    GameWorld.Reset();
    // Checked after the cleanup: when this fails, the old game is gone all the same.
    if (!GameData) {
        engine::Log::Error("MainGame: no game data set");
        return false;
    }
    return true;
}

void MainGame::StartGame() {
    if (!DiscardWorldForNewGame()) {
        return;
    }
    const Vec2 start = GameCamera ? GameCamera->TargetPostion : Vec2(0.0f);
    const bool tutorial = SaveData::FirstRun();
    GameWorld = sim::World::MakeWorld(*GameData, start, tutorial, 1);
    // Takes the same arguments as MakeWorld, since the header has to describe this very world. It
    // stands before StartSolo so that the recorder is attached when the ticking begins.
    Replays.Begin(*GameWorld, *GameData, start, tutorial, 1, SaveData::BestScore());
    GameWorld->StartSolo();
    Coop = false;
    _firstLose = true;
    BeginResults(false);
    _snapCamera = true;
}

void MainGame::StartCoop(const std::string& room) {
    if (!DiscardWorldForNewGame()) {
        return;
    }
    if (CameraMover* camera = GameCamera.Get()) {
        camera->TargetPostion = Vec2(50.0f, 50.0f);
    }
    // Start point, tutorial flag and player count are fixed here, not taken from this device's
    // camera or save data, so both devices build their world from the same values.
    GameWorld = sim::World::MakeWorld(*GameData, Vec2(50.0f, 50.0f), false, 2);
    Replays.Begin(*GameWorld, *GameData, Vec2(50.0f, 50.0f), false, 2, 0.0f);
    GameWorld->StartCoop();
    Coop = true;
    _firstLose = false;
    BeginResults(true);
    _snapCamera = true;
    // A new game counts its steps from the beginning again. If the check still remembered step
    // 5000 as the last, it would ignore step 50 and everything up to 5000.
    _desync.Reset();
    // The client is called last, with the world in place, because NetworkGame_OnFrame drops
    // packets that find no world.
    net::NetworkGame* network = NetworkGame.Get();
    if (network == nullptr) {
        engine::Log::Error("MainGame: no co-op client set");
        return;
    }
    if (room.empty()) {
        network->Create();
    } else {
        network->Join(room);
    }
}

void MainGame::PauseGame() {
    // A co-op world is fed by packets that carry the partner's moves too, so it is not stopped
    // from this side.
    if (Coop || !GameStarted()) {
        return;
    }
    GameWorld->Stop();
}

void MainGame::ResumeGame() {
    if (Coop || !GameStarted()) {
        return;
    }
    // A second tick routine would tick the world twice per frame.
    if (GameWorld->IsWorking()) {
        return;
    }
    GameWorld->StartSolo();
}

void MainGame::AdGame() {
    if (Coop || !GameStarted()) {
        return;
    }
    _tally.Continue();  // the world's clock starts again from 0
    GameWorld->StartAgain();
}

void MainGame::ResetGame() {
    // ReportGameEnd compares this count to learn whether a handler reset the game, so it goes up
    // on every call, even when there was nothing to clear.
    ++_resets;
    if (Coop) {
        net::NetworkGame* network = NetworkGame.Get();
        // Leave() ends in the lobby's reset, which finds the client disconnected.
        if (network != nullptr && network->NetworkState != net::NetworkState::Disconnected) {
            network->Leave();
        }
    }
    EndResults();
    if (GameStarted()) {
        Replays.End(*GameWorld);
        GameWorld->Stop();
        GameWorld->DelWorld();
    }
    GameWorld.Reset();
    _replay.reset();
    _replayFile.reset();
    // Visuals go back to their pools before the map is emptied. An entry left behind would be
    // taken for a unit of the next game with the same id.
    for (auto& [id, ref] : _unitsVisual) {
        if (UnitVisual* visual = ref.Get()) {
            visual->PoolDestroy();
        }
    }
    _unitsVisual.clear();
    if (CameraMover* camera = GameCamera.Get()) {
        camera->Reset();
    }
    _score = 0.0f;
    _tutorialScene = -1;
}

bool MainGame::StartReplay(std::shared_ptr<const sim::ReplayFile> replay) {
    // The running game ends first, so it is over even when the replay then turns out to be
    // unusable.
    ResetGame();
    if (!GameData || !replay) {
        return false;
    }
    try {
        auto player = std::make_unique<sim::ReplayPlayer>(*GameData, *replay);
        if (CameraMover* camera = GameCamera.Get()) {
            camera->TargetPostion = replay->Header.StartPoint;
        }
        GameWorld = player->MakeWorld();
        Coop = replay->Header.Coop;
        _firstLose = false;
        // Set only after the player has made its world. If either step throws, _replay stays empty
        // and the game is not taken for a replay.
        _replay = std::move(player);
        _replayFile = std::move(replay);
    } catch (const std::exception& e) {
        engine::Log::Error("Replay not played: {0}", e.what());
        return false;
    }
    return true;
}

int MainGame::StepReplay(int ticks) {
    int ran = 0;
    // Stops early when the replay has no more steps or the world is gone: asked for 10 ticks with
    // 4 left, it returns 4.
    while (_replay && GameStarted() && ran < ticks && _replay->Step(*GameWorld)) {
        ++ran;
    }
    return ran;
}

// ---- Frame presentation -------------------------------------------------------------

void MainGame::ProcessFrame(const sim::GameFrame& frame) {
    ++CurrentFrame;
    // The lost frame's own points count in the game-end checks and in its results.
    ShowScore(frame);
    TallyResults(frame);
    if (frame.GameFinished && !_replay && !ReportGameEnd()) {
        return;  // a handler has reset the game: the lost frame belongs to nothing any more
    }
    UpdateTutorialFlag(frame);
    TurnCoopArrow(frame);
    PlayRiseSound(frame);
    MoveCamera(frame);
    BindVisuals(frame);
    ReleaseMissingVisuals();
}

bool MainGame::ReportGameEnd() {
    // Handlers run inside Raise or Leave and may call ResetGame there. An unchanged count means
    // the world is still the one that lost, and the frame can be shown. AutoSoloGame's handler
    // only starts a delayed routine, so after it the lost frame is still presented.
    const std::uint64_t resetsBefore = _resets;
    if (Coop) {
        if (net::NetworkGame* network = NetworkGame.Get()) {
            network->Leave();
        }
    } else {
        // True for the first loss of a solo game and false for later ones; subscribers receive it
        // as canContinue.
        OnGameEnd.Raise(_firstLose);
    }
    _firstLose = false;
    return _resets == resetsBefore;
}

void MainGame::ShowScore(const sim::GameFrame& frame) {
    _score = frame.Score;
    // The saved best rises while the game is still running. This is why GameTally and GameReplays
    // each keep the value from the start to compare with.
    if (!_replay && SaveData::BestScore() < _score) {
        SaveData::SetBestScore(_score);  // a replay being watched is not the player's game
    }
    _tickRate = static_cast<double>(frame.TickRate);
}

void MainGame::UpdateTutorialFlag(const sim::GameFrame& frame) {
    _tutorialScene = frame.TutorialScene;
    // A negative scene means that no tutorial is running. A first game left in the middle of the
    // tutorial never gets here, so the next StartGame offers it again.
    if (!_replay && _tutorialScene < 0) {
        SaveData::SetFirstRun(false);
    }
}

void MainGame::TurnCoopArrow(const sim::GameFrame& frame) {
    const Vec2 c = frame.CameraPosition;
    const Vec2 f = frame.FriendPosition;
    // A squared distance: the arrow stays as it is while the two are within 0.1 units.
    if (engine::SqrMagnitude(c - f) <= 0.01f) {
        return;  // in solo the two are one: the arrow keeps its rotation
    }
    if (engine::GameObject* arrow = ArrowTransform.Get()) {
        // Points from the own squad to the partner: an offset of (3, 3) turns the arrow to 45
        // degrees.
        const Vec2 e = f - c;
        arrow->GetTransform().SetRotation(
            engine::RotationZ(std::atan2(e.y, e.x) * engine::Rad2Deg));
    }
}

void MainGame::PlayRiseSound(const sim::GameFrame& frame) {
    const std::int32_t oldCount = _oldPlayerCount;
    // Stored before the test, so growth that passes in silence is not played later. Going from 5
    // to 7 units gives one sound, from 7 to 5 none.
    _oldPlayerCount = frame.PlayerUnits;
    if (oldCount >= frame.PlayerUnits || RiseSounds.empty() || !SaveData::Sound()) {
        return;
    }
    const Vec2 c = frame.CameraPosition;
    const int pick = engine::EngineRandom::Range(0, static_cast<int>(RiseSounds.size()));
    engine::AudioSource::PlayClipAtPoint(RiseSounds[static_cast<std::size_t>(pick)],
                                         Vec3(c.x, 3.0f, c.y));
}

void MainGame::MoveCamera(const sim::GameFrame& frame) {
    if (CameraMover* camera = GameCamera.Get()) {
        camera->SetPose(frame.CameraPosition, frame.UnitRange);
        // A new game's first frame: frame the starting squad at once.
        if (_snapCamera) {
            // Follows SetPose, which gives the camera the target to jump to.
            camera->SnapToTarget();
            // The next tick already writes its frame for the new view.
            if (!Coop) {
                // The input sent earlier in this pass of FrameLoop still held the rectangle from
                // before the jump.
                SendInput();
            }
        }
    }
    // Cleared without a camera too, so that one set later does not jump in the middle of a game.
    _snapCamera = false;
}

void MainGame::BindVisuals(const sim::GameFrame& frame) {
    for (const sim::UnitData& u : frame.Units) {
        UnitVisual* v = GetUnit(u.UnitId);
        if (v == nullptr) {
            const auto pool = _unitsPool.find(u.MeshId);
            if (pool == _unitsPool.end() || !pool->second) {
                continue;  // a kind without a pool has no visual
            }
            engine::GameObject* obj = pool->second->PoolInstantiate();
            v = obj != nullptr ? obj->GetComponent<UnitVisual>() : nullptr;
            if (v == nullptr) {
                continue;
            }
            // The id may still be in the map with a visual that no longer exists; a plain insert
            // would keep that dead entry.
            _unitsVisual.insert_or_assign(u.UnitId, engine::Ref<UnitVisual>(v));
        }
        v->UpdateFrame = CurrentFrame;
        v->ProcessData(u);
    }
}

void MainGame::ReleaseMissingVisuals() {
    // Ids are collected first and erased afterwards, since erasing inside the loop would
    // invalidate its iterator. With units 1, 2 and 3 on screen and a frame that holds 1 and 3,
    // unit 2 is released.
    _idToDestroy.clear();
    for (const auto& [id, ref] : _unitsVisual) {
        const UnitVisual* v = ref.Get();
        if (v == nullptr || v->UpdateFrame != CurrentFrame) {
            _idToDestroy.push_back(id);
        }
    }
    for (const std::uint32_t id : _idToDestroy) {
        const auto it = _unitsVisual.find(id);
        if (it == _unitsVisual.end()) {
            continue;
        }
        if (UnitVisual* v = it->second.Get()) {
            v->PoolDestroy();
        }
        _unitsVisual.erase(it);
    }
}

// ---- Results of the player's game ----------------------------------------------------

void MainGame::BeginResults(bool coop) {
    // StartReplay does not come through here, so watching a replay does not raise the number of
    // games.
    _tally.Begin(++_gamesStarted, coop, SaveData::BestScore());
}

void MainGame::TallyResults(const sim::GameFrame& frame) {
    if (_replay || !GameStarted()) {
        return;
    }
    _tally.Present(frame, _score, GameWorld->GameTime(), SaveData::BestScore());
}

void MainGame::EndResults() {
    if (!_tally.Running()) {
        return;
    }
    const bool presented = _tally.Presented();
    GameResults results = _tally.Take();
    // A game reset before its first frame has no figures to show, so the results of the game
    // before it stay.
    if (presented) {
        _lastResults = results;
    }
}

void MainGame::NetworkGame_OnFrame(const net::FramePacket& f) {
    sim::World* world = GameWorld.Get();
    net::NetworkGame* network = NetworkGame.Get();
    if (world == nullptr || network == nullptr) {
        return;
    }
    // ObservePlayer and the camera rectangle are this device's own; the moves and the time step
    // come from the packet, with player 1 ahead of player 2 on either device.
    world->ObservePlayer = network->PlayerNum;
    sim::CoopInput c;
    c.CameraRect = GameCamera ? GameCamera->CamRect : sim::CamRect::Max();
    c.DeltaTime = f.DeltaTime;
    c.Inputs = {sim::PlayerInput(Vec2(f.Player1X, f.Player1Y), f.Player1View),
                sim::PlayerInput(Vec2(f.Player2X, f.Player2Y), f.Player2View)};
    world->AddCoopInput(std::move(c));
}

// ---- Co-op desync check -------------------------------------------------------------

void MainGame::ExchangeStepHashes() {
    // A co-op recording sets Coop as well, so the replay needs its own test: there is no partner
    // to compare with while watching.
    if (!Coop || _replay || !GameStarted()) {
        return;
    }
    _stepHashes.clear();
    GameWorld->TakeStepHashes(_stepHashes);
    net::NetworkGame* network = NetworkGame.Get();
    for (const sim::StepHash& h : _stepHashes) {
        if (network != nullptr && network->NetworkState == net::NetworkState::Playing) {
            network->SendStateHash(h.Step, h.Hash);
        }
        // Added even when it was not sent. The partner's hash may arrive before or after this one,
        // and whichever comes second completes the pair, so both paths can report.
        if (const auto desync = _desync.AddLocal(h.Step, h.Hash)) {
            ReportDesync(*desync);
        }
    }
}

void MainGame::NetworkGame_OnStateHash(const net::StateHashPacket& p) {
    if (!Coop || _replay || !GameStarted()) {
        return;
    }
    if (const auto desync = _desync.AddPartner(p.Step, p.Hash)) {
        ReportDesync(*desync);
    }
}

// DesyncCheck hands out one report until its Reset, so this runs at most once in a co-op game.
// Hashes are padded to 16 hex digits, 255 becoming 00000000000000ff, which lets the two be
// compared digit by digit.
void MainGame::ReportDesync(const DesyncReport& report) {
    engine::Log::Error("Desync at step {0}: local {1}, partner {2}", report.Step,
                       fmt::format("{:016x}", report.Local),
                       fmt::format("{:016x}", report.Partner));
    // What this device was fed, whole in its file, for throng-tool desync.
    const std::filesystem::path replay = Replays.Flush();
    if (!replay.empty()) {
        engine::Log::Info("Co-op replay written to {0}", replay.string());
    }
}
