#pragma once

// The leaderboard's order in memory: players sorted by best score (higher first) and,
// for equal bests, by who reached that score first. An order-statistic tree answers a
// player's place and the player at a given place in O(log n), so neither costs a scan
// of the players above or below.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ScoreStorage.h"

namespace scores_server {

class RankIndex {
public:
    struct Player {
        double Best = 0.0;
        std::uint64_t Reached = 0;  // unique; lower reached its best earlier
        std::string Name;
    };

    RankIndex();
    ~RankIndex();
    RankIndex(const RankIndex&) = delete;
    RankIndex& operator=(const RankIndex&) = delete;

    const Player* Find(const UserHash& user) const;
    // Inserts the player or replaces what is known of it. `reached` must not be used
    // by any other player.
    void Put(const UserHash& user, double best, std::uint64_t reached, std::string name);

    std::size_t Size() const;
    // Place of a known player, counted from 0; -1 if unknown.
    std::int64_t PlaceOf(const UserHash& user) const;
    // Calls visit for places first ... first+count-1, as far as they exist.
    void ForRange(std::int64_t first, int count,
                  const std::function<void(std::int64_t place, const UserHash& user,
                                           const Player& player)>& visit) const;

private:
    struct UserHashHasher {
        std::size_t operator()(const UserHash& h) const noexcept;
    };
    using PlayerMap = std::unordered_map<UserHash, Player, UserHashHasher>;
    struct Tree;

    PlayerMap _players;
    std::unique_ptr<Tree> _tree;
};

}  // namespace scores_server
