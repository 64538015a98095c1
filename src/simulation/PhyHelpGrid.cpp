#include "simulation/PhyHelp.h"

#include <algorithm>
#include <limits>

#include "simulation/Player.h"
#include "simulation/Unit.h"

// The index's cells (the dense window and the hash table beyond it) and the bodies'
// entries in them as units are added, moved, re-owned and die.

namespace sim {

namespace {

constexpr float NotANumber = std::numeric_limits<float>::quiet_NaN();

PhyHelp::Side SideOf(const Player* owner) {
    if (owner == nullptr) {
        return PhyHelp::NoSide;
    }
    return owner->IsAi() ? PhyHelp::Computer : PhyHelp::Human;
}

}  // namespace

PhyHelp::PhyHelp(float cellSize) : _cellSize(cellSize), _invCellSize(1.0f / cellSize) {
    _hash.resize(256);
    _found.resize(MaxResults + 8);
}

std::int32_t PhyHelp::UnitCellX(const Unit& unit) {
    return unit._cellX;
}

std::int32_t PhyHelp::UnitCellY(const Unit& unit) {
    return unit._cellY;
}

// ---- Cells --------------------------------------------------------------------------

std::size_t PhyHelp::HashHome(std::int32_t x, std::int32_t y) const {
    std::uint64_t h =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (_hash.size() - 1);
}

const PhyHelp::Cell* PhyHelp::FindCell(std::int32_t x, std::int32_t y) const {
    if (InWindow(x, y)) {
        return &_dense[DenseIndex(x, y)];
    }
    if (_hashCount == 0) {
        return nullptr;
    }
    const std::size_t mask = _hash.size() - 1;
    for (std::size_t i = HashHome(x, y);; i = (i + 1) & mask) {
        const HashSlot& s = _hash[i];
        if (!s.Used) {
            return nullptr;
        }
        if (s.X == x && s.Y == y) {
            return &s.C;
        }
    }
}

PhyHelp::Cell& PhyHelp::CellAt(std::int32_t x, std::int32_t y) {
    if (InWindow(x, y)) {
        return _dense[DenseIndex(x, y)];
    }
    if ((_hashCount + 1) * 2 > _hash.size()) {
        GrowHash();
    }
    const std::size_t mask = _hash.size() - 1;
    std::size_t i = HashHome(x, y);
    for (; _hash[i].Used; i = (i + 1) & mask) {
        if (_hash[i].X == x && _hash[i].Y == y) {
            return _hash[i].C;
        }
    }
    HashSlot& s = _hash[i];
    s = HashSlot{x, y, true, Cell{}};
    ++_hashCount;
    return s.C;
}

void PhyHelp::GrowHash() {
    std::vector<HashSlot> old;
    old.swap(_hash);
    _hash.resize(old.size() * 2);
    const std::size_t mask = _hash.size() - 1;
    for (const HashSlot& s : old) {
        if (!s.Used) {
            continue;
        }
        std::size_t i = HashHome(s.X, s.Y);
        while (_hash[i].Used) {
            i = (i + 1) & mask;
        }
        _hash[i] = s;
    }
}

void PhyHelp::Extend(std::int32_t x, std::int32_t y) {
    if (!_any) {
        _any = true;
        _minX = _maxX = x;
        _minY = _maxY = y;
        return;
    }
    _minX = std::min(_minX, x);
    _maxX = std::max(_maxX, x);
    _minY = std::min(_minY, y);
    _maxY = std::max(_maxY, y);
}

// ---- Bodies -------------------------------------------------------------------------

void PhyHelp::AppendMoved(Unit& unit, std::int32_t x, std::int32_t y) {
    Cell& c = CellAt(x, y);
    if (++c.Bodies[unit._side] == 1) {
        MarkSide(x, y, unit._side, true);
    }
    Extend(x, y);
    unit._cellX = x;
    unit._cellY = y;
    // The cell's order is its run, then the bodies that came since the step in the order
    // they came: a body takes the next free slot of the run while there is one (none has
    // gone to the moved list yet then), else the end of the cell's moved list.
    if (c.Count < c.Room && c.MovedHead < 0) {
        const std::uint32_t at = c.Begin + c.Count++;
        _runX[at] = unit._position.x;
        _runY[at] = unit._position.y;
        _runR[at] = unit._radius;
        _runBody[at] = &unit;
        _runOwner[at] = unit._owner;
        _runSide[at] = unit._side;
        _runAlive[at] = unit.IsAlive() ? 1 : 0;
        _runTag[at] = TagOf(unit._side, unit.IsAlive());
        unit._entry = static_cast<std::int32_t>(at);
        unit._entryMoved = false;
        return;
    }
    const auto index = static_cast<std::int32_t>(_moved.size());
    Entry e;
    e.X = unit._position.x;
    e.Y = unit._position.y;
    e.R = unit._radius;
    e.Body = &unit;
    e.Owner = unit._owner;
    e.BodySide = unit._side;
    e.Alive = unit.IsAlive();
    _moved.push_back(e);
    _movedBody.push_back(MovedBody{e.X, e.Y, e.R, -1});
    if (c.MovedTail >= 0) {
        _movedBody[static_cast<std::size_t>(c.MovedTail)].Next = index;
    } else {
        c.MovedHead = index;
    }
    c.MovedTail = index;
    unit._entry = index;
    unit._entryMoved = true;
}

void PhyHelp::KillEntry(const Unit& unit) {
    if (--CurrentCell(unit).Bodies[unit._side] == 0) {
        MarkSide(unit._cellX, unit._cellY, unit._side, false);
    }
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _movedBody[i].X = _movedBody[i].Y = NotANumber;
        _moved[i].Body = nullptr;
    } else {
        _runX[i] = _runY[i] = NotANumber;
        _runBody[i] = nullptr;
    }
}

void PhyHelp::Add(Unit& unit) {
    _maxRadius = std::max(_maxRadius, unit._radius);
    AppendMoved(unit, CellCoord(unit._position.x), CellCoord(unit._position.y));
    ++_bodyCount;
}

void PhyHelp::Remove(Unit& unit) {
    KillEntry(unit);
    unit._entry = -1;
    --_bodyCount;
}

void PhyHelp::Moved(Unit& unit) {
    // Still in its cell (most moves): CellCoord would give the cell's coordinates, since
    // floor(c) is x exactly when x <= c < x + 1 (a coordinate at the clamp limit or not
    // a number fails the test and takes the long way).
    const float cx = unit._position.x * _invCellSize;
    const float cy = unit._position.y * _invCellSize;
    const auto x0 = static_cast<float>(unit._cellX);
    const auto y0 = static_cast<float>(unit._cellY);
    const bool same = (cx >= x0) & (cx < x0 + 1.0f) & (cy >= y0) & (cy < y0 + 1.0f);
    const std::int32_t x = same ? unit._cellX : CellCoord(unit._position.x);
    const std::int32_t y = same ? unit._cellY : CellCoord(unit._position.y);
    if (x == unit._cellX && y == unit._cellY) {
        const auto i = static_cast<std::size_t>(unit._entry);
        if (unit._entryMoved) {
            _movedBody[i].X = unit._position.x;
            _movedBody[i].Y = unit._position.y;
        } else {
            _runX[i] = unit._position.x;
            _runY[i] = unit._position.y;
        }
        return;
    }
    KillEntry(unit);
    AppendMoved(unit, x, y);
}

void PhyHelp::OwnerChanged(Unit& unit) {
    const Side side = SideOf(unit._owner);
    Cell& c = CurrentCell(unit);
    if (--c.Bodies[unit._side] == 0) {
        MarkSide(unit._cellX, unit._cellY, unit._side, false);
    }
    if (++c.Bodies[side] == 1) {
        MarkSide(unit._cellX, unit._cellY, side, true);
    }
    unit._side = side;
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _moved[i].Owner = unit._owner;
        _moved[i].BodySide = side;
    } else {
        _runOwner[i] = unit._owner;
        _runSide[i] = side;
        _runTag[i] = TagOf(side, unit.IsAlive());
    }
}

void PhyHelp::AliveChanged(Unit& unit) {
    const auto i = static_cast<std::size_t>(unit._entry);
    if (unit._entryMoved) {
        _moved[i].Alive = unit.IsAlive();
    } else {
        _runAlive[i] = unit.IsAlive() ? 1 : 0;
        _runTag[i] = TagOf(_runSide[i], unit.IsAlive());
    }
}

}  // namespace sim
