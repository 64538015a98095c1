#pragma once

// What a tool may watch of a battle without taking part in it: units made, blows
// landed and units risen into another squad. A world calls its observer (when one is
// set) at the moment each happens, inside the tick; the observer must not change the
// world, so an observed battle runs exactly as an unobserved one.

namespace sim {

class Unit;

class BattleObserver {
public:
    virtual ~BattleObserver() = default;
    // A new unit, before it joins its first squad.
    virtual void OnSpawn(const Unit& unit) = 0;
    // `attacker` dealt `damage` to `victim`; `killed` when that blow took the victim's
    // health from above 0 to 0 or below.
    virtual void OnHit(const Unit& attacker, const Unit& victim, float damage, bool killed) = 0;
    // `unit` rose (with fresh health) into its new squad.
    virtual void OnRise(const Unit& unit) = 0;
};

}  // namespace sim
