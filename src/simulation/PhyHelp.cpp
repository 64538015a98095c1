#include "simulation/PhyHelp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulation/PhyHelpScan.h"
#include "simulation/Player.h"
#include "simulation/Unit.h"

// The index's queries. Every one visits the cells of its circle in the same order (rows
// of cells, y ascending, then x ascending; in each cell its run, then its moved
// entries), so the order of the results is the same whichever query asks.

namespace sim {

void PhyHelp::Overlap(engine::Vec2 pos, float range, std::vector<Unit*>& result) const {
    const std::size_t n = Collect(pos, range);
    result.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t ref = _found[i];
        result[i] = (ref & MovedBit) != 0 ? _moved[ref & ~MovedBit].Body : _runBody[ref];
    }
}

bool PhyHelp::UseWideScan(bool wide) {
    return scan::UseWide(wide);
}

scan::RunView PhyHelp::Runs() const {
    return scan::RunView{_runX.data(), _runY.data(), _runR.data()};
}

bool PhyHelp::ScanRun(std::uint32_t begin, std::uint32_t n, engine::Vec2 pos, float range,
                      std::size_t& count) const {
    // Dead entries hold not-a-number coordinates and never pass the test. The whole
    // stretch is scanned, then the count cut back to the cap: the results stay in order.
    // The results buffer has room for all the runs past the cap.
    count += scan::ScanStretch(Runs(), begin, begin + n, pos, range, _found.data() + count);
    count = std::min(count, MaxResults);
    return count == MaxResults;
}

bool PhyHelp::ScanMoved(const Cell& c, engine::Vec2 pos, float range, std::size_t& count) const {
    std::size_t k = count;
    for (std::int32_t i = c.MovedHead; i >= 0;) {
        const MovedBody& e = _movedBody[static_cast<std::size_t>(i)];
        _found[k] = static_cast<std::uint32_t>(i) | MovedBit;
        k += static_cast<std::size_t>(Test(e.X, e.Y, e.R, pos, range).Hit);
        if (k == MaxResults) {
            count = k;
            return true;
        }
        i = e.Next;
    }
    count = k;
    return false;
}

// Inline: every query starts here, and most of its boxes are a few cells.
[[gnu::always_inline]] inline PhyHelp::QueryPlan PhyHelp::Plan(engine::Vec2 pos,
                                                               float range) const {
    QueryPlan q;
    const float reach = range + _maxRadius;
    if (!_any || !(reach >= 0.0f) || !std::isfinite(pos.x) || !std::isfinite(pos.y)) {
        return q;
    }
    // A little slack so that rounding in the cell arithmetic never drops a cell whose
    // units pass the exact test.
    const float slack =
        1e-3f + std::abs(reach) * 1e-5f + std::max(std::abs(pos.x), std::abs(pos.y)) * 1e-6f;
    q.R = reach + slack;
    q.X0 = std::max(CellCoord(pos.x - q.R), _minX);
    q.X1 = std::min(CellCoord(pos.x + q.R), _maxX);
    q.Y0 = std::max(CellCoord(pos.y - q.R), _minY);
    q.Y1 = std::min(CellCoord(pos.y + q.R), _maxY);
    if (q.X0 > q.X1 || q.Y0 > q.Y1) {
        return q;
    }
    q.Empty = false;
    const std::int64_t boxCells =
        (static_cast<std::int64_t>(q.X1) - q.X0 + 1) * (static_cast<std::int64_t>(q.Y1) - q.Y0 + 1);
    if (boxCells > 256 &&
        boxCells > 4 * static_cast<std::int64_t>(_dense.size() + _hashCount) + 256) {
        PlanSparse(q);
    }
    return q;
}

void PhyHelp::PlanSparse(QueryPlan& q) const {
    // A box far larger than the occupied area: visit the occupied cells inside it, in
    // the same row-major order.
    q.Sparse = true;
    _visit.clear();
    for (std::int32_t y = _wy; y < _wy + _wh; ++y) {
        for (std::int32_t x = _wx; x < _wx + _ww; ++x) {
            const Cell& c = _dense[DenseIndex(x, y)];
            if ((c.Count > 0 || c.MovedHead >= 0) && x >= q.X0 && x <= q.X1 && y >= q.Y0 &&
                y <= q.Y1) {
                _visit.push_back(CellKey(x, y));
            }
        }
    }
    for (const HashSlot& s : _hash) {
        if (s.Used && s.X >= q.X0 && s.X <= q.X1 && s.Y >= q.Y0 && s.Y <= q.Y1) {
            _visit.push_back(CellKey(s.X, s.Y));
        }
    }
    std::sort(_visit.begin(), _visit.end());
}

template <class Sink>
void PhyHelp::Walk(engine::Vec2 pos, float range, Sink& sink) const {
    // A cell: its run, then its moved entries.
    const auto scanCell = [&](const Cell& c) {
        return sink.Run(c.Begin, c.Count) || (c.MovedHead >= 0 && sink.Moved(c));
    };
    const QueryPlan q = Plan(pos, range);
    if (q.Empty) {
        return;
    }
    if (q.Sparse) {
        for (const std::uint64_t key : _visit) {
            if (scanCell(*FindCell(KeyX(key), KeyY(key)))) {
                return;
            }
        }
        return;
    }
    const float r2 = q.R * q.R;
    // Boxes of one or two rows have no corners worth trimming.
    const bool trim = q.Y1 - q.Y0 >= 2;
    // Usually the whole box lies in the window (it is clamped to the occupied bounds).
    const bool boxDense = InWindow(q.X0, q.Y0) && InWindow(q.X1, q.Y1);
    for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
        std::int32_t xa = q.X0;
        std::int32_t xb = q.X1;
        if (trim) {
            // Only the cells of this row that the circle reaches.
            const Span s = RowSpan(y, pos, r2, xa, xb);
            if (s.A > s.B) {
                continue;
            }
            xa = s.A;
            xb = s.B;
        }
        if (boxDense || (InWindow(xa, y) && InWindow(xb, y))) {
            // Neighbouring window cells have neighbouring runs: the runs of a stretch of
            // cells form one range, up to a cell that also has moved entries (they come
            // before the next cell's run).
            const Cell* row = &_dense[DenseIndex(xa, y)];
            const std::int32_t cells = xb - xa + 1;
            for (std::int32_t i = 0; i < cells;) {
                std::int32_t j = i;
                while (j + 1 < cells && row[j].MovedHead < 0) {
                    ++j;
                }
                const std::uint32_t begin = row[i].Begin;
                if (sink.Run(begin, row[j].Begin + row[j].Count - begin) ||
                    (row[j].MovedHead >= 0 && sink.Moved(row[j]))) {
                    return;
                }
                i = j + 1;
            }
            continue;
        }
        for (std::int32_t x = xa; x <= xb; ++x) {
            const Cell* c = FindCell(x, y);
            if (c != nullptr && scanCell(*c)) {
                return;
            }
        }
    }
}

std::size_t PhyHelp::Collect(engine::Vec2 pos, float range) const {
    // Appends to _found, stopping at MaxResults.
    struct Found {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        std::size_t Count = 0;
        bool Run(std::uint32_t begin, std::uint32_t n) {
            return Index.ScanRun(begin, n, Pos, Range, Count);
        }
        bool Moved(const Cell& c) { return Index.ScanMoved(c, Pos, Range, Count); }
    };
    Found sink{*this, pos, range};
    Walk(pos, range, sink);
    return sink.Count;
}

// Kept out of line: CrowdAround stays a small dispatcher.
[[gnu::noinline]] PhyHelp::Crowd PhyHelp::CrowdWalk(engine::Vec2 pos, float range,
                                                    const Player* owner) const {
    Crowd crowd;
    // Summed as the walk goes: each stretch's hits come packed from the scan and are
    // added up in order, and the cell's moved entries after them, so the terms come in
    // query order, as in a walk over the result list. Should the query reach its cap,
    // the capped results are read back instead.
    struct Sum {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        const Player* Owner;
        const scan::CrowdView& View;
        std::uint32_t* Found;
        scan::CrowdSum S{};
        bool Capped = false;

        bool Run(std::uint32_t begin, std::uint32_t n) {
            if (n > MaxResults - S.Met) {
                Capped = true;
                return true;
            }
            scan::AddCrowd(View, begin, begin + n, Pos, Range, Owner, S, Found);
            Capped = S.Met >= MaxResults;
            return Capped;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                if (Test(b.X, b.Y, b.R, Pos, Range).Hit) {
                    if (++S.Met >= MaxResults) {
                        Capped = true;
                        return true;
                    }
                    const Entry& e = Index._moved[static_cast<std::size_t>(i)];
                    if (e.Alive) {
                        S.Sx += b.X;
                        S.Sy += b.Y;
                        ++S.Count;
                        S.ForeignTags |= e.Owner != Owner ? TagOf(e.BodySide, true) : 0;
                    }
                }
                i = b.Next;
            }
            return false;
        }
    };
    const scan::CrowdView view{Runs(), _runTag.data(), _runOwner.data()};
    Sum sum{*this, pos, range, owner, view, _found.data()};
    Walk(pos, range, sum);
    if (!sum.Capped) {
        crowd.Met = sum.S.Met;
        crowd.Count = static_cast<int>(sum.S.Count);
        crowd.Sum = engine::Vec2(sum.S.Sx, sum.S.Sy);
        crowd.OtherHuman = (sum.S.ForeignTags & (1u << Human)) != 0;
        crowd.OtherComputer = (sum.S.ForeignTags & (1u << Computer)) != 0;
        return crowd;
    }
    // The cap cuts the results: the capped results, read back in query order.
    const std::size_t n = Collect(pos, range);
    crowd.Met = n;
    std::uint32_t count = 0;
    unsigned otherHuman = 0;
    unsigned otherComputer = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Hit h = HitAt(i);
        const auto alive = static_cast<std::uint32_t>(h.Alive);
        const std::uint32_t keep = 0u - alive;
        crowd.Sum.x += scan::OrMinusZero(h.X, keep);
        crowd.Sum.y += scan::OrMinusZero(h.Y, keep);
        count += alive;
        const unsigned foreign = alive & static_cast<unsigned>(h.Owner != owner);
        otherHuman |= foreign & static_cast<unsigned>(h.BodySide == Human);
        otherComputer |= foreign & static_cast<unsigned>(h.BodySide == Computer);
    }
    crowd.Count = static_cast<int>(count);
    crowd.OtherHuman = otherHuman != 0;
    crowd.OtherComputer = otherComputer != 0;
    return crowd;
}

float PhyHelp::NarrowToCap(engine::Vec2 pos, float range, int halvings) const {
    // Every hit of a narrower query is a hit of this one (a smaller reach, squared, is no
    // larger), so its result count is the number of these hits that pass the test with
    // the narrower range: the same operations as Test, on the same squared distances.
    struct Gather {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;

        void Keep(float x, float y, float r) {
            Index._narrowD2.push_back(Test(x, y, r, Pos, Range).D2);
            Index._narrowR.push_back(r);
        }
        bool Run(std::uint32_t begin, std::uint32_t n) {
            std::uint32_t* found = Index._found.data();
            const std::size_t hits =
                scan::ScanStretch(Index.Runs(), begin, begin + n, Pos, Range, found);
            for (std::size_t h = 0; h < hits; ++h) {
                const std::uint32_t j = found[h];
                Keep(Index._runX[j], Index._runY[j], Index._runR[j]);
            }
            return false;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                if (Test(b.X, b.Y, b.R, Pos, Range).Hit) {
                    Keep(b.X, b.Y, b.R);
                }
                i = b.Next;
            }
            return false;
        }
    };
    _narrowD2.clear();
    _narrowR.clear();
    Gather gather{*this, pos, range};
    Walk(pos, range, gather);
    const float* d2 = _narrowD2.data();
    const float* rs = _narrowR.data();
    const std::size_t n = _narrowD2.size();
    const auto capped = [&](float r) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float reach = r + rs[i];
            count += static_cast<std::size_t>((reach >= 0.0f) & (d2[i] <= reach * reach));
        }
        return count >= MaxResults;
    };
    float lo = 0.0f;
    float hi = range;
    for (int i = 0; i < halvings; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (capped(mid)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return lo;
}

// Kept out of line: NearestOther stays a small dispatcher.
[[gnu::noinline]] Unit* PhyHelp::NearestWalk(engine::Vec2 pos, float range, Side other) const {
    Unit* best = nullptr;
    float bestD2 = std::numeric_limits<float>::max();
    const QueryPlan q = Plan(pos, range);
    if (q.Empty) {
        return nullptr;
    }
    if (!q.Sparse) {
        // The nearest over all the query's results, looking only into cells that hold a
        // body of that side; of equal distances the first in query order.
        std::int32_t bestX = 0;
        std::int32_t bestY = 0;
        const auto scanCell = [&](const Cell& c, std::int32_t x, std::int32_t y) {
            // Only a body nearer than the best so far can change the answer.
            constexpr std::uint32_t none = ~std::uint32_t{0};
            const std::uint32_t j =
                scan::NearestInRun(Runs(), _runSide.data(), _runAlive.data(), c.Begin,
                                   c.Begin + c.Count, pos, range, other, bestD2, none);
            bool taken = j != none;
            if (taken) {
                best = _runBody[j];
            }
            NearestMoved(c, pos, range, other, bestD2, best, taken);
            if (taken) {
                bestX = x;
                bestY = y;
            }
        };
        const std::vector<std::uint64_t>& bits = _sideBits[other];
        const bool boxDense = InWindow(q.X0, q.Y0) && InWindow(q.X1, q.Y1);
        if (boxDense && !AnyBitInBox(bits, q.X0, q.X1, q.Y0, q.Y1)) {
            return nullptr;  // no body of that side anywhere in the box
        }
        const float r2 = q.R * q.R;
        for (std::int32_t y = q.Y0; y <= q.Y1; ++y) {
            const bool dense = boxDense || (InWindow(q.X0, y) && InWindow(q.X1, y));
            if (dense && !AnyBit(bits, y, q.X0, q.X1)) {
                continue;  // nothing of that side anywhere in the row
            }
            const Span s = RowSpan(y, pos, r2, q.X0, q.X1);
            if (s.A > s.B) {
                continue;
            }
            if (dense) {
                ForEachBit(bits, y, s.A, s.B,
                           [&](std::int32_t x) { scanCell(_dense[DenseIndex(x, y)], x, y); });
                continue;
            }
            for (std::int32_t x = s.A; x <= s.B; ++x) {
                const Cell* c = FindCell(x, y);
                if (c != nullptr && c->Bodies[other] > 0) {
                    scanCell(*c, x, y);
                }
            }
        }
        if (best == nullptr) {
            return nullptr;  // no living enemy overlaps at all
        }
        // Should the query reach its cap, that unit is still the answer if it is among
        // the first MaxResults: certainly so when the visited cells up to and including
        // its own hold no more live bodies.
        std::size_t live = 0;
        for (std::int32_t y = q.Y0; y <= bestY && live <= MaxResults; ++y) {
            const Span s = RowSpan(y, pos, r2, q.X0, q.X1);
            const std::int32_t last = y == bestY ? bestX : s.B;
            if (s.A > last) {
                continue;
            }
            if (boxDense || (InWindow(s.A, y) && InWindow(last, y))) {
                const Cell* row = &_dense[DenseIndex(s.A, y)];
                for (std::int32_t k = 0; k <= last - s.A; ++k) {
                    live += row[k].Bodies[0] + row[k].Bodies[1] + row[k].Bodies[2];
                }
                continue;
            }
            for (std::int32_t x = s.A; x <= last; ++x) {
                if (const Cell* c = FindCell(x, y)) {
                    live += c->Bodies[0] + c->Bodies[1] + c->Bodies[2];
                }
            }
        }
        if (live <= MaxResults) {
            return best;
        }
    }
    return NearestCapped(pos, range, other);
}

Unit* PhyHelp::NearestCapped(engine::Vec2 pos, float range, Side other) const {
    // The walk over the first MaxResults results in query order, counting every hit
    // (dead units and friends too) but looking closer only at living units of that side.
    struct Nearest {
        const PhyHelp& Index;
        engine::Vec2 Pos;
        float Range;
        Side Other;
        std::size_t Count = 0;
        float BestD2 = std::numeric_limits<float>::max();
        Unit* Best = nullptr;

        void Take(std::uint32_t j) {
            const float d2 = Test(Index._runX[j], Index._runY[j], Index._runR[j], Pos, Range).D2;
            if (d2 < BestD2) {
                BestD2 = d2;
                Best = Index._runBody[j];
            }
        }
        bool Run(std::uint32_t begin, std::uint32_t n) {
            // The stretch's hits in order (the results buffer has room for any stretch).
            std::uint32_t* found = Index._found.data();
            const std::size_t hits =
                scan::ScanStretch(Index.Runs(), begin, begin + n, Pos, Range, found);
            const std::uint8_t* tags = Index._runTag.data();
            const auto otherBit = static_cast<std::uint8_t>(1u << Other);
            for (std::size_t h = 0; h < hits; ++h) {
                const std::uint32_t j = found[h];
                if ((tags[j] & otherBit) != 0) {
                    Take(j);
                }
                if (++Count == MaxResults) {
                    return true;
                }
            }
            return false;
        }
        bool Moved(const Cell& c) {
            for (std::int32_t i = c.MovedHead; i >= 0;) {
                const MovedBody& b = Index._movedBody[static_cast<std::size_t>(i)];
                const Probe p = Test(b.X, b.Y, b.R, Pos, Range);
                if (p.Hit) {
                    const Entry& e = Index._moved[static_cast<std::size_t>(i)];
                    if (e.Alive && e.BodySide == Other && p.D2 < BestD2) {
                        BestD2 = p.D2;
                        Best = e.Body;
                    }
                    if (++Count == MaxResults) {
                        return true;
                    }
                }
                i = b.Next;
            }
            return false;
        }
    };
    Nearest walk{*this, pos, range, other};
    Walk(pos, range, walk);
    return walk.Best;
}

}  // namespace sim
