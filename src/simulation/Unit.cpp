/*
 * Runs a fighter's tick and keeps the world's physics index told of its place, health and owner.
 * Within a tick the attack step comes first, then the move, and only then is the next goal chosen,
 * so a unit walks toward the goal set on the tick before. Blows go through Strike to the victim's
 * TakeDamage, which scores or removes the dead. A unit needs an owner from Rise before it can be
 * ticked or struck.
 */
#include "simulation/Unit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulation/Player.h"
#include "simulation/World.h"

namespace sim {

using engine::ClampMagnitude;
using engine::Magnitude;
using engine::Normalized;
using engine::SqrMagnitude;

namespace {

const std::vector<float> g_defaultAttackDelay{0.5f, 0.5f};

void EraseFromSquad(std::vector<Unit*>& units, Unit* unit) {
    // A unit is in a list at most once; searching from the back finds the usual case
    // (the last entry) at once.
    for (std::size_t i = units.size(); i-- > 0;) {
        if (units[i] == unit) {
            units.erase(units.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

}  // namespace

// Joins the physics index at once, still without an owner; the destructor takes it out again, so
// the world's index must outlive its units.
Unit::Unit(Key, World& world, float radius)
    : _radius(radius), AttackDelay(&g_defaultAttackDelay), _world(&world) {
    _attackDelayMax = 0.5f;
    _world->Physics().Add(*this);
}

Unit::~Unit() {
    _world->Physics().Remove(*this);
}

std::unique_ptr<Unit> Unit::MakeUnit(World& world, const UnitPrototype& proto) {
    const std::uint32_t id = world.MakeUnitId();
    auto unit = std::make_unique<Unit>(Key{}, world, proto.UnitRadius);
    unit->UnitId = id;
    unit->MeshId = proto.MeshId;
    unit->TargetType = proto.TargetType;
    unit->AttackRange = proto.AttackRange;
    unit->AttackPower = proto.AttackPower;
    unit->AttackToss = proto.AttackToss;
    unit->MaxHealth = proto.MaxHealth;
    unit->SetHealth(proto.MaxHealth);
    // Points into the prototype, which therefore has to outlive the unit.
    unit->AttackDelay = &proto.AttackDelay;
    unit->_attackDelayMax = proto.AttackDelay.empty() ? 0.0f
                                                      : *std::max_element(proto.AttackDelay.begin(),
                                                                          proto.AttackDelay.end());
    return unit;
}

void Unit::SetHealth(float health) {
    const bool wasAlive = IsAlive();
    _health = health;
    // Only a crossing of zero is reported: 10 to -5 tells the index, -5 to -20 does not.
    if (IsAlive() != wasAlive) {
        _world->Physics().AliveChanged(*this);
    }
}

void Unit::SetPosition(Vec2 position) {
    _position = position;
    _world->Physics().Moved(*this);
}

void Unit::Rise(Player& owner) {
    // Leaving the old squad before joining keeps a single list entry even when the unit rises in
    // the squad it is already in.
    if (_owner != nullptr) {
        EraseFromSquad(_owner->Units, this);
    }
    owner.Units.push_back(this);
    _owner = &owner;
    _world->Physics().OwnerChanged(*this);
    SetHealth(owner.IsAi() ? MaxHealth : MaxHealth * 1.05f);
    AttackTarget = nullptr;
    // Puts the last attack long past and the cycle at idle, so the risen unit waits out nothing
    // from its former life.
    _lastAttack = -100.0f;
    _attackPhase = -1;
    if (_world->Observer != nullptr) {
        _world->Observer->OnRise(*this);
    }
}

void Unit::UUpdate(World& world) {
    // Written as a negation so that a health that is not a number also counts as dead.
    if (!(_health > 0.0f)) {
        return;
    }
    // The target can vanish during a wait; a new one is sought so that the cycle can go on.
    if (AttackAnimation && AttackTarget == nullptr) {
        PickTarget(world);
    }
    UpdateAttack(world);
    UpdateMove(world);
    if (AttackAnimation) {
        // While a phase runs, the goal is the spot where it began, so a unit pushed away walks
        // back there.
        _targetPostion = _beginAttackPosition;
        if (AttackTarget != nullptr) {
            const Vec2 d = AttackTarget->Position() - Position();
            _facing = Vec2(-d.x, d.y);
        }
        if (!_owner->Attack) {
            FastCancelAttack();
        }
    } else if (_owner->Attack) {
        PickTarget(world);
        const Unit* any = _owner->AnyTarget;
        if (AttackTarget != nullptr) {
            _targetPostion = AttackTarget->Position();
        } else if (any != nullptr && any->IsAlive() && any->Owner()->IsAi() != _owner->IsAi()) {
            _targetPostion = any->Position();
        } else {
            _targetPostion = StayPosition + _owner->Input;
        }
    } else {
        AttackTarget = nullptr;
        _targetPostion = StayPosition + _owner->Input;
    }
}

void Unit::PickTarget(World& world) {
    AttackTarget = nullptr;
    // The search reaches at least as far as the attack, so a long-range unit is not limited by a
    // shorter view range.
    const float r = std::max(world.GameData().UnitViewRange, AttackRange);
    // The nearest living enemy among the query's results; of equal distances the first
    // in query order.
    AttackTarget = world.Physics().NearestOther(
        Position(), r, _owner->IsAi() ? PhyHelp::Computer : PhyHelp::Human);
}

void Unit::UpdateAttack(World& world) {
    const std::vector<float>& delay = *AttackDelay;
    // Idle (-1) has no delay of its own and uses that of phase 0.
    const float w = delay.at(static_cast<std::size_t>(std::max(_attackPhase, 0)));
    AttackAnimation = world.GameTime() - _lastAttack < w;
    if (AttackAnimation) {
        return;
    }
    if (AttackTarget == nullptr) {
        _attackPhase = -1;
        return;
    }
    // The phase is kept here, so the next target is met at the same point of the cycle, unlike
    // when the target is out of range.
    if (!AttackTarget->IsAlive() || AttackTarget->Owner() == _owner) {
        AttackTarget = nullptr;
        return;
    }
    // Measured between the circles' edges: centres 1.4 apart with radii 0.5 and 0.5 leave a gap of
    // 0.4, within a range of 0.5.
    const float gap =
        Magnitude(AttackTarget->Position() - Position()) - Radius() - AttackTarget->Radius();
    if (gap > AttackRange) {
        _attackPhase = -1;
        return;
    }
    _beginAttackPosition = Position();
    AttackAnimation = true;
    _lastAttack = world.GameTime();
    // Entering phase 0 only winds up; each later phase begins with a blow. With delays {0.5, 0.5}
    // the phases run -1, 0, 1, 0, 1, which is one blow a second.
    if (_attackPhase < 0 || _attackPhase + 1 == static_cast<std::int32_t>(delay.size())) {
        _attackPhase = 0;
        return;
    }
    ++_attackPhase;
    switch (TargetType) {
        case UnitTargetType::Single:
            Strike(world, *AttackTarget);
            break;
        case UnitTargetType::Multiple: {
            // This list belongs to the world and is reused, so nothing called in the loop may run
            // another query into it.
            std::vector<Unit*>& hit = world.UnitQueryResult();
            world.Physics().Overlap(Position(), Radius() + AttackRange * 4.0f, hit);
            const bool ai = _owner->IsAi();
            const Vec2 from = Position();
            for (Unit* u : hit) {
                if (u->Owner()->IsAi() == ai) {
                    continue;
                }
                Strike(world, *u);
                u->SetPosition(u->Position() + Normalized(u->Position() - from) * AttackToss);
            }
            break;
        }
    }
}

void Unit::UpdateMove(World& world) {
    const float moveSpeed = world.GameData().MoveSpeed;
    const float dt = world.DeltaTime();
    Vec2 p = Position();
    // Crowd push, when the unit's circle meets at least one other: away from the mean
    // position of the living units it meets (itself included).
    const PhyHelp::Crowd crowd = world.Physics().CrowdAround(Position(), Radius(), _owner);
    if (crowd.Met >= 2) {
        // The maxima only ever raise the push: out of a fight it goes from 0.1 to 0.5 or 2, while
        // the 4 of a fight stays.
        float k = _owner->InFight ? 4.0f : 0.1f;
        if (crowd.OtherComputer) {
            k = std::max(k, 0.5f);
        }
        if (crowd.OtherHuman) {
            k = std::max(k, 2.0f);
        }
        p = p + Normalized(Position() - crowd.Sum / static_cast<float>(crowd.Count)) * moveSpeed *
                    dt * k;
    }
    // Full speed until 0.25 from the goal, then slower in proportion: at 0.1 away v has length
    // 0.4, so the unit eases in without overshooting. The heading turns only near full speed,
    // which keeps settling units from twitching.
    const Vec2 d = _targetPostion - Position();
    const Vec2 v = ClampMagnitude(d * 4.0f, 1.0f);
    if (SqrMagnitude(v) > 0.9f) {
        _facing = Vec2(-v.x, v.y);
    }
    const float s = _owner->IsAi() ? 1.0f : 1.6f;
    SetPosition(p + v * moveSpeed * s * dt);
}

void Unit::FastCancelAttack() {
    _lastAttack = -100.0f;
    AttackTarget = nullptr;
}

void Unit::Strike(World& world, Unit& victim) {
    const float damage = world.CalcDamage(*this);
    // Taken before the damage, so that only the blow that crosses zero is reported as a kill.
    const bool wasAlive = victim.Health() > 0.0f;
    victim.TakeDamage(world, damage, _owner);
    if (world.Observer != nullptr) {
        world.Observer->OnHit(*this, victim, damage, wasAlive && !(victim.Health() > 0.0f));
    }
}

void Unit::TakeDamage(World& world, float damage, Player* damager) {
    SetHealth(_health - damage);
    _owner->LastDamager = damager;
    if (!(_health <= 0.0f)) {
        return;  // still alive, or not a number
    }
    AttackTarget = nullptr;
    // A dead computer unit stays in its squad's list and adds to the score; a human one leaves its
    // list now but is only marked for deletion, as others may still point to it this tick.
    if (_owner->IsAi()) {
        world.Score += GetPower() + engine::Clamp01(world.DeltaTime());
    } else {
        Remove = true;
        EraseFromSquad(_owner->Units, this);
    }
}

UnitData Unit::GetData(bool finished) const {
    UnitData d;
    d.UnitId = UnitId;
    d.MeshId = MeshId;
    d.PlayerOwned = _owner != nullptr && !_owner->IsAi();
    d.Position = Position();
    d.Rotation = Rotation();
    // A fraction of the maximum, which reads 1.05 for a freshly risen human unit.
    d.Health = _health / MaxHealth;
    d.TargetId = AttackTarget != nullptr ? AttackTarget->UnitId : 0u;
    d.AttackAnimation = AttackAnimation && !finished;
    return d;
}

// Rates power by the longest delay: attack power 10 and delay 0.5 give 20, doubled when the range
// exceeds the radius and tripled for area attackers whatever their range.
float Unit::GetPower() const {
    if (TargetType == UnitTargetType::Multiple) {
        return AttackPower * 3.0f / _attackDelayMax;
    }
    if (AttackRange > Radius()) {
        return AttackPower * 2.0f / _attackDelayMax;
    }
    return AttackPower / _attackDelayMax;
}

int Unit::CompareTo(const Unit& u2) const {
    // Near-equal values count as ties: radii 0.5 and 0.505 leave the choice to health, and healths
    // within 0.1 leave it to the id.
    if (std::abs(Radius() - u2.Radius()) > 0.01f) {
        return Radius() > u2.Radius() ? -1 : 1;
    }
    if (std::abs(_health - u2._health) > 0.1f) {
        return _health > u2._health ? -1 : 1;
    }
    if (UnitId == u2.UnitId) {
        return 0;
    }
    return UnitId > u2.UnitId ? -1 : 1;
}

void SortUnits(std::vector<Unit*>& units, std::vector<Unit*>& scratch) {
    const std::size_t n = units.size();
    if (n < 2) {
        return;
    }
    scratch.resize(n);
    Unit** src = units.data();
    Unit** dst = scratch.data();
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Clipping to n handles a short last run: with 5 units and width 2, the run at 4 has
            // no partner and is copied as it is.
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t k = lo;
            // Stable: the right run's element goes first only if it strictly precedes.
            while (i < mid && j < hi) {
                dst[k++] = src[j]->CompareTo(*src[i]) < 0 ? src[j++] : src[i++];
            }
            while (i < mid) {
                dst[k++] = src[i++];
            }
            while (j < hi) {
                dst[k++] = src[j++];
            }
        }
        std::swap(src, dst);
    }
    // The buffers swap roles after each pass, so an odd number of passes ends in scratch: 5 units
    // take three (widths 1, 2, 4) and need this copy.
    if (src != units.data()) {
        std::copy(src, src + n, units.data());
    }
}

}  // namespace sim
