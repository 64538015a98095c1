#pragma once

// One simulated fighter. A unit belongs to exactly one squad (Player) and is advanced
// once per tick by its world: it picks the nearest living enemy, walks toward it or
// toward its formation slot, runs a timed attack cycle (single blows or area blows with
// knock-back), pushes itself out of crowds, takes damage and dies. Units are plain
// objects owned by their world; a removed unit reads as none wherever a unit reference
// is tested, because the world clears every reference to it when it goes.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "simulation/Records.h"

namespace sim {

class Player;
class PhyHelp;
class World;

class Unit {
    struct Key {
        explicit Key() = default;
    };

    // What neighbours' queries read most, together at the front of the object: the
    // body (centre, radius) and the owner.
    Vec2 _position{0.0f, 0.0f};
    float _radius;
    float _health = 100.0f;
    Player* _owner = nullptr;

public:
    Unit(Key, World& world, float radius);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // A unit of the prototype's kind with a fresh id, without an owner, at (0, 0). The
    // caller gives it an owner with Rise.
    static std::unique_ptr<Unit> MakeUnit(World& world, const UnitPrototype& proto);

    Vec2 StayPosition{0.0f, 0.0f};  // formation slot, written by the squad every tick
    std::int32_t MeshId = 0;
    std::uint32_t UnitId = 0;
    bool Remove = false;  // the world deletes marked units at the end of the tick
    float MaxHealth = 100.0f;
    UnitTargetType TargetType = UnitTargetType::Single;
    float AttackRange = 0.5f;
    float AttackPower = 10.0f;
    const std::vector<float>* AttackDelay;  // shared with the prototype, never copied
    float AttackToss = 2.0f;
    bool AttackAnimation = false;  // waiting out the current attack phase
    Unit* AttackTarget = nullptr;

    Player* Owner() const { return _owner; }
    Vec2 Position() const { return _position; }
    // Moves the body at once: later queries of the same tick see the new place.
    void SetPosition(Vec2 position);
    float Radius() const { return _radius; }
    float Health() const { return _health; }
    void SetHealth(float health);
    bool IsAlive() const { return _health > 0.0f; }
    // Facing in radians, atan2(d.y, -d.x) of the last direction d the unit turned to:
    // 0 looks along -x, pi/2 along +y. 0 at construction. Worked out when read: only
    // units in a frame need it.
    float Rotation() const { return std::atan2(_facing.y, _facing.x); }

    // Moves the unit into `owner`'s squad and restores it to full health (5 % more in
    // a human squad).
    void Rise(Player& owner);
    // One tick of the unit; called for every unit after all squads have updated.
    void UUpdate(World& world);
    UnitData GetData(bool finished) const;
    float GetPower() const;
    // Sort order of squads' lists: negative when this unit comes first (larger radius,
    // then higher health, then the higher id).
    int CompareTo(const Unit& u2) const;

    // Moves the unit's game-time stamps onto a clock restarted at 0 when the old one
    // read `oldTime`, so that every wait keeps the time it has left.
    void CarryClockOver(float oldTime) { _lastAttack -= oldTime; }

    std::int32_t AttackPhase() const { return _attackPhase; }
    float LastAttack() const { return _lastAttack; }
    Vec2 TargetPostion() const { return _targetPostion; }

private:
    friend class PhyHelp;
    friend struct SimTestAccess;

    void PickTarget(World& world);
    void UpdateAttack(World& world);
    void UpdateMove(World& world);
    void FastCancelAttack();
    void TakeDamage(World& world, float damage, Player* damager);
    // One blow of this unit on `victim` (damage from CalcDamage), reported to the
    // world's observer when there is one.
    void Strike(World& world, Unit& victim);

    World* _world;
    Vec2 _targetPostion{0.0f, 0.0f};
    float _attackDelayMax = 0.0f;
    float _lastAttack = -100.0f;    // game time of the last attack step; -100: long past
    std::int32_t _attackPhase = 0;  // -1 idle, 0 wind-up, k >= 1 after the k-th blow
    Vec2 _beginAttackPosition{0.0f, 0.0f};
    Vec2 _facing{1.0f, 0.0f};  // (-d.x, d.y): the (x, y) arguments of the heading's atan2

    // The body's place in the world's physics index.
    std::int32_t _entry = -1;  // the body's entry in the index
    bool _entryMoved = false;  // in the moved list rather than the sorted runs
    std::uint8_t _side = 2;    // PhyHelp::Side of the owner, as the index has it
    std::int32_t _cellX = 0;
    std::int32_t _cellY = 0;
};

// Sorts a squad's list by Unit::CompareTo. A bottom-up merge sort: it stays within
// bounds and ends for any comparison results (CompareTo's tolerances make it
// non-transitive), and it is the same on every device. `scratch` is reused.
void SortUnits(std::vector<Unit*>& units, std::vector<Unit*>& scratch);

}  // namespace sim
