#include "simulation/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "simulation/Fnv1a.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"

namespace sim {

using engine::Magnitude;
using engine::Normalized;
using engine::SqrMagnitude;

namespace {

constexpr float LargestFloat = std::numeric_limits<float>::max();

}  // namespace

World::World() {
    // Sized for a full query up front, so that filling these lists during a tick need not
    // allocate. The frame list takes its units from one query result, so the same bound fits it.
    _overlapResult.reserve(PhyHelp::MaxResults);
    _unitOverlapResult.reserve(PhyHelp::MaxResults);
    _currentFrame.Units.reserve(PhyHelp::MaxResults);
}

World::~World() = default;

// The cheap checks come before the scene object is made, so a bad call leaves nothing to take
// down. The later steps rely on them: SetUp reads the first unit kind, and the frame and input
// code index the first human squad.
World* World::MakeWorld(const sim::GameData& gameData, Vec2 startPoint, bool tutorial,
                        int playerCount, std::uint64_t seed) {
    engine::Engine* eng = engine::Engine::Current();
    if (eng == nullptr) {
        throw std::runtime_error("MakeWorld: no engine is running");
    }
    if (playerCount < 1) {
        throw std::invalid_argument("MakeWorld: a world needs at least one player");
    }
    if (gameData.Units.empty()) {
        throw std::runtime_error("MakeWorld: the game data has no unit kinds");
    }
    // The starting squads take their places from the formation table. Made before the
    // table's worker is done, every unit would stand on one point (and a squad stacked
    // on one point never spreads out), and two co-op devices would start apart: wait.
    UnitPosition::WaitReady();
    engine::GameObject* object = eng->GetScene().CreateObject("World");
    // A world whose set-up fails is taken down again: the caller gets the error, never
    // a world with missing squads or no wandering table.
    try {
        World* w = object->AddComponent<World>();
        w->SetUp(gameData, startPoint, tutorial, playerCount, seed);
        return w;
    } catch (const std::exception& ex) {
        engine::Log::Error("World set-up error: {0}", ex.what());
        engine::Destroy(object);
        throw;
    }
}

// Keeps only the address of gameData, which must therefore outlive the world. _input gets one
// entry per human squad, and index i means the same player in _input and _realPlayers from here
// on.
void World::SetUp(const sim::GameData& gameData, Vec2 startPoint, bool tutorial, int playerCount,
                  std::uint64_t seed) {
    // Seeded before CreateUnit below draws the first unit kind from it.
    Random = SeededRandom(seed);
    _tutorialMode = tutorial;
    if (tutorial) {
        _tutorialStage = 0;
    }
    _gameData = &gameData;
    _gameTime = 0.0f;
    // The weakest kind's power is the floor under the limit in CreateUnit, which keeps its search
    // from running without a possible hit.
    _minPower = gameData.Units[0].GetPower();
    for (const UnitPrototype& p : gameData.Units) {
        _minPower = std::min(_minPower, p.GetPower());
    }
    // With two or more players the given start point is ignored and the squads line up from the
    // origin: player 0 at (0, 0), player 1 at (5, 0), player 2 at (10, 0).
    if (playerCount >= 2) {
        startPoint = Vec2(0.0f, 0.0f);
    }
    _input.assign(static_cast<std::size_t>(playerCount), PlayerInput());
    for (int i = 0; i < playerCount; ++i) {
        auto squad = std::make_unique<Player>(*this, false);
        _realPlayers.push_back(squad.get());
        _players.push_back(std::move(squad));
    }
    RandomPosition = std::make_unique<sim::RandomPosition>(*this);
    for (int i = 0; i < playerCount; ++i) {
        Player& squad = *_realPlayers[static_cast<std::size_t>(i)];
        for (int k = 0; k < gameData.StartUnitCount; ++k) {
            // A power limit of 0 falls back to the floor in CreateUnit, so starting units come
            // from the weakest kinds, up to 1 above the lowest power.
            CreateUnit(0.0f)->Rise(squad);
        }
        PositionUnits(squad.Units, startPoint + Vec2(5.0f * static_cast<float>(i), 0.0f));
    }
}

void World::StartSolo() {
    _work.store(true);
    // A routine stopped in this frame is still waiting for the end of the frame, and it
    // ticks on now that the flag is set again: a second one would tick twice a frame.
    if (!_ticking && !ExternalTicks) {
        StartRoutine(UpdateThread());
    }
}

// Same guard as in StartSolo: a co-op routine that has not yet seen the stop simply carries on,
// and no second one may drain the same queue.
void World::StartCoop() {
    _work.store(true);
    if (!_ticking && !ExternalTicks) {
        StartRoutine(UpdateCoopThread());
    }
}

// Returns false only if the world was already stopped on entry. The tick that ends the game, or
// fails, still returns true; the caller learns of it from the frame or from the next call.
bool World::ExternalTick(std::span<const PlayerInput> inputs, const CamRect& cameraRect,
                         float deltaTime) {
    if (!_work.load()) {
        return false;
    }
    try {
        SetInput(inputs, cameraRect);
        WUpdate(deltaTime);
    } catch (const std::exception& ex) {
        engine::Log::Error("World tick error: {0}", ex.what());
        _work.store(false);
        WriteLostFrame(_realPlayers.size() > 1);
        _frameSend = false;
    }
    return true;
}

// Only lowers the flag. A running routine notices after its current tick or at its next wake-up
// and then clears _ticking itself.
void World::Stop() {
    _work.store(false);
}

engine::Routine World::UpdateThread() {
    if (!_work.load()) {
        co_return;
    }
    // Set before the first wait, so that a second start in the same frame finds a routine already
    // there.
    _ticking = true;
    co_await engine::EndOfFrame{};
    for (;;) {
        // The step is held between 0.015 and 0.02 s. At 60 frames a second 0.0167 passes
        // unchanged; at 30 the 0.033 is cut to 0.02, so the game runs slower than real time
        // instead of taking larger steps.
        const float t = engine::Clamp(engine::Time::deltaTime(), 0.015f, 0.02f);
        try {
            WUpdate(t);
        } catch (const std::exception& ex) {
            engine::Log::Error("World tick error: {0}", ex.what());
            _work.store(false);
            // The finished frame must be written before _frameSend is lowered, since that flag is
            // what lets GetFrame hand it out.
            WriteLostFrame(false);
            _frameSend = false;
        }
        if (!_work.load()) {
            _ticking = false;
            co_return;
        }
        co_await engine::EndOfFrame{};
    }
}

engine::Routine World::UpdateCoopThread() {
    if (!_work.load()) {
        co_return;
    }
    _ticking = true;
    co_await engine::EndOfFrame{};
    for (;;) {
        // Drains the whole queue in one engine frame, so a device that fell behind catches up at
        // once. Time comes from the step itself and is not clamped: devices given the same steps
        // then compute with the same numbers.
        while (!_coopFrames.empty()) {
            // Moved out before the pop, which destroys the queue's element.
            const CoopInput step = std::move(_coopFrames.front());
            _coopFrames.pop_front();
            try {
                SetInput(step.Inputs, step.CameraRect);
                WUpdate(step.DeltaTime);
                NoteCoopStep();
            } catch (const std::exception& ex) {
                engine::Log::Error("World tick error: {0}", ex.what());
                _work.store(false);
                WriteLostFrame(true);
                _frameSend = false;
                // Steps still queued behind the failed one are left unplayed, as the state they
                // build on is broken.
                break;
            }
        }
        if (!_work.load()) {
            _ticking = false;
            co_return;
        }
        co_await engine::EndOfFrame{};
    }
}

// Counts finished steps and keeps a hash at multiples of StepHashInterval, labelled with the step
// number so that hashes from two devices can be matched. If nobody collects them, the oldest is
// dropped at MaxStepHashes, which bounds the memory.
void World::NoteCoopStep() {
    ++_coopSteps;
    if (_coopSteps % StepHashInterval != 0) {
        return;
    }
    if (_stepHashes.size() >= MaxStepHashes) {
        _stepHashes.pop_front();
    }
    _stepHashes.push_back({_coopSteps, StateHash()});
}

// Appends to out without clearing it, and hands over each stored hash once.
void World::TakeStepHashes(std::vector<StepHash>& out) {
    out.insert(out.end(), _stepHashes.begin(), _stepHashes.end());
    _stepHashes.clear();
}

void World::WriteLostFrame(bool coop) {
    GameFrame& f = _currentFrame;
    f.CameraPosition = Vec2(0.0f, 0.0f);
    if (coop) {
        f.FriendPosition = Vec2(0.0f, 0.0f);
    }
    f.GameFinished = true;
    f.Score = Score;
    f.TutorialScene = -1;
    f.PlayerUnits = 0;
    f.UnitRange = 0.0f;
    f.TickRate = 0.0f;
    f.Units.clear();
    _frameUnitsPending = false;
}

void World::WUpdate(float deltaTime) {
    if (Recorder != nullptr) {
        Recorder->OnTick(*this, deltaTime, _input, _cameraRect);
    }
    if (Monitor != nullptr) {
        Monitor->OnTick(*this, deltaTime, _input, _cameraRect);
    }
    _deltaTime = deltaTime;
    _gameTime += deltaTime;
    if (GetMinPlayerUnitCount() == 0) {
        _work.store(false);
        return;
    }
    // From here on the units change: an earlier frame not taken yet can no longer be
    // made. This tick writes the next one.
    if (_frameUnitsPending) {
        _frameUnitsPending = false;
        _currentFrame.Units.clear();
        _frameSend = true;
    }
    for (std::size_t i = 0; i < _players.size(); ++i) {
        _players[i]->Update(*this);
    }
    for (std::size_t i = 0; i < _units.size(); ++i) {
        _units[i]->UUpdate(*this);
    }
    RemoveMarkedPlayers();
    RemoveMarkedUnits();
    TutorialStep();
    WriteFrame();
    _frameSend = false;
    AppendEnemys();
    _physics.Step(0.1f);
}

// Clears LastDamager links to marked squads while those squads still exist, then frees them.
// _realPlayers is not updated here, so a human squad must not be marked.
void World::RemoveMarkedPlayers() {
    if (std::none_of(_players.begin(), _players.end(), [](const auto& p) { return p->Remove; })) {
        return;
    }
    for (const auto& p : _players) {
        if (p->LastDamager != nullptr && p->LastDamager->Remove) {
            p->LastDamager = nullptr;
        }
    }
    std::erase_if(_players, [](const std::unique_ptr<Player>& p) { return p->Remove; });
}

void World::RemoveMarkedUnits() {
    if (std::none_of(_units.begin(), _units.end(), [](const auto& u) { return u->Remove; })) {
        return;
    }
    // A removed unit reads as none from now on: clear every reference to it first.
    for (const auto& u : _units) {
        if (u->AttackTarget != nullptr && u->AttackTarget->Remove) {
            u->AttackTarget = nullptr;
        }
    }
    for (const auto& p : _players) {
        if (p->AnyTarget != nullptr && p->AnyTarget->Remove) {
            p->AnyTarget = nullptr;
        }
    }
    std::erase_if(_units, [](const std::unique_ptr<Unit>& u) { return u->Remove; });
}

// Stage 0 waits for an input longer than 0.5, stage 1 for a computer squad to come near, stage 2
// for a score above 1, which ends the tutorial with stage -1.
void World::TutorialStep() {
    if (!_tutorialMode || _realPlayers.size() != 1) {
        return;
    }
    const Player* human = _realPlayers[0];
    // With no computer squad left the distance stays huge, so stage 1 waits and stage 2 falls back
    // to 1.
    float d2 = LargestFloat;
    for (const auto& p : _players) {
        if (p.get() != human) {
            d2 = std::min(d2, SqrMagnitude(human->AveragePosition - p->AveragePosition));
        }
    }
    const float d = std::sqrt(d2);
    const float view = _gameData->UnitViewRange;
    switch (_tutorialStage) {
        case 0:
            if (SqrMagnitude(_input[0].Input()) > 0.25f) {
                _tutorialStage = 1;
            }
            break;
        case 1:
            if (d < view * 1.4f) {
                _tutorialStage = 2;
            }
            break;
        case 2:
            if (Score > 1.0f) {
                _tutorialStage = -1;
                _tutorialMode = false;
            } else if (d > view * 1.5f) {
                // The way back lies further out than the way in, so the stage does not flicker at
                // the border: with a view range of 10, stage 2 starts below 14 and is lost only
                // above 15.
                _tutorialStage = 1;
            }
            break;
        default:
            break;
    }
}

void World::WriteFrame() {
    const std::size_t n = _realPlayers.size();
    const auto o = static_cast<std::size_t>(ObservePlayer);
    if (ObservePlayer < 0 || o >= n) {
        throw std::out_of_range("ObservePlayer " + std::to_string(ObservePlayer) +
                                " is not a human squad");
    }
    const Player& observed = *_realPlayers[o];
    GameFrame& f = _currentFrame;
    f.CameraPosition = observed.AveragePosition;
    f.FriendPosition = _realPlayers[(o + 1) % n]->AveragePosition;
    f.GameFinished = GetMinPlayerUnitCount() == 0;
    f.Score = Score;
    f.TutorialScene = _tutorialStage;
    f.PlayerUnits = static_cast<std::int32_t>(observed.Units.size());
    f.UnitRange = observed.UnitRange;
    f.TickRate = _deltaTime > 0.0f ? 1.0f / _deltaTime : 0.0f;
    f.Units.clear();
    _frameCentre = observed.AveragePosition;
    _frameRange = _input[o].ViewRange() + 1.0f;
    _frameRect = _cameraRect;
    _frameUnitsPending = true;
}

void World::FillFrameUnits(std::vector<UnitData>& units) {
    // Nothing that a query or a unit's record reads has changed since the tick wrote
    // the frame: the physics step after it keeps every query's results and their order,
    // and new units make the list first (SettleFrameUnits).
    _frameUnitsPending = false;
    units.clear();
    QueryFrameUnits(_frameCentre, _frameRange);
    const bool finished = _currentFrame.GameFinished;
    for (const Unit* u : _overlapResult) {
        if (InsideRect(*u, _frameRect)) {
            units.push_back(u->GetData(finished));
        }
    }
}

void World::SettleFrameUnits() {
    if (_frameUnitsPending) {
        FillFrameUnits(_currentFrame.Units);
    }
}

void World::QueryFrameUnits(engine::Vec2 centre, float range) {
    // A query returns at most MaxResults units, in cell order: around a crowded view the
    // cap would cut off whole rows, the observed squad's own units among them. When the
    // cap is reached, narrow the circle until the query holds everything in it, so that
    // the frame shows the units nearest its centre. Only the frame depends on this.
    _physics.Overlap(centre, range, _overlapResult);
    if (_overlapResult.size() < PhyHelp::MaxResults) {
        return;
    }
    // Twelve halvings of [0, range], worked out by the index from one walk.
    _physics.Overlap(centre, _physics.NarrowToCap(centre, range, 12), _overlapResult);
}

bool World::GetFrame(GameFrame& frame) {
    if (_frameSend) {
        return false;
    }
    _frameSend = true;
    frame.CameraPosition = _currentFrame.CameraPosition;
    frame.FriendPosition = _currentFrame.FriendPosition;
    frame.GameFinished = _currentFrame.GameFinished;
    frame.Score = _currentFrame.Score;
    frame.TutorialScene = _currentFrame.TutorialScene;
    frame.PlayerUnits = _currentFrame.PlayerUnits;
    frame.UnitRange = _currentFrame.UnitRange;
    frame.TickRate = _currentFrame.TickRate;
    if (_frameUnitsPending) {
        FillFrameUnits(frame.Units);
    } else {
        frame.Units.assign(_currentFrame.Units.begin(), _currentFrame.Units.end());
    }
    return true;
}

// The count is checked before anything is stored, so a wrong call leaves the old inputs whole. The
// size of _input must not change, because other methods index it by human squad.
void World::SetInput(std::span<const PlayerInput> inputs, const sim::CamRect& cameraRect) {
    if (inputs.size() != _input.size()) {
        throw std::runtime_error(
            fmt::format("Wrong input {0} != {1}", inputs.size(), _input.size()));
    }
    std::copy(inputs.begin(), inputs.end(), _input.begin());
    _cameraRect = cameraRect;
}

// Steps are played in the order they are added. Their input count is checked only when SetInput
// plays them.
void World::AddCoopInput(CoopInput inp) {
    _coopFrames.push_back(std::move(inp));
}

void World::StartAgain() {
    if (_realPlayers.size() > 1) {
        throw std::runtime_error("Only for solo");
    }
    SettleFrameUnits();
    if (Recorder != nullptr) {
        Recorder->OnContinue(*this);
    }
    if (Monitor != nullptr) {
        Monitor->OnContinue(*this);
    }
    // The game clock starts again at 0; attack times stored on the old clock move with
    // it, or every unit would wait until the new clock caught up with its last blow.
    for (const std::unique_ptr<Unit>& u : _units) {
        u->CarryClockOver(_gameTime);
    }
    _gameTime = 0.0f;
    Player* human = _realPlayers[0];
    std::unique_ptr<Player> humanSquad;
    for (auto it = _players.begin(); it != _players.end(); ++it) {
        if (it->get() == human) {
            humanSquad = std::move(*it);
            _players.erase(it);
            break;
        }
    }
    // The nearest computer squad that has units; the first of equally near ones.
    Player* nearest = nullptr;
    float best = 0.0f;
    for (const auto& p : _players) {
        if (p->Units.empty()) {
            continue;
        }
        const float d = Magnitude(p->AveragePosition - human->AveragePosition);
        if (nearest == nullptr || d < best) {
            nearest = p.get();
            best = d;
        }
    }
    if (nearest != nullptr) {
        for (std::size_t i = nearest->Units.size(); i-- > 0;) {
            nearest->Units[i]->Rise(*human);
        }
        for (const auto& p : _players) {
            if (p->LastDamager == nearest) {
                p->LastDamager = nullptr;
            }
        }
        if (human->LastDamager == nearest) {
            human->LastDamager = nullptr;
        }
        std::erase_if(_players, [nearest](const auto& p) { return p.get() == nearest; });
    } else {
        // No computer squad to take over: the player goes on with a fresh starting squad
        // where the old one stood.
        for (int k = 0; k < _gameData->StartUnitCount; ++k) {
            CreateUnit(0.0f)->Rise(*human);
        }
        PositionUnits(human->Units, human->AveragePosition);
    }
    _players.push_back(std::move(humanSquad));
    StartSolo();
}

void World::DelWorld() {
    SettleFrameUnits();
    for (const auto& p : _players) {
        p->Units.clear();
        p->AnyTarget = nullptr;
    }
    while (!_units.empty()) {
        _units.pop_back();
    }
    _work.store(false);
    engine::Destroy(Object());
}

// Computer units hit harder once the largest human squad outgrows DamageUnitCount. With a limit of
// 20, MaxDamageUnitCount 40 and 30 units, the factor is 10 / 40 + 1 = 1.25. The cast to float
// keeps the fraction.
float World::CalcDamage(const Unit& damager) const {
    float x = damager.AttackPower;
    const int n = GetMaxPlayerUnitCount();
    const int limit = _gameData->DamageUnitCount;
    if (n > limit && damager.Owner()->IsAi()) {
        x = x * (static_cast<float>(n - limit) / static_cast<float>(_gameData->MaxDamageUnitCount) +
                 1.0f);
    }
    return x;
}

std::uint32_t World::MakeUnitId() {
    return _currentUnitId++;
}

// Matches the squad by address; a computer squad is not in the list and gets a zero input.
Vec2 World::GetInput(const Player& p) const {
    for (std::size_t i = 0; i < _realPlayers.size(); ++i) {
        if (_realPlayers[i] == &p) {
            return _input[i].Input();
        }
    }
    return Vec2(0.0f, 0.0f);
}

int World::GetMinPlayerUnitCount() const {
    int count = std::numeric_limits<int>::max();
    for (const Player* p : _realPlayers) {
        count = std::min(count, static_cast<int>(p->Units.size()));
    }
    return count;
}

int World::GetMaxPlayerUnitCount() const {
    int count = 0;
    for (const Player* p : _realPlayers) {
        count = std::max(count, static_cast<int>(p->Units.size()));
    }
    return count;
}

bool World::InsideRect(const Unit& unit) const {
    return InsideRect(unit, _cameraRect);
}

bool World::InsideRect(const Unit& unit, const sim::CamRect& rect) const {
    const Vec2 p = unit.Position();
    const float r = unit.Radius();
    if (p.x - r > rect.MaxX || p.x + r < rect.MinX || p.y - r > rect.MaxY) {
        return false;
    }
    return p.y + r >= rect.MinY;
}

// True only if the point lies beyond every human's view range times mul; a point exactly on the
// border is not outside. The comparison is negated so that a NaN distance also counts as not
// outside.
bool World::IsOutside(Vec2 point, float mul) const {
    for (std::size_t i = 0; i < _realPlayers.size(); ++i) {
        const float view = _input[i].ViewRange();
        const float d2 = SqrMagnitude(_realPlayers[i]->AveragePosition - point);
        if (!(d2 > view * view * mul * mul)) {
            return false;
        }
    }
    return true;
}

// Draws kinds until one is within the limit. The limit is never below the weakest power plus 1, so
// a fitting kind exists even when maxPower is 0 or negative. The world owns the unit; it has no
// squad until the caller calls Rise, and the observer sees it before that.
Unit* World::CreateUnit(float maxPower) {
    const float limit = std::max(_minPower + 1.0f, maxPower);
    const std::vector<UnitPrototype>& kinds = _gameData->Units;
    const UnitPrototype* proto;
    do {
        proto =
            &kinds[static_cast<std::size_t>(Random.Next(static_cast<std::int32_t>(kinds.size())))];
    } while (proto->GetPower() > limit);
    _units.push_back(Unit::MakeUnit(*this, *proto));
    if (Observer != nullptr) {
        Observer->OnSpawn(*_units.back());
    }
    return _units.back().get();
}

// Sorts the squad's own list, then reads the radii in that order, since slot i belongs to unit i.
// The slots average to zero, so pos becomes the mean of the unit positions.
void World::PositionUnits(std::vector<Unit*>& units, Vec2 pos) {
    SortUnits(units, _sortScratch);
    _unitRadiuses.clear();
    for (const Unit* u : units) {
        _unitRadiuses.push_back(u->Radius());
    }
    const auto layout = UnitPosition::GetPositions(_unitRadiuses);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i]->SetPosition(pos + (*layout)[i]);
    }
}

void World::AppendEnemys() {
    const auto present = static_cast<int>(
        std::count_if(_players.begin(), _players.end(), [](const auto& p) { return p->IsAi(); }));
    const int wanted = _gameData->EnemySquadCount;
    if (wanted <= present) {
        return;
    }
    // New units would show in the frame's list: the list is made now.
    SettleFrameUnits();
    float power = 0.0f;
    for (const Player* human : _realPlayers) {
        float sum = 0.0f;
        for (const Unit* u : human->Units) {
            sum += u->GetPower();
        }
        power = std::max(power, sum);
    }
    float view = 0.0f;
    for (std::size_t i = 0; i < _input.size(); ++i) {
        view = i == 0 ? _input[i].ViewRange() : std::max(view, _input[i].ViewRange());
    }
    if (_tutorialMode) {
        power = power / 3.0f;
    }
    for (int n = 0; n < wanted - present; ++n) {
        const float u = static_cast<float>(Random.NextDouble());
        const float dist = view * 1.1f + view * u * 0.2f;
        // Draw spawn points until one lies outside every view. The draws are bounded
        // (the same bound on every device): with no view range yet, no point ever is.
        Vec2 point(0.0f, 0.0f);
        bool found = false;
        for (int attempt = 0; attempt < MaxSpawnPointDraws && !found; ++attempt) {
            const Player* around = _realPlayers[static_cast<std::size_t>(
                Random.Next(static_cast<std::int32_t>(_realPlayers.size())))];
            const float dx = static_cast<float>(Random.NextDouble()) - 0.5f;
            const float dy = static_cast<float>(Random.NextDouble()) - 0.5f;
            point = around->AveragePosition + Normalized(Vec2(dx, dy)) * dist;
            found = IsOutside(point, 1.0f);
        }
        if (!found) {
            continue;
        }
        _players.push_back(std::make_unique<Player>(*this, true));
        Player& squad = *_players.back();
        const std::int32_t k = Random.Next(3, 12);
        const float budget = power * static_cast<float>(k) / 10.0f;
        if (budget > 0.0f) {
            float s = 0.0f;
            do {
                Unit* unit = CreateUnit(budget - s);
                const float p = unit->GetPower();
                unit->Rise(squad);
                s = s + p;
                if (!(p > 0.0f)) {
                    break;  // a kind without power would never fill the budget
                }
            } while (s < budget);
        }
        PositionUnits(squad.Units, point);
        // The squad lays itself out in its first update; its radius list is made now,
        // with the spawn, so that the tick after allocates nothing.
        squad._unitRadiuses.reserve(squad.Units.size());
    }
}

// Sums up the state in a fixed order, so two devices in step get the same value. The generator's
// state is included, so one extra draw shows before it has moved a unit. List sizes go in ahead of
// the contents, to keep neighbouring lists apart.
std::uint64_t World::StateHash() const {
    Fnv1a h;
    h.F32(_gameTime);
    h.F32(Score);
    h.U32(_currentUnitId);
    h.U64(Random.State());
    h.I32(_tutorialStage);
    h.U64(_units.size());
    for (const auto& u : _units) {
        h.U32(u->UnitId);
        h.Bool(u->Owner() != nullptr && u->Owner()->IsAi());
        h.F32(u->Position().x);
        h.F32(u->Position().y);
        h.F32(u->Health());
        h.I32(u->AttackPhase());
        // Targets are hashed by id, as addresses differ between devices.
        h.U32(u->AttackTarget != nullptr ? u->AttackTarget->UnitId : 0u);
    }
    h.U64(_players.size());
    for (const auto& p : _players) {
        h.Bool(p->IsAi());
        h.I32(p->AiId());
        h.F32(p->AveragePosition.x);
        h.F32(p->AveragePosition.y);
        h.U64(p->Units.size());
        for (const Unit* u : p->Units) {
            h.U32(u->UnitId);
        }
    }
    return h.Value();
}

}  // namespace sim
