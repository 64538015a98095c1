/*
 * Each update chooses a squad's movement and attack flag, then rebuilds its centre, life and fight
 * flags and first target from its units. A computer squad with no living unit and a known last
 * damager raises its units for that squad and ends there; one that has strayed outside the world
 * is flagged for removal with its units. Any other squad with units gets a standing place per unit
 * around the new centre.
 */
#include "simulation/Player.h"

#include <algorithm>
#include <cmath>

#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace sim {

using engine::SqrMagnitude;

Player::Player(World& world, bool isAi) : _isAi(isAi), _aiId(world.Random.Next()) {}

void Player::UpdateInput(World& world) {
    if (_isAi) {
        if (world.TutorialMode()) {
            Input = Vec2(0.0f, 0.0f);
            Attack = false;
        } else {
            Input = world.RandomPosition->GetPos(_aiId, 0.2f, world.GameTime());
            Attack = true;
        }
        return;
    }
    Input = world.GetInput(*this);
    // Compares the squared length, so the cut-off is about 0.316: (0.3, 0) gives 0.09 and attacks,
    // (0.4, 0) gives 0.16 and moves.
    Attack = SqrMagnitude(Input) < 0.1f;
    if (Attack) {
        Input = Vec2(0.0f, 0.0f);
    }
}

void Player::Update(World& world) {
    UpdateInput(world);

    const Vec2 old = AveragePosition;
    InFight = false;
    IsAlive = false;
    AveragePosition = Vec2(0.0f, 0.0f);
    AnyTarget = nullptr;
    float m = 0.0f;
    for (const Unit* u : Units) {
        // Measured from the previous centre, since the new one is known only after the loop.
        m = std::max(m, SqrMagnitude(old - u->Position()));
        AveragePosition += u->Position();
        IsAlive = IsAlive || u->IsAlive();
        InFight = InFight || u->AttackAnimation;
        if (AnyTarget == nullptr && u->AttackTarget != nullptr) {
            AnyTarget = u->AttackTarget;
        }
    }
    if (Units.empty()) {
        // Only a computer squad that received no unit at its spawn gets here (a human
        // squad that is empty stops the world before any squad updates). It has nothing
        // to measure or lay out and is dropped.
        AveragePosition = old;
        Remove = _isAi;
        return;
    }
    AveragePosition = AveragePosition / static_cast<float>(Units.size());
    UnitRange = std::sqrt(m) * 1.5f + Units[0]->Radius();

    if (_isAi) {
        if (!IsAlive && LastDamager != nullptr) {
            Player& heir = *LastDamager;
            // Going from the back keeps the remaining indices valid even if a raised unit leaves
            // this list.
            for (std::size_t i = Units.size(); i-- > 0;) {
                Units[i]->Rise(heir);
            }
            Remove = true;
            if (world.GameData().LimitUnits) {
                heir.LimitUnits(world);
            }
            return;
        }
        if (world.IsOutside(AveragePosition, 1.5f)) {
            Remove = true;
            for (Unit* u : Units) {
                u->Remove = true;
            }
            return;
        }
    }

    // The layout is reused while the unit count stays the same; sorting first matches radii,
    // places and units by index.
    if (static_cast<std::int32_t>(Units.size()) != _uCount || !_lPoses) {
        SortUnits(Units, world.SortScratch());
        _unitRadiuses.clear();
        for (const Unit* u : Units) {
            _unitRadiuses.push_back(u->Radius());
        }
        _lPoses = UnitPosition::GetPositions(_unitRadiuses);
        _uCount = static_cast<std::int32_t>(Units.size());
    }
    const std::vector<Vec2>& poses = *_lPoses;
    for (std::size_t i = 0; i < Units.size(); ++i) {
        Units[i]->StayPosition = AveragePosition + poses[i];
    }
}

void Player::LimitUnits(World& world) {
    // No size equals -1, so the next layout is rebuilt even if nothing is cut here.
    _uCount = -1;
    const std::int32_t keep = world.GameData().DamageUnitCount;
    if (keep >= static_cast<std::int32_t>(Units.size())) {
        return;
    }
    SortUnits(Units, world.SortScratch());
    // A negative limit counts as zero. With 8 units and a limit of 5, indices 7, 6 and 5 are
    // flagged and dropped.
    const std::size_t first = static_cast<std::size_t>(std::max(keep, 0));
    for (std::size_t i = Units.size(); i-- > first;) {
        Units[i]->Remove = true;
        Units.pop_back();
    }
}

}  // namespace sim
