#pragma once

// The leaderboard's order in memory: players sorted by best score (higher first) and,
// for equal bests, by who reached that score first. A player's place and the player at
// a given place both cost O(log n), so neither costs a scan of the players above.
//
// The order is a list of sorted blocks of at most kMaxBlock entries, with a Fenwick
// tree over the block sizes: a place is the entries in the blocks before (a prefix sum)
// plus the position inside the block. A block is one contiguous array, so a lookup
// touches a few cache lines where a node-per-player tree chases ~20 pointers at a
// million players, and a page of ten rows is read from consecutive entries.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ScoreStorage.h"

namespace scores_server {

class RankIndex {
public:
    struct Player {
        double Best = 0.0;
        std::uint64_t Reached = 0;  // unique; lower reached its best earlier
        std::string Name;
    };

    // `maxBlock`: entries per block (small ones let the tests reach splits and merges).
    explicit RankIndex(std::size_t maxBlock = kDefaultMaxBlock);
    RankIndex(const RankIndex&) = delete;
    RankIndex& operator=(const RankIndex&) = delete;

    const Player* Find(const UserHash& user) const;
    // Inserts the player or replaces what is known of it. `reached` must not be used
    // by any other player.
    void Put(const UserHash& user, double best, std::uint64_t reached, std::string name);
    // Room for this many players without rehashing (before a load).
    void Reserve(std::size_t players);

    std::size_t Size() const;
    // Place of a known player, counted from 0; -1 if unknown.
    std::int64_t PlaceOf(const UserHash& user) const;
    // Calls visit for places first ... first+count-1, as far as they exist.
    void ForRange(std::int64_t first, int count,
                  const std::function<void(std::int64_t place, const UserHash& user,
                                           const Player& player)>& visit) const;

    // A block that grows past its maximum is split in halves; one that shrinks below a
    // quarter of it is merged into a neighbour when both fit in one block.
    static constexpr std::size_t kDefaultMaxBlock = 512;

private:
    struct UserHashHasher {
        std::size_t operator()(const UserHash& h) const noexcept;
    };
    using PlayerMap = std::unordered_map<UserHash, Player, UserHashHasher>;
    struct Entry {
        double Best;
        std::uint64_t Reached;
        const PlayerMap::value_type* Who;  // map nodes never move
    };
    static bool Before(double bestA, std::uint64_t reachedA, double bestB, std::uint64_t reachedB);

    // The block that holds (or would hold) this key.
    std::size_t BlockFor(double best, std::uint64_t reached) const;
    void Insert(const Entry& e);
    void Erase(double best, std::uint64_t reached);
    // Entries in blocks 0 ... block-1.
    std::int64_t CountBefore(std::size_t block) const;
    // The block holding place `place` (< Size()) and the place of its first entry.
    std::size_t BlockAt(std::int64_t place, std::int64_t& blockFirst) const;
    void SizeChanged(std::size_t block, std::int64_t delta);
    // After blocks were split, merged or removed: the last keys and the Fenwick tree
    // from the blocks.
    void Rebuild();

    std::size_t _maxBlock;
    std::size_t _minBlock;
    PlayerMap _players;
    std::vector<std::vector<Entry>> _blocks;
    std::vector<Entry> _last;         // each block's last entry (binary searched)
    std::vector<std::int64_t> _tree;  // Fenwick tree of block sizes, 1-based
};

}  // namespace scores_server
