#pragma once

// Reaches the simulation's private operations from the tests, and builds small worlds
// from tuning data written in code.

#include <memory>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace sim {

struct SimTestAccess {
    // A unit of exactly this kind in `owner`'s squad at `pos`.
    static Unit& AddUnit(World& w, const UnitPrototype& proto, Player& owner, Vec2 pos) {
        w._units.push_back(Unit::MakeUnit(w, proto));
        Unit& u = *w._units.back();
        u.Rise(owner);
        u.SetPosition(pos);
        return u;
    }
    static Player& AddSquad(World& w, bool ai) {
        w._players.push_back(std::make_unique<Player>(w, ai));
        return *w._players.back();
    }
    static Unit* CreateUnit(World& w, float maxPower) { return w.CreateUnit(maxPower); }
    static void AppendEnemys(World& w) { w.AppendEnemys(); }
    static void PositionUnits(World& w, std::vector<Unit*>& units, Vec2 pos) {
        w.PositionUnits(units, pos);
    }
    static bool InsideRect(const World& w, const Unit& u) { return w.InsideRect(u); }
    static float MinPower(const World& w) { return w._minPower; }
    static void SetClock(World& w, float gameTime, float deltaTime) {
        w._gameTime = gameTime;
        w._deltaTime = deltaTime;
    }
    static void SetTutorial(World& w, bool on) { w._tutorialMode = on; }
    static const GameFrame& CurrentFrame(const World& w) { return w._currentFrame; }

    static void PickTarget(Unit& u, World& w) { u.PickTarget(w); }
    static void UpdateAttack(Unit& u, World& w) { u.UpdateAttack(w); }
    static void TakeDamage(Unit& u, World& w, float damage, Player* by) {
        u.TakeDamage(w, damage, by);
    }
    static void SetAttackPhase(Unit& u, int phase) { u._attackPhase = phase; }
    static void SetLastAttack(Unit& u, float gameTime) { u._lastAttack = gameTime; }
    static void UpdateMove(Unit& u, World& w) { u.UpdateMove(w); }
    static void SetTargetPostion(Unit& u, Vec2 p) { u._targetPostion = p; }

    static void LimitUnits(Player& p, World& w) { p.LimitUnits(w); }
    static int LayoutCount(const Player& p) { return p._uCount; }

    static void ResetLayouts() { UnitPosition::ResetForTesting(); }
    static bool CheckCollision(int index, std::span<const float> radiuses,
                               std::span<const Vec2> poses) {
        return UnitPosition::CheckCollision(index, radiuses, poses);
    }
};

// One kind for tests: melee, single blows, with the given cycle.
inline UnitPrototype Kind(std::int32_t mesh, std::vector<float> delay, float radius = 0.5f) {
    UnitPrototype p;
    p.Name = "k" + std::to_string(mesh);
    p.MeshId = mesh;
    p.MaxHealth = 100.0f;
    p.TargetType = UnitTargetType::Single;
    p.AttackRange = 0.5f;
    p.AttackPower = 10.0f;
    p.AttackDelay = std::move(delay);
    p.AttackToss = 0.0f;
    p.UnitRadius = radius;
    return p;
}

// Tuning data in which nothing moves and no wave spawns unless a test asks for it.
inline GameData StillData() {
    GameData d;
    d.Units.push_back(Kind(1, {0.5f, 0.5f}));
    d.MoveSpeed = 0.0f;
    d.StartUnitCount = 1;
    d.EnemySquadCount = 0;
    return d;
}

// A headless engine with the layout table ready.
struct SimFixtureBase {
    SimFixtureBase() { UnitPosition::WaitReady(); }
    engine::HeadlessEngine Eng{1.0f / 60.0f};
};

}  // namespace sim
