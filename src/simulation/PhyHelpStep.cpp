#include "simulation/PhyHelp.h"

#include <algorithm>
#include <limits>

#include "simulation/Unit.h"

// The physics step: the index folds the bodies that changed cell since the last step
// into its runs and lays its window out anew over the bodies' area.

namespace sim {

namespace {

// Cells of margin around the bodies' area when the dense window is laid out.
constexpr std::int32_t WindowMargin = 2;
constexpr float NotANumber = std::numeric_limits<float>::quiet_NaN();

// Free slots a window cell's run keeps after its `count` bodies. Roomy: enough that the
// bodies arriving between most steps fit, so that those steps lay nothing out anew
// (StepInPlace). Lean: few, for battles so large that some cell overflows at almost every
// step anyway, where free slots would only cost the scans.
std::uint32_t RunRoom(std::uint32_t count, bool roomy) {
    return roomy ? 3 + count / 2 : 1 + count / 4;
}

}  // namespace

bool PhyHelp::StepInPlace() {
    // Only window cells can hold bodies (no cell went to the hash table since the
    // last layout), and the window has cells.
    if (_hashCount > 0 || _dense.empty()) {
        return false;
    }
    const auto bodiesIn = [](const Cell& c) { return c.Bodies[0] + c.Bodies[1] + c.Bodies[2]; };
    // A cell changed when it has moved entries, or dead entries in its run (without a
    // moved list, every body of the cell is in the run).
    const auto changed = [&](const Cell& c) { return c.MovedHead >= 0 || c.Count != bodiesIn(c); };
    for (const Cell& c : _dense) {
        if (changed(c) && bodiesIn(c) > c.Room) {
            return false;
        }
    }
    // Each changed cell: its live run entries moved up in order, then its moved entries
    // in arrival order (the order a new layout gives it), the slots left over dead.
    for (Cell& c : _dense) {
        if (!changed(c)) {
            continue;
        }
        std::uint32_t at = c.Begin;
        const std::uint32_t used = c.Begin + c.Count;
        for (std::uint32_t i = c.Begin; i < used; ++i) {
            Unit* body = _runBody[i];
            if (body == nullptr) {
                continue;
            }
            if (i != at) {
                _runX[at] = _runX[i];
                _runY[at] = _runY[i];
                _runR[at] = _runR[i];
                _runBody[at] = body;
                _runOwner[at] = _runOwner[i];
                _runSide[at] = _runSide[i];
                _runAlive[at] = _runAlive[i];
                _runTag[at] = _runTag[i];
                body->_entry = static_cast<std::int32_t>(at);
            }
            ++at;
        }
        for (std::int32_t i = c.MovedHead; i >= 0;) {
            const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
            const Entry& e = _moved[static_cast<std::size_t>(i)];
            if (e.Body != nullptr) {
                _runX[at] = b.X;
                _runY[at] = b.Y;
                _runR[at] = b.R;
                _runBody[at] = e.Body;
                _runOwner[at] = e.Owner;
                _runSide[at] = e.BodySide;
                _runAlive[at] = e.Alive ? 1 : 0;
                _runTag[at] = TagOf(e.BodySide, e.Alive);
                e.Body->_entry = static_cast<std::int32_t>(at);
                e.Body->_entryMoved = false;
                ++at;
            }
            i = b.Next;
        }
        // Slots past the run's end are free (dead) already.
        for (std::uint32_t i = at; i < used; ++i) {
            _runX[i] = NotANumber;
            _runY[i] = NotANumber;
            _runR[i] = 0.0f;
            _runBody[i] = nullptr;
            _runOwner[i] = nullptr;
            _runSide[i] = NoSide;
            _runAlive[i] = 0;
            _runTag[i] = 0;
        }
        c.Count = at - c.Begin;
        c.MovedHead = -1;
        c.MovedTail = -1;
    }
    return true;
}

void PhyHelp::ClearMoved() {
    _moved.clear();
    _movedBody.clear();
    // Room for every body to change cell once before the next step.
    _moved.reserve(_bodyCount + 64);
    _movedBody.reserve(_bodyCount + 64);
    _narrowD2.reserve(_bodyCount + 64);
    _narrowR.reserve(_bodyCount + 64);
}

void PhyHelp::Step(float /*deltaTime*/) {
    // Most steps find the bodies where the last layout put room for them: the runs are
    // then tidied in place. Either way every cell ends up with its bodies in its run in
    // the same order, so no query can tell which way the step went.
    if (StepInPlace()) {
        ++_stepsInPlace;
        ClearMoved();
        return;
    }
    // A roomy layout that lasted a few steps in place was worth its free slots. After
    // several in a row that had to be redone at once, lean ones follow, with a roomy one
    // again now and then (the battle may have shrunk since).
    if (_stepsInPlace >= 2) {
        _roomyRuns = true;
        _shortLayouts = 0;
    } else if (_roomyRuns) {
        if (++_shortLayouts >= 3) {
            _roomyRuns = false;
            _leanLayouts = 0;
        }
    } else if (++_leanLayouts >= 16) {
        _roomyRuns = true;
        _shortLayouts = 2;  // one more short roomy layout, and lean ones follow again
    }
    _stepsInPlace = 0;
    // Every live entry goes into the runs in its cell's visiting order: the cell's old
    // run, then its moved list (linked in arrival order). Cells count their live bodies,
    // so the new layout is found from the cells alone, without looking into the units.
    const auto bodiesIn = [](const Cell& c) { return c.Bodies[0] + c.Bodies[1] + c.Bodies[2]; };
    // The occupied cells, each with its old cell (its new one is found below), and the
    // bounds they lie in. The old cells and runs stay readable while the new ones are
    // laid out.
    _moves.clear();
    _moves.reserve(_bodyCount + 64);  // never more occupied cells than bodies
    _any = false;
    for (std::int32_t y = _wy; y < _wy + _wh; ++y) {
        const Cell* row = &_dense[DenseIndex(_wx, y)];
        for (std::int32_t k = 0; k < _ww; ++k) {
            if (bodiesIn(row[k]) > 0) {
                _moves.push_back(CellMove{_wx + k, y, &row[k], nullptr});
                Extend(_wx + k, y);
            }
        }
    }
    const std::size_t oldHashCount = _hashCount;
    if (oldHashCount > 0) {
        for (const HashSlot& s : _hash) {
            if (s.Used && bodiesIn(s.C) > 0) {
                _moves.push_back(CellMove{s.X, s.Y, &s.C, nullptr});
                Extend(s.X, s.Y);
            }
        }
    }
    _dense.swap(_oldDense);
    _hash.swap(_oldHash);
    // Lay the dense window over the bodies' cells, unless they are spread so thinly
    // that it would be mostly empty; cells outside it go to the hash table.
    _ww = _wh = 0;
    if (_any) {
        const std::int64_t w = static_cast<std::int64_t>(_maxX) - _minX + 1 + 2 * WindowMargin;
        const std::int64_t h = static_cast<std::int64_t>(_maxY) - _minY + 1 + 2 * WindowMargin;
        if (w * h <= 16 * static_cast<std::int64_t>(_bodyCount) + 4096) {
            _wx = _minX - WindowMargin;
            _wy = _minY - WindowMargin;
            _ww = static_cast<std::int32_t>(w);
            _wh = static_cast<std::int32_t>(h);
        }
    }
    const std::size_t area = static_cast<std::size_t>(_ww) * static_cast<std::size_t>(_wh);
    if (area > _dense.capacity()) {
        _dense.reserve(2 * area);  // headroom: the battle's area breathes from tick to tick
    }
    _dense.assign(area, Cell{});
    // The hash table is sized for the cells outside the new window first, so that no
    // cell moves once taken. It is left clean after each step (see the end), so it
    // needs clearing only when its size changes.
    std::size_t outside = 0;
    for (const CellMove& m : _moves) {
        outside += InWindow(m.X, m.Y) ? 0 : 1;
    }
    std::size_t slots = std::max<std::size_t>(_oldHash.size(), 256);
    while ((outside + 1) * 2 > slots) {
        slots *= 2;
    }
    if (_hash.size() != slots) {
        _hash.assign(slots, HashSlot{});
    }
    _hashCount = 0;
    _rowWords = (static_cast<std::size_t>(_ww) + 63) / 64;
    for (std::vector<std::uint64_t>& bits : _sideBits) {
        const std::size_t words = _rowWords * static_cast<std::size_t>(_wh);
        if (words > bits.capacity()) {
            bits.reserve(2 * words);  // the same headroom as the cells
        }
        bits.assign(words, 0);
    }
    for (CellMove& m : _moves) {
        Cell& c = CellAt(m.X, m.Y);
        std::copy(std::begin(m.Old->Bodies), std::end(m.Old->Bodies), std::begin(c.Bodies));
        c.Count = bodiesIn(c);
        m.New = &c;
        for (std::uint8_t side = Human; side <= Computer; ++side) {
            if (c.Bodies[side] > 0) {
                MarkSide(m.X, m.Y, side, true);
            }
        }
    }
    // Every window cell's run keeps free slots for bodies that come before the next step,
    // so that most arrivals extend the run instead of starting a moved list.
    std::uint32_t begin = 0;
    for (Cell& c : _dense) {
        c.Begin = begin;
        c.Room = c.Count + RunRoom(c.Count, _roomyRuns);
        begin += c.Room;
    }
    if (_hashCount > 0) {
        for (HashSlot& s : _hash) {
            if (s.Used) {
                s.C.Begin = begin;
                s.C.Room = s.C.Count;
                begin += s.C.Count;
            }
        }
    }
    // The entries, cell by cell.
    const std::size_t n = begin;
    _runX.swap(_oldRunX);
    _runY.swap(_oldRunY);
    _runR.swap(_oldRunR);
    _runBody.swap(_oldRunBody);
    _runOwner.swap(_oldRunOwner);
    _runSide.swap(_oldRunSide);
    _runAlive.swap(_oldRunAlive);
    // The runs end in RunPad dead entries, so that wide reads may run past the last
    // entry of a stretch; free slots are dead entries too. Their length follows the
    // window's area as well as the bodies, so they grow with headroom. Every slot is
    // written below (an entry, or a dead one), so what the buffers held is left as it is.
    const auto size = [](auto& v, std::size_t length) {
        if (length > v.capacity()) {
            v.reserve(2 * length);
        }
        v.resize(length);
    };
    size(_runX, n + RunPad);
    size(_runY, n + RunPad);
    size(_runR, n + RunPad);
    size(_runBody, n);
    size(_runOwner, n + RunPad);
    size(_runSide, n);
    size(_runAlive, n);
    size(_runTag, n + RunPad);
    // Slots [from, to) of the runs and the pad (past n, of the padded arrays only) dead.
    const auto kill = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to; ++i) {
            _runX[i] = NotANumber;
            _runY[i] = NotANumber;
            _runR[i] = 0.0f;
            _runOwner[i] = nullptr;
            _runTag[i] = 0;
        }
        for (std::uint32_t i = from; i < std::min<std::uint32_t>(to, n); ++i) {
            _runBody[i] = nullptr;
            _runSide[i] = NoSide;
            _runAlive[i] = 0;
        }
    };
    kill(n, n + RunPad);
    for (const Cell& c : _dense) {
        if (c.Count == 0) {
            kill(c.Begin, c.Begin + c.Room);
        }
    }
    for (const CellMove& m : _moves) {
        std::uint32_t at = m.New->Begin;
        const auto put = [&](float x, float y, float r, Unit* body, Player* owner,
                             std::uint8_t side, bool alive) {
            _runX[at] = x;
            _runY[at] = y;
            _runR[at] = r;
            _runBody[at] = body;
            _runOwner[at] = owner;
            _runSide[at] = side;
            _runAlive[at] = alive ? 1 : 0;
            _runTag[at] = TagOf(side, alive);
            body->_entry = static_cast<std::int32_t>(at);
            body->_entryMoved = false;
            ++at;
        };
        const Cell& old = *m.Old;
        for (std::uint32_t i = old.Begin; i < old.Begin + old.Count; ++i) {
            if (_oldRunBody[i] != nullptr) {
                put(_oldRunX[i], _oldRunY[i], _oldRunR[i], _oldRunBody[i], _oldRunOwner[i],
                    _oldRunSide[i], _oldRunAlive[i] != 0);
            }
        }
        for (std::int32_t i = old.MovedHead; i >= 0;) {
            const MovedBody& b = _movedBody[static_cast<std::size_t>(i)];
            const Entry& e = _moved[static_cast<std::size_t>(i)];
            if (e.Body != nullptr) {
                put(b.X, b.Y, b.R, e.Body, e.Owner, e.BodySide, e.Alive);
            }
            i = b.Next;
        }
        kill(at, m.New->Begin + m.New->Room);
    }
    // The next step lays its cells and runs out in the buffers read now: the same room.
    _oldDense.reserve(_dense.capacity());
    _oldHash.reserve(_hash.size());
    _oldRunX.reserve(_runX.capacity());
    _oldRunY.reserve(_runY.capacity());
    _oldRunR.reserve(_runR.capacity());
    _oldRunBody.reserve(_runBody.capacity());
    _oldRunOwner.reserve(_runOwner.capacity());
    _oldRunSide.reserve(_runSide.capacity());
    _oldRunAlive.reserve(_runAlive.capacity());
    if (oldHashCount > 0) {
        _oldHash.assign(_oldHash.size(), HashSlot{});
    }
    ClearMoved();
    if (_visit.capacity() < _dense.size() + _hash.size()) {
        _visit.reserve(2 * (_dense.size() + _hash.size()));
    }
    if (_found.size() < MaxResults + n + 8) {
        _found.resize(MaxResults + 2 * n + 8);
    }
}

}  // namespace sim
