#pragma once

// What the battle HUD counts: every squad's living units and strength, and how many
// units rose into the observed squad since the last count. It only reads the world.
//
// Strength is the summed power of a squad's living units (Unit::GetPower, the measure
// the world sizes computer squads by); a computer squad is shown weaker, about equal
// or stronger by the ratio of its strength to the observed squad's.

#include <cstdint>
#include <vector>

#include "engine/math/Math.h"

namespace sim {
class World;
}

enum class Strength : std::uint8_t { Weaker, Equal, Stronger };

// Below this ratio to the observed squad's strength a squad is weaker, above
// StrongerRatio stronger, and about equal in between (bounds included).
inline constexpr float WeakerRatio = 0.8f;
inline constexpr float StrongerRatio = 1.25f;

// A squad of `power` against the observed squad's `reference`. Against an empty
// observed squad (reference 0) every squad with power is stronger.
Strength CompareStrength(float power, float reference);

struct SquadCount {
    engine::Vec2 Position{0.0f};  // the squad's mean position, corpses included
    float Spread = 0.0f;          // the squad's own measure of its spread
    std::int32_t Living = 0;
    float Power = 0.0f;
    bool Human = false;
    bool Observed = false;  // the squad the local camera follows
};

class ArmyCensus {
public:
    ArmyCensus();

    // Counts the world's squads. Squads without living units are left out (a wiped
    // computer squad shows only corpses until its units rise).
    void Take(const sim::World& world);
    // Forgets the observed squad, so that the next count finds no one risen (a new game).
    void Clear();

    const std::vector<SquadCount>& Squads() const { return _squads; }
    // The observed squad's entry, or null when it has no living units.
    const SquadCount* Observed() const;
    // Units of the observed squad that were not in it at the previous count: the
    // units that rose into it. 0 at the first count after Clear.
    std::int32_t Risen() const { return _risen; }
    // Living units of every squad that are in an attack (how fierce the battle is).
    std::int32_t Fighting() const { return _fighting; }

private:
    std::vector<SquadCount> _squads;
    std::vector<std::uint32_t> _ids;      // the observed squad's living unit ids, sorted
    std::vector<std::uint32_t> _lastIds;  // the same at the previous count
    std::int32_t _risen = 0;
    std::int32_t _fighting = 0;
    bool _counted = false;
};
