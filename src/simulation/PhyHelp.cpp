#include "simulation/PhyHelp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulation/Unit.h"

namespace sim {

namespace {

constexpr std::int32_t CoordLimit = 1 << 30;
constexpr std::size_t NoSlot = std::numeric_limits<std::size_t>::max();

std::uint64_t CellKey(std::int32_t x, std::int32_t y) {
    // Row-major visiting order: y first, then x, both offset to sort as unsigned.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<std::uint32_t>(x) ^ 0x80000000u);
}

}  // namespace

PhyHelp::PhyHelp(float cellSize) : _cellSize(cellSize), _invCellSize(1.0f / cellSize) {
    _cells.resize(1024);
    _visit.reserve(_cells.size() / 2);
}

std::int32_t PhyHelp::CellCoord(float v) const {
    const float c = std::floor(v * _invCellSize);
    if (!(c == c)) {
        return 0;  // not a number: such a body never overlaps anything anyway
    }
    if (c <= -static_cast<float>(CoordLimit)) {
        return -CoordLimit;
    }
    if (c >= static_cast<float>(CoordLimit)) {
        return CoordLimit;
    }
    return static_cast<std::int32_t>(c);
}

std::size_t PhyHelp::Home(std::int32_t x, std::int32_t y) const {
    std::uint64_t h =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (_cells.size() - 1);
}

std::size_t PhyHelp::Find(std::int32_t x, std::int32_t y) const {
    const std::size_t mask = _cells.size() - 1;
    for (std::size_t i = Home(x, y);; i = (i + 1) & mask) {
        const Cell& c = _cells[i];
        if (c.Head == nullptr) {
            return NoSlot;
        }
        if (c.X == x && c.Y == y) {
            return i;
        }
    }
}

void PhyHelp::Grow() {
    std::vector<Cell> old;
    old.swap(_cells);
    _cells.resize(old.size() * 2);
    const std::size_t mask = _cells.size() - 1;
    for (const Cell& c : old) {
        if (c.Head == nullptr) {
            continue;
        }
        std::size_t i = Home(c.X, c.Y);
        while (_cells[i].Head != nullptr) {
            i = (i + 1) & mask;
        }
        _cells[i] = c;
    }
    _visit.reserve(_cells.size() / 2);
}

void PhyHelp::Link(Unit& unit, std::int32_t x, std::int32_t y) {
    std::size_t slot = Find(x, y);
    if (slot == NoSlot) {
        if ((_cellCount + 1) * 2 > _cells.size()) {
            Grow();
        }
        const std::size_t mask = _cells.size() - 1;
        slot = Home(x, y);
        while (_cells[slot].Head != nullptr) {
            slot = (slot + 1) & mask;
        }
        _cells[slot] = Cell{x, y, nullptr, nullptr};
        ++_cellCount;
    }
    Cell& c = _cells[slot];
    unit._cellX = x;
    unit._cellY = y;
    unit._cellNext = nullptr;
    unit._cellPrev = c.Tail;
    if (c.Tail != nullptr) {
        c.Tail->_cellNext = &unit;
    } else {
        c.Head = &unit;
    }
    c.Tail = &unit;
}

void PhyHelp::EraseSlot(std::size_t slot) {
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    const std::size_t mask = _cells.size() - 1;
    std::size_t hole = slot;
    _cells[hole].Head = nullptr;
    for (std::size_t j = (hole + 1) & mask; _cells[j].Head != nullptr; j = (j + 1) & mask) {
        const std::size_t home = Home(_cells[j].X, _cells[j].Y);
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) {
            continue;
        }
        _cells[hole] = _cells[j];
        _cells[j].Head = nullptr;
        hole = j;
    }
    --_cellCount;
}

void PhyHelp::Unlink(Unit& unit) {
    const std::size_t slot = Find(unit._cellX, unit._cellY);
    Cell& c = _cells[slot];
    if (unit._cellPrev != nullptr) {
        unit._cellPrev->_cellNext = unit._cellNext;
    } else {
        c.Head = unit._cellNext;
    }
    if (unit._cellNext != nullptr) {
        unit._cellNext->_cellPrev = unit._cellPrev;
    } else {
        c.Tail = unit._cellPrev;
    }
    unit._cellPrev = nullptr;
    unit._cellNext = nullptr;
    if (c.Head == nullptr) {
        EraseSlot(slot);
    }
}

void PhyHelp::Add(Unit& unit) {
    _maxRadius = std::max(_maxRadius, unit._radius);
    Link(unit, CellCoord(unit._position.x), CellCoord(unit._position.y));
    ++_bodyCount;
}

void PhyHelp::Remove(Unit& unit) {
    Unlink(unit);
    --_bodyCount;
}

void PhyHelp::Moved(Unit& unit) {
    const std::int32_t x = CellCoord(unit._position.x);
    const std::int32_t y = CellCoord(unit._position.y);
    if (x == unit._cellX && y == unit._cellY) {
        return;
    }
    Unlink(unit);
    Link(unit, x, y);
}

void PhyHelp::Scan(std::size_t slot, engine::Vec2 pos, float range,
                   std::vector<Unit*>& result) const {
    for (Unit* u = _cells[slot].Head; u != nullptr; u = u->_cellNext) {
        const float dx = u->_position.x - pos.x;
        const float dy = u->_position.y - pos.y;
        const float reach = range + u->_radius;
        if (reach >= 0.0f && dx * dx + dy * dy <= reach * reach) {
            result.push_back(u);
            if (result.size() == MaxResults) {
                return;
            }
        }
    }
}

void PhyHelp::Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const {
    result.clear();
    const float reach = range + _maxRadius;
    if (_cellCount == 0 || !(reach >= 0.0f) || !std::isfinite(pos.x) || !std::isfinite(pos.y)) {
        return;
    }
    // A little slack so that rounding in the cell arithmetic never drops a cell whose
    // units pass the exact test below.
    const float slack =
        1e-3f + std::abs(reach) * 1e-5f + std::max(std::abs(pos.x), std::abs(pos.y)) * 1e-6f;
    const float r = reach + slack;
    const std::int32_t x0 = CellCoord(pos.x - r);
    const std::int32_t x1 = CellCoord(pos.x + r);
    const std::int32_t y0 = CellCoord(pos.y - r);
    const std::int32_t y1 = CellCoord(pos.y + r);
    const auto boxCells = static_cast<std::uint64_t>((static_cast<std::int64_t>(x1) - x0 + 1) *
                                                     (static_cast<std::int64_t>(y1) - y0 + 1));
    if (boxCells <= 2 * _cellCount + 16) {
        for (std::int32_t y = y0; y <= y1; ++y) {
            for (std::int32_t x = x0; x <= x1; ++x) {
                const std::size_t slot = Find(x, y);
                if (slot != NoSlot) {
                    Scan(slot, pos, range, result);
                    if (result.size() == MaxResults) {
                        return;
                    }
                }
            }
        }
        return;
    }
    // A box far larger than the occupied area: visit the occupied cells inside it, in
    // the same row-major order.
    _visit.clear();
    for (const Cell& c : _cells) {
        if (c.Head != nullptr && c.X >= x0 && c.X <= x1 && c.Y >= y0 && c.Y <= y1) {
            _visit.push_back(CellKey(c.X, c.Y));
        }
    }
    std::sort(_visit.begin(), _visit.end());
    for (const std::uint64_t key : _visit) {
        const auto y =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u);
        Scan(Find(x, y), pos, range, result);
        if (result.size() == MaxResults) {
            return;
        }
    }
}

void PhyHelp::Step(float /*deltaTime*/) {}

}  // namespace sim
