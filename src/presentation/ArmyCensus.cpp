/*
 * Take walks every squad once per call, summing the living units into one entry per squad and
 * collecting the observed squad's ids. Two id buffers carry state between calls: comparing this
 * count's sorted ids with the previous ones yields the risen units. CompareStrength is independent
 * of that state and classes one power against another.
 */
#include "presentation/ArmyCensus.h"

#include <algorithm>

#include "simulation/Player.h"
#include "simulation/Unit.h"
#include "simulation/World.h"

Strength CompareStrength(float power, float reference) {
    // Written as a negation so that a NaN reference also lands here; the division below then sees
    // only a positive reference.
    if (!(reference > 0.0f)) {
        return power > 0.0f ? Strength::Stronger : Strength::Equal;
    }
    const float ratio = power / reference;
    if (ratio < WeakerRatio) {
        return Strength::Weaker;
    }
    if (ratio > StrongerRatio) {
        return Strength::Stronger;
    }
    return Strength::Equal;
}

ArmyCensus::ArmyCensus() {
    _squads.reserve(32);
    _ids.reserve(512);
    _lastIds.reserve(512);
}

void ArmyCensus::Clear() {
    _squads.clear();
    _ids.clear();
    _lastIds.clear();
    _risen = 0;
    _fighting = 0;
    _counted = false;
}

const SquadCount* ArmyCensus::Observed() const {
    for (const SquadCount& s : _squads) {
        if (s.Observed) {
            return &s;
        }
    }
    return nullptr;
}

void ArmyCensus::Take(const sim::World& world) {
    _squads.clear();
    // The previous ids move to _lastIds still sorted, and swapping instead of copying keeps both
    // buffers' capacity.
    std::swap(_ids, _lastIds);
    _ids.clear();
    _fighting = 0;
    const std::vector<sim::Player*>& humans = world.RealPlayers();
    // ObservePlayer indexes the list of humans, not Players(). Out of range leaves null, and no
    // squad is marked observed.
    const sim::Player* observed =
        world.ObservePlayer >= 0 && static_cast<std::size_t>(world.ObservePlayer) < humans.size()
            ? humans[static_cast<std::size_t>(world.ObservePlayer)]
            : nullptr;
    for (const auto& squad : world.Players()) {
        SquadCount c;
        c.Position = squad->AveragePosition;
        c.Spread = squad->UnitRange;
        c.Human = !squad->IsAi();
        c.Observed = squad.get() == observed;
        for (const sim::Unit* u : squad->Units) {
            if (!u->IsAlive()) {
                continue;
            }
            ++c.Living;
            c.Power += u->GetPower();
            _fighting += u->AttackAnimation ? 1 : 0;
            if (c.Observed) {
                _ids.push_back(u->UnitId);
            }
        }
        if (c.Living > 0) {
            _squads.push_back(c);
        }
    }
    std::sort(_ids.begin(), _ids.end());
    _risen = 0;
    if (_counted) {
        // Ids are never reused in a world: an id new to the squad is a unit that joined.
        auto last = _lastIds.begin();
        for (const std::uint32_t id : _ids) {
            // Both lists ascend, so each search resumes where the last one stopped. With previous
            // ids 3, 7 and current ids 3, 9, 12, _risen becomes 2.
            last = std::lower_bound(last, _lastIds.end(), id);
            if (last == _lastIds.end() || *last != id) {
                ++_risen;
            }
        }
    }
    _counted = true;
}
