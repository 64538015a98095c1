#pragma once

// The plain records through which the battle simulation, the game controller, the
// presentation and the co-op client exchange data. Positions are world units on the
// simulation plane (plane x = scene x, plane y = scene z); angles are radians.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/math/Math.h"

namespace sim {

using engine::Vec2;

// How a blow lands: on one target, or on every enemy unit around the attacker.
enum class UnitTargetType : std::int32_t { Single = 0, Multiple = 1 };

// One unit kind of the tuning asset. The visual template that belongs to a kind is
// the presentation's business; it finds it by MeshId.
class UnitPrototype {
public:
    std::string Name;  // readable name in the asset; the rules never look at it
    std::int32_t MeshId = 0;
    float MaxHealth = 100.0f;
    UnitTargetType TargetType = UnitTargetType::Single;
    float AttackRange = 0.5f;  // largest gap between the two circles at which a blow lands
    float AttackPower = 10.0f;
    std::vector<float> AttackDelay;  // phase durations in seconds: wind-up, then one per blow
    float AttackToss = 0.0f;         // knock-back distance of area blows
    float UnitRadius = 0.5f;

    // The kind's strength for budgeting waves and starting units. The largest phase
    // duration is cached on the first call and never refreshed. Throws when
    // AttackDelay is empty.
    float GetPower() const;

private:
    mutable float _attackDelayMax = -1.0f;
};

// The game's tuning asset, shared read-only by every world.
struct GameData {
    std::vector<UnitPrototype> Units;
    float MoveSpeed = 4.0f;
    float UnitViewRange = 3.0f;
    std::int32_t StartUnitCount = 5;
    std::int32_t EnemySquadCount = 12;
    std::int32_t DamageUnitCount = 100;
    std::int32_t MaxDamageUnitCount = 50;
    bool LimitUnits = false;
};

// One human player's input for one tick: the stick vector (length 0..1) and the
// radius of that player's camera view on the ground.
class PlayerInput {
public:
    PlayerInput() = default;
    PlayerInput(Vec2 input, float viewRange) : _input(input), _viewRange(viewRange) {}

    Vec2 Input() const { return _input; }
    float ViewRange() const { return _viewRange; }

private:
    Vec2 _input{0.0f, 0.0f};
    float _viewRange = 0.0f;
};

// An axis-aligned rectangle on the simulation plane (MinY/MaxY bound the plane's y).
struct CamRect {
    float MinX = 0.0f;
    float MaxX = 0.0f;
    float MinY = 0.0f;
    float MaxY = 0.0f;

    // The whole plane.
    static CamRect Max() {
        constexpr float big = std::numeric_limits<float>::max();
        return CamRect{-big, big, -big, big};
    }
    // The empty rectangle: no point lies inside.
    static CamRect Min() {
        constexpr float big = std::numeric_limits<float>::max();
        return CamRect{big, -big, big, -big};
    }
};

// One co-op lockstep step: both players' inputs (element i for human squad i), the
// tick's time step as relayed by the server, and the local camera rectangle.
struct CoopInput {
    std::vector<PlayerInput> Inputs;
    float DeltaTime = 0.0f;
    sim::CamRect CameraRect = sim::CamRect::Max();
};

// One unit in a frame.
struct UnitData {
    std::uint32_t UnitId = 0;
    std::int32_t MeshId = 0;
    bool PlayerOwned = false;
    Vec2 Position{0.0f, 0.0f};
    float Rotation = 0.0f;
    float Health = 0.0f;  // health / full health; 0 or less: dead; may exceed 1
    std::uint32_t TargetId = 0;
    bool AttackAnimation = false;

    bool IsAlive() const { return Health > 0.0f; }
};

// One simulation frame: what the local camera sees after a tick.
struct GameFrame {
    Vec2 CameraPosition{0.0f, 0.0f};
    Vec2 FriendPosition{0.0f, 0.0f};
    float UnitRange = 10.0f;
    float TickRate = 0.0f;
    float Score = 0.0f;
    std::int32_t TutorialScene = -1;
    std::int32_t PlayerUnits = 0;
    bool GameFinished = false;
    std::vector<UnitData> Units;
};

}  // namespace sim
