#include "simulation/UnitPosition.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "engine/core/Jobs.h"

namespace sim {

namespace {

// The candidate table, written once by the build task before the ready flag is
// published (release) and read only after the flag has been seen (acquire).
std::vector<Vec2> _posiblePoints;
// For each candidate, its point's index in the fast search's byte map (x-major), built
// with the table.
std::vector<std::uint32_t> _posibleCells;
std::atomic<bool> _init{false};
std::mutex _startMutex;
bool _started = false;
engine::JobHandle _build;

struct CacheEntry {
    std::vector<float> Key;
    std::shared_ptr<const std::vector<Vec2>> Layout;
};

// One cache per thread (the game uses only its main thread; tools may run a world on
// each of several). Entries with the same hash are kept in insertion order and the
// first equal one wins, so lookups do not depend on the map's internals.
std::unordered_map<std::int32_t, std::vector<CacheEntry>>& PositionsChache() {
    static thread_local std::unordered_map<std::int32_t, std::vector<CacheEntry>> _positionsChache;
    return _positionsChache;
}

constexpr Vec2 Unplaced(-10000.0f, -10000.0f);

// The fast search's byte map holds one byte per table point, x-major: (i * 0.125,
// j * 0.125) at (i + 256) * 513 + (j + 256).
int MapCoord(float v) {
    return static_cast<int>(v * 8.0f) + 256;
}
int MapIndex(Vec2 p) {
    return MapCoord(p.x) * UnitPosition::TableSide + MapCoord(p.y);
}

// The one collision rule of the layout, shared by both searches so that they round
// alike: the circles overlap when the squared distance is below the squared sum of
// the radii (touching circles do not collide).
inline bool Collides(Vec2 placed, float placedRadius, Vec2 at, float radius) {
    const Vec2 d = placed - at;
    const float s = placedRadius + radius;
    return d.x * d.x + d.y * d.y < s * s;
}

void Center(std::vector<Vec2>& poses) {
    Vec2 sum(0.0f, 0.0f);
    for (const Vec2& p : poses) {
        sum += p;
    }
    const Vec2 c = sum / static_cast<float>(poses.size());
    for (Vec2& p : poses) {
        p -= c;
    }
}

// Radii for which the fast search is exact: finite, not negative, and small enough
// that an unplaced entry far away at (-10000, -10000) can never reach a candidate.
bool FastSearchApplies(std::span<const float> radiuses) {
    for (const float r : radiuses) {
        if (!(r >= 0.0f && r <= 1000.0f)) {
            return false;
        }
    }
    return true;
}

// The fast search's map of candidates that collide for the smallest radius, one byte per
// table point, kept between searches (one per thread): a point is marked when its byte
// holds the running search's stamp, so a search starts with a new stamp instead of
// clearing the whole map. The map is cleared when the stamps wrap.
struct BlockedMap {
    std::vector<std::uint8_t> Bytes;
    std::uint8_t Stamp = 0;
};

BlockedMap& FreshBlockedMap(std::size_t size) {
    static thread_local BlockedMap map;
    if (map.Bytes.size() != size) {
        map.Bytes.assign(size, 0);
        map.Stamp = 0;
    }
    if (++map.Stamp == 0) {
        std::fill(map.Bytes.begin(), map.Bytes.end(), std::uint8_t{0});
        map.Stamp = 1;
    }
    return map;
}

// Placed circles on a uniform grid over the candidate area.
class PlacedGrid {
public:
    PlacedGrid(float maxRadius, std::size_t count) {
        _cell = std::max(2.0f * maxRadius, 0.5f);
        _inv = 1.0f / _cell;
        _side = static_cast<int>(std::ceil(2.0f * Extent * _inv)) + 1;
        _heads.assign(static_cast<std::size_t>(_side) * static_cast<std::size_t>(_side), -1);
        _next.assign(count, -1);
        _reach = 2.0f * maxRadius * 1.0001f + 1e-4f;
    }

    void Insert(int index, Vec2 p) {
        const std::size_t c = CellOf(p.x, p.y);
        _next[static_cast<std::size_t>(index)] = _heads[c];
        _heads[c] = index;
    }

    // Whether a circle of `radius` at `at` collides with a placed one. The point's own
    // cell goes first: the circle it collides with usually lies there.
    bool Hits(Vec2 at, float radius, std::span<const float> radiuses,
              const std::vector<Vec2>& poses) const {
        const int cx = Coord(at.x);
        const int cy = Coord(at.y);
        if (CellHits(cx, cy, at, radius, radiuses, poses)) {
            return true;
        }
        const int x0 = Coord(at.x - _reach);
        const int x1 = Coord(at.x + _reach);
        const int y0 = Coord(at.y - _reach);
        const int y1 = Coord(at.y + _reach);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if ((x != cx || y != cy) && CellHits(x, y, at, radius, radiuses, poses)) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr float Extent = 34.0f;  // candidates lie within [-32, 32]

    int Coord(float v) const {
        const float c = std::floor((v + Extent) * _inv);
        return std::clamp(static_cast<int>(std::clamp(c, -1.0f, static_cast<float>(_side))), 0,
                          _side - 1);
    }
    bool CellHits(int x, int y, Vec2 at, float radius, std::span<const float> radiuses,
                  const std::vector<Vec2>& poses) const {
        for (int j = _heads[static_cast<std::size_t>(y * _side + x)]; j >= 0;
             j = _next[static_cast<std::size_t>(j)]) {
            const auto sj = static_cast<std::size_t>(j);
            if (Collides(poses[sj], radiuses[sj], at, radius)) {
                return true;
            }
        }
        return false;
    }
    std::size_t CellOf(float x, float y) const {
        return static_cast<std::size_t>(Coord(y) * _side + Coord(x));
    }

    float _cell;
    float _inv;
    int _side;
    float _reach;
    std::vector<int> _heads;
    std::vector<int> _next;
};

}  // namespace

// ---- FloatArrComparer ---------------------------------------------------------------

bool FloatArrComparer::Equals(std::span<const float> x, std::span<const float> y) const {
    if (x.size() != y.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(std::abs(x[i] - y[i]) <= 0.1f)) {
            return false;
        }
    }
    return true;
}

std::uint8_t FloatArrComparer::HashByte(float r) {
    const float v = r / 10.0f * 255.0f;
    if (!(v > 0.0f)) {
        return 0;  // negative values (and not-a-number) give 0
    }
    double d = std::trunc(static_cast<double>(v));
    if (d >= 4294967296.0) {
        d = std::fmod(d, 4294967296.0);
    }
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(d) & 0xFFu);
}

std::int32_t FloatArrComparer::GetHashCode(std::span<const float> list) const {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const float r : list) {
        const Bytef b = HashByte(r);
        crc = crc32(crc, &b, 1);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(crc));
}

// ---- UnitPosition -------------------------------------------------------------------

std::vector<Vec2> UnitPosition::BuildCandidates() {
    struct Point {
        float Length;
        Vec2 P;
    };
    std::vector<Point> points;
    points.reserve(TableSize);
    for (int i = -256; i <= 256; ++i) {
        for (int j = 0; j <= 512; ++j) {
            const Vec2 p(static_cast<float>(i) * 0.125f, static_cast<float>(j - 256) * 0.125f);
            points.push_back({std::sqrt(p.x * p.x + p.y * p.y), p});
        }
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.Length < b.Length; });
    std::vector<Vec2> table;
    table.reserve(points.size());
    for (const Point& p : points) {
        table.push_back(p.P);
    }
    return table;
}

void UnitPosition::ParallelInit() {
    std::lock_guard lock(_startMutex);
    if (_started) {
        return;
    }
    _started = true;
    _build = engine::RunTask([] {
        _posiblePoints = BuildCandidates();
        _posibleCells.clear();
        _posibleCells.reserve(_posiblePoints.size());
        for (const Vec2& p : _posiblePoints) {
            _posibleCells.push_back(static_cast<std::uint32_t>(MapIndex(p)));
        }
        _init.store(true, std::memory_order_release);
    });
}

bool UnitPosition::IsReady() {
    return _init.load(std::memory_order_acquire);
}

void UnitPosition::WaitReady() {
    ParallelInit();
    engine::JobHandle build;
    {
        std::lock_guard lock(_startMutex);
        build = _build;
    }
    build.Complete();
}

std::span<const Vec2> UnitPosition::Candidates() {
    if (!IsReady()) {
        return {};
    }
    return _posiblePoints;
}

std::size_t UnitPosition::CacheSize() {
    std::size_t n = 0;
    for (const auto& [hash, entries] : PositionsChache()) {
        n += entries.size();
    }
    return n;
}

void UnitPosition::ResetForTesting() {
    engine::JobHandle build;
    {
        std::lock_guard lock(_startMutex);
        build = _build;
    }
    build.Complete();
    std::lock_guard lock(_startMutex);
    _init.store(false);
    _posiblePoints.clear();
    _posibleCells.clear();
    _started = false;
    _build = engine::JobHandle();
    PositionsChache().clear();
}

bool UnitPosition::CheckCollision(int index, std::span<const float> radiuses,
                                  std::span<const Vec2> poses) {
    const auto i = static_cast<std::size_t>(index);
    for (std::size_t j = 0; j < poses.size(); ++j) {
        if (j != i && Collides(poses[j], radiuses[j], poses[i], radiuses[i])) {
            return true;
        }
    }
    return false;
}

std::vector<Vec2> UnitPosition::ComputeLayoutReference(std::span<const float> radiuses) {
    const std::size_t n = radiuses.size();
    std::vector<Vec2> poses(n, Unplaced);
    if (n == 0) {
        return poses;
    }
    const std::span<const Vec2> table = Candidates();
    if (table.empty()) {
        throw std::logic_error("UnitPosition: the candidate table is not ready");
    }
    poses[0] = Vec2(0.0f, 0.0f);
    for (std::size_t idx = 1; idx < n; ++idx) {
        for (const Vec2& c : table) {
            poses[idx] = c;
            if (!CheckCollision(static_cast<int>(idx), radiuses, poses)) {
                break;
            }
        }
    }
    Center(poses);
    return poses;
}

std::vector<Vec2> UnitPosition::ComputeLayout(std::span<const float> radiuses) {
    const std::size_t n = radiuses.size();
    if (n == 0) {
        return {};
    }
    if (!FastSearchApplies(radiuses)) {
        return ComputeLayoutReference(radiuses);
    }
    const std::span<const Vec2> table = Candidates();
    if (table.empty()) {
        throw std::logic_error("UnitPosition: the candidate table is not ready");
    }
    const std::uint32_t* cells = _posibleCells.data();
    std::vector<Vec2> poses(n, Unplaced);
    poses[0] = Vec2(0.0f, 0.0f);
    const float maxRadius = *std::max_element(radiuses.begin(), radiuses.end());
    PlacedGrid grid(maxRadius, n);

    // A candidate that collides for the smallest radius of the list collides for every
    // radius of it (all radii are 0 or more, and the squared sum grows with the radius),
    // so a byte per table point marks those and the scan passes them at once; only for
    // larger radii is the grid asked about the rest. (One map per radius costs more to
    // mark than the grid saves.)
    const float minRadius = *std::min_element(radiuses.begin(), radiuses.end());
    BlockedMap& blockedMap = FreshBlockedMap(TableSize);
    std::vector<std::uint8_t>& blocked = blockedMap.Bytes;
    const std::uint8_t stamp = blockedMap.Stamp;
    // Marking uses exact integer arithmetic: entries and candidates are grid points,
    // so the squared distance is (di^2 + dj^2) / 64 exactly, and Collides holds for
    // di^2 + dj^2 < 64 * s^2, with s^2 the float square of the summed radii.
    const auto mark = [&](std::vector<std::uint8_t>& map, int gx, int gy, float s) {
        const double limit = 64.0 * static_cast<double>(s * s);
        const int k = static_cast<int>(std::ceil(std::sqrt(limit))) + 1;
        for (int x = std::max(gx - k, 0); x <= std::min(gx + k, TableSide - 1); ++x) {
            const double rest = limit - static_cast<double>((x - gx) * (x - gx));
            if (rest <= 0.0) {
                continue;
            }
            // The largest j with j * j < rest.
            int j = static_cast<int>(std::sqrt(rest));
            while (static_cast<double>(j) * j >= rest) {
                --j;
            }
            while (static_cast<double>(j + 1) * (j + 1) < rest) {
                ++j;
            }
            const int y0 = std::max(gy - j, 0);
            const int y1 = std::min(gy + j, TableSide - 1);
            if (y0 <= y1) {
                std::fill_n(map.begin() + x * TableSide + y0, y1 - y0 + 1, stamp);
            }
        }
    };
    const auto place = [&](std::size_t idx) {
        const Vec2 p = poses[idx];
        grid.Insert(static_cast<int>(idx), p);
        // The same sum Collides forms: the placed radius plus the tested one.
        mark(blocked, MapCoord(p.x), MapCoord(p.y), radiuses[idx] + minRadius);
    };
    place(0);

    // Placed circles only ever accumulate, so a candidate that collides for a radius
    // keeps colliding for it: per radius, every candidate before its cursor is taken.
    std::vector<std::pair<float, std::size_t>> cursors;
    for (std::size_t idx = 1; idx < n; ++idx) {
        const float r = radiuses[idx];
        auto it = std::find_if(cursors.begin(), cursors.end(),
                               [r](const auto& c) { return c.first == r; });
        if (it == cursors.end()) {
            cursors.emplace_back(r, 0);
            it = cursors.end() - 1;
        }
        std::size_t& c = it->second;
        const bool exact = r == minRadius;
        for (; c < table.size(); ++c) {
            if (blocked[cells[c]] != stamp && (exact || !grid.Hits(table[c], r, radiuses, poses))) {
                break;
            }
        }
        poses[idx] = c < table.size() ? table[c] : table.back();
        place(idx);
    }
    Center(poses);
    return poses;
}

std::shared_ptr<const std::vector<Vec2>> UnitPosition::GetPositions(
    std::span<const float> radiuses) {
    static const FloatArrComparer comparer;
    if (radiuses.empty()) {
        return std::make_shared<const std::vector<Vec2>>();
    }
    auto& cache = PositionsChache();
    const std::int32_t hash = comparer.GetHashCode(radiuses);
    const auto bucket = cache.find(hash);
    if (bucket != cache.end()) {
        for (const CacheEntry& e : bucket->second) {
            if (comparer.Equals(e.Key, radiuses)) {
                return e.Layout;
            }
        }
    }
    if (!IsReady()) {
        return std::make_shared<const std::vector<Vec2>>(radiuses.size(), Vec2(0.0f, 0.0f));
    }
    auto layout = std::make_shared<const std::vector<Vec2>>(ComputeLayout(radiuses));
    cache[hash].push_back({std::vector<float>(radiuses.begin(), radiuses.end()), layout});
    return layout;
}

}  // namespace sim
