/*
 * Keeps players in rank order so that a player's place, and the players at a range of places, are
 * found without walking the whole list. The entries lie in sorted blocks of limited size; _last
 * holds the final entry of each block for finding a key, and _tree is a Fenwick tree over the
 * block sizes for counting places. Put changes the order by erasing the old entry and inserting a
 * new one. Whenever blocks are added, removed or merged, both helper arrays are rebuilt; otherwise
 * they are adjusted in place. No block may stay empty, since the code reads its last entry.
 */
#include "RankIndex.h"

#include <algorithm>
#include <cstring>

namespace scores_server {

std::size_t RankIndex::UserHashHasher::operator()(const UserHash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);  // a cryptographic hash: any 8 bytes are uniform
    return v;
}

// _minBlock is computed from _maxBlock, so _maxBlock must be declared first in the class. A limit
// of 512 gives a minimum of 128.
RankIndex::RankIndex(std::size_t maxBlock)
    : _maxBlock(std::max<std::size_t>(2, maxBlock)),
      _minBlock(std::max<std::size_t>(1, _maxBlock / 4)) {}

// Higher best first, and on a tie the lower reached value. Erase and PlaceOf find an entry by this
// pair alone, so two players must not share both values.
bool RankIndex::Before(double bestA, std::uint64_t reachedA, double bestB, std::uint64_t reachedB) {
    if (bestA != bestB) {
        return bestA > bestB;
    }
    return reachedA < reachedB;
}

const RankIndex::Player* RankIndex::Find(const UserHash& user) const {
    auto it = _players.find(user);
    return it == _players.end() ? nullptr : &it->second;
}

void RankIndex::Reserve(std::size_t players) {
    _players.reserve(players);
}

std::size_t RankIndex::Size() const {
    return _players.size();
}

void RankIndex::Put(const UserHash& user, double best, std::uint64_t reached, std::string name) {
    auto [it, inserted] = _players.try_emplace(user);
    Player& p = it->second;
    if (!inserted) {
        if (p.Best == best && p.Reached == reached) {
            p.Name = std::move(name);  // same place: only the name changes
            return;
        }
        // Must run while p still holds the old values, as they are the key to the old entry.
        Erase(p.Best, p.Reached);
    }
    p.Best = best;
    p.Reached = reached;
    p.Name = std::move(name);
    // The entry points at the element inside _players, so that element must keep its address while
    // the map grows.
    Insert(Entry{best, reached, &*it});
}

// Needs at least one block, or the size minus one would wrap. If the blocks end at bests of 90, 50
// and 10, a best of 60 belongs to block 1, and a best of 5 lies past the end and goes to block 2.
// The 0 given to lower_bound is a dummy; the key comes from the capture.
std::size_t RankIndex::BlockFor(double best, std::uint64_t reached) const {
    // The first block whose last entry is not before the key; past the end, the last.
    const auto it = std::lower_bound(_last.begin(), _last.end(), 0, [&](const Entry& e, int) {
        return Before(e.Best, e.Reached, best, reached);
    });
    const auto b = static_cast<std::size_t>(it - _last.begin());
    return std::min(b, _blocks.size() - 1);
}

void RankIndex::Insert(const Entry& e) {
    if (_blocks.empty()) {
        _blocks.push_back({e});
        Rebuild();
        return;
    }
    const std::size_t b = BlockFor(e.Best, e.Reached);
    std::vector<Entry>& block = _blocks[b];
    const auto at =
        std::lower_bound(block.begin(), block.end(), e, [](const Entry& x, const Entry& y) {
            return Before(x.Best, x.Reached, y.Best, y.Reached);
        });
    block.insert(at, e);
    if (block.size() > _maxBlock) {
        // Splits in half: with a limit of 512, the 513th entry leaves 256 here and moves 257 to a
        // new block behind. Inserting into _blocks may invalidate the reference to this block, so
        // it is not used after that.
        std::vector<Entry> upper(block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2),
                                 block.end());
        block.resize(block.size() / 2);
        _blocks.insert(_blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        Rebuild();
        return;
    }
    // The new entry may have become the last one of the block.
    _last[b] = block.back();
    SizeChanged(b, 1);
}

void RankIndex::Erase(double best, std::uint64_t reached) {
    const std::size_t b = BlockFor(best, reached);
    std::vector<Entry>& block = _blocks[b];
    const auto at = std::lower_bound(block.begin(), block.end(), 0, [&](const Entry& x, int) {
        return Before(x.Best, x.Reached, best, reached);
    });
    if (at == block.end() || at->Best != best || at->Reached != reached) {
        return;  // not there (cannot happen: every known player has its entry)
    }
    block.erase(at);
    // An empty block has no last entry for Rebuild to read, so it has to go first.
    if (block.empty()) {
        _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(b));
        Rebuild();
        return;
    }
    if (block.size() < _minBlock && _blocks.size() > 1) {
        // Into the smaller neighbour, if the two fit in one block.
        const bool hasPrev = b > 0;
        const bool hasNext = b + 1 < _blocks.size();
        std::size_t into = b;
        if (hasPrev && (!hasNext || _blocks[b - 1].size() <= _blocks[b + 1].size())) {
            into = b - 1;
        } else if (hasNext) {
            into = b + 1;
        }
        // The two blocks are adjacent, and the later one is appended to the earlier so that the
        // order holds. With a limit of 512, blocks of 127 and 300 merge into 427, while 127 and
        // 400 stay apart and the small block is kept.
        const std::size_t low = std::min(b, into);
        if (into != b && _blocks[low].size() + _blocks[low + 1].size() <= _maxBlock) {
            std::vector<Entry>& first = _blocks[low];
            const std::vector<Entry>& second = _blocks[low + 1];
            first.insert(first.end(), second.begin(), second.end());
            _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(low) + 1);
            Rebuild();
            return;
        }
    }
    _last[b] = block.back();
    SizeChanged(b, -1);
}

// Builds the tree in one pass by adding each node to its parent, which is the index plus its
// lowest set bit (6 goes to 8). Block sizes 3, 5, 2, 4 give nodes 3, 8, 2, 14. Index 0 is unused.
void RankIndex::Rebuild() {
    const std::size_t n = _blocks.size();
    _last.resize(n);
    _tree.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        _last[i] = _blocks[i].back();
        _tree[i + 1] = static_cast<std::int64_t>(_blocks[i].size());
    }
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n) {
            _tree[parent] += _tree[i];
        }
    }
}

// Updates each node whose range covers the block: for block 2 these are nodes 3, 4, 8 and so on.
void RankIndex::SizeChanged(std::size_t block, std::int64_t delta) {
    for (std::size_t i = block + 1; i < _tree.size(); i += i & (~i + 1)) {
        _tree[i] += delta;
    }
}

// Adds up the sizes of the blocks before this one. With sizes 3, 5, 2, 4, block 3 gives node 3
// plus node 2, so 2 + 8 = 10.
std::int64_t RankIndex::CountBefore(std::size_t block) const {
    std::int64_t sum = 0;
    for (std::size_t i = block; i > 0; i -= i & (~i + 1)) {
        sum += _tree[i];
    }
    return sum;
}

// The place must be below the number of entries, which ForRange checks first. With sizes 3, 5, 2,
// 4 and place 9, node 4 (14) is too large, node 2 (8) is taken and node 3 would make 10, so the
// result is block 2 with blockFirst 8.
std::size_t RankIndex::BlockAt(std::int64_t place, std::int64_t& blockFirst) const {
    // Descends the Fenwick tree: the largest prefix of blocks holding at most `place`
    // entries ends just before the block that holds it.
    const std::size_t n = _tree.size() - 1;
    std::size_t step = 1;
    while (step * 2 <= n) {
        step *= 2;
    }
    std::size_t pos = 0;
    std::int64_t before = 0;
    for (; step > 0; step /= 2) {
        if (pos + step <= n && before + _tree[pos + step] <= place) {
            pos += step;
            before += _tree[pos];
        }
    }
    blockFirst = before;
    return pos;  // blocks 0 ... pos-1 hold `before` entries
}

// Places count from 0, and -1 means an unknown player.
std::int64_t RankIndex::PlaceOf(const UserHash& user) const {
    const Player* p = Find(user);
    if (p == nullptr) {
        return -1;
    }
    const std::size_t b = BlockFor(p->Best, p->Reached);
    const std::vector<Entry>& block = _blocks[b];
    const auto at = std::lower_bound(block.begin(), block.end(), 0, [&](const Entry& x, int) {
        return Before(x.Best, x.Reached, p->Best, p->Reached);
    });
    return CountBefore(b) + static_cast<std::int64_t>(at - block.begin());
}

void RankIndex::ForRange(
    std::int64_t first, int count,
    const std::function<void(std::int64_t, const UserHash&, const Player&)>& visit) const {
    // A start outside the list visits nobody; a range running past the end is cut short by the
    // loops below.
    if (first < 0 || count <= 0 || static_cast<std::uint64_t>(first) >= _players.size()) {
        return;
    }
    std::int64_t blockFirst = 0;
    const std::size_t firstBlock = BlockAt(first, blockFirst);
    const auto firstIndex = static_cast<std::size_t>(first - blockFirst);
    // The players of a page live in unrelated map nodes: ask for all of them before
    // reading the first, so that their cache misses overlap.
    std::size_t b = firstBlock;
    std::size_t i = firstIndex;
    for (int k = 0; k < count && b < _blocks.size(); ++k) {
        __builtin_prefetch(_blocks[b][i].Who);
        if (++i == _blocks[b].size()) {
            ++b;
            i = 0;
        }
    }
    b = firstBlock;
    i = firstIndex;
    for (int k = 0; k < count && b < _blocks.size(); ++k) {
        const Entry& e = _blocks[b][i];
        // The callback must not change the index, because e and the position b, i refer to the
        // blocks as they are now.
        visit(first + k, e.Who->first, e.Who->second);
        if (++i == _blocks[b].size()) {
            ++b;
            i = 0;
        }
    }
}

}  // namespace scores_server
