/*
 * Rates a unit kind as attack power over its longest phase, with a factor of 6 for area blows and
 * 3 for reach beyond its own radius.
 */
#include "simulation/Records.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

float UnitPrototype::GetPower() const {
    if (_attackDelayMax < 0.0f) {
        if (AttackDelay.empty()) {
            throw std::runtime_error("Unit kind " + std::to_string(MeshId) +
                                     " has an empty AttackDelay");
        }
        _attackDelayMax = *std::max_element(AttackDelay.begin(), AttackDelay.end());
    }
    // Power 10 and a longest phase of 2 s give 30 here, 15 for long reach and 5 otherwise.
    if (TargetType != UnitTargetType::Single) {
        return AttackPower * 6.0f / _attackDelayMax;
    }
    if (AttackRange > UnitRadius) {
        return AttackPower * 3.0f / _attackDelayMax;
    }
    return AttackPower / _attackDelayMax;
}

}  // namespace sim
