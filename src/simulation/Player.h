#pragma once

// One squad of the battle: a human player's squad or a computer squad. Once per tick,
// before any unit moves, the squad reads its steering (the player's stick, or a slowly
// turning wander direction for computer squads), measures itself, offers its units a
// common target hint, hands a wiped-out computer squad to the human squad that struck it
// last, drops computer squads left far behind, and gives every unit its formation slot.

#include <cstdint>
#include <memory>
#include <vector>

#include "simulation/Records.h"

namespace sim {

class Unit;
class World;

class Player {
public:
    // Takes one draw from the world's random source (the wander offset), human squads
    // included.
    Player(World& world, bool isAi);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::vector<Unit*> Units;          // slot i belongs to Units[i]
    Unit* AnyTarget = nullptr;         // the first attack target among the units this tick
    Vec2 Input{0.0f, 0.0f};            // march direction of this tick
    Vec2 AveragePosition{0.0f, 0.0f};  // mean position, corpses included
    bool Attack = false;               // fight (units pick targets) instead of marching
    bool InFight = false;              // some unit was waiting out an attack phase
    bool IsAlive = true;               // some unit has health above 0
    bool Remove = false;               // the world deletes the squad at the end of the tick
    float UnitRange = 1.0f;            // spread of the squad
    Player* LastDamager = nullptr;     // squad whose unit last struck one of ours

    bool IsAi() const { return _isAi; }
    std::int32_t AiId() const { return _aiId; }

    // One tick of the squad; called for every squad in list order before any unit.
    void Update(World& world);

private:
    friend class World;
    friend struct SimTestAccess;

    void UpdateInput(World& world);
    void LimitUnits(World& world);

    bool _isAi;
    std::int32_t _aiId;
    std::vector<float> _unitRadiuses;
    std::int32_t _uCount = -1;  // unit count at the last layout; -1 forces a new one
    std::shared_ptr<const std::vector<Vec2>> _lPoses;
};

}  // namespace sim
