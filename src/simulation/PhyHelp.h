#pragma once

// The world's 2D physics: the unit circles and the circle-overlap query through which
// units find each other. Bodies are kinematic and never push each other; all movement
// is done by the units themselves.
//
// The index is a hash grid of square cells. Each cell keeps its units in an intrusive
// list, appended at the tail when a unit enters the cell. A query visits the cells that
// its circle can reach row by row (cell y ascending, then cell x ascending) and each
// cell's list from head to tail, so the order of the results depends only on the
// positions and on the order in which units were added and moved: the same on every
// device for the same world history. A position write moves the unit between cells at
// once, so the next query sees it.
//
// Nothing here allocates while units move within the cells already known to the table;
// the table grows (one allocation) only when the number of occupied cells outgrows it.

#include <cstdint>
#include <vector>

#include "engine/math/Math.h"

namespace sim {

class Unit;

class PhyHelp {
public:
    // Most results a query returns; further units are not seen.
    static constexpr std::size_t MaxResults = 512;

    explicit PhyHelp(float cellSize = 2.0f);
    PhyHelp(const PhyHelp&) = delete;
    PhyHelp& operator=(const PhyHelp&) = delete;

    // Fills `result` (cleared first) with the units whose circles overlap the circle of
    // radius `range` around `pos`: distance between centres at most range + the unit's
    // radius, compared as squares. At most MaxResults units, in index order.
    void Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const;

    // Advances the physics world. The bodies are kinematic with no velocity, so
    // nothing moves; the index stays as it is.
    void Step(float deltaTime);

    std::size_t BodyCount() const { return _bodyCount; }
    std::size_t CellCount() const { return _cellCount; }

private:
    friend class Unit;

    struct Cell {
        std::int32_t X = 0;
        std::int32_t Y = 0;
        Unit* Head = nullptr;  // null: free slot
        Unit* Tail = nullptr;
    };

    // Called by Unit: a new body at the unit's position, a body gone, a body moved.
    void Add(Unit& unit);
    void Remove(Unit& unit);
    void Moved(Unit& unit);

    std::int32_t CellCoord(float v) const;
    std::size_t Home(std::int32_t x, std::int32_t y) const;
    // Slot of the cell, or SIZE_MAX.
    std::size_t Find(std::int32_t x, std::int32_t y) const;
    void Link(Unit& unit, std::int32_t x, std::int32_t y);
    void Unlink(Unit& unit);
    void EraseSlot(std::size_t slot);
    void Grow();
    void Scan(std::size_t slot, engine::Vec2 pos, float range, std::vector<Unit*>& result) const;

    float _cellSize;
    float _invCellSize;
    float _maxRadius = 0.0f;
    std::vector<Cell> _cells;  // open addressing, linear probing, power-of-two size
    std::size_t _cellCount = 0;
    std::size_t _bodyCount = 0;
    // Occupied cells inside a very large query box, sorted into visiting order.
    mutable std::vector<std::uint64_t> _visit;
};

}  // namespace sim
