#include "RankIndex.h"

#include <cstring>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

namespace scores_server {

namespace {

struct RankKey {
    double Best;
    std::uint64_t Reached;
};

struct RankOrder {
    bool operator()(const RankKey& a, const RankKey& b) const {
        if (a.Best != b.Best) {
            return a.Best > b.Best;
        }
        return a.Reached < b.Reached;
    }
};

}  // namespace

// A red-black tree whose nodes also count their subtrees (libstdc++'s policy-based
// tree with order statistics). The mapped value points at the player's entry in the
// map, whose nodes never move.
struct RankIndex::Tree {
    using Type =
        __gnu_pbds::tree<RankKey, const PlayerMap::value_type*, RankOrder, __gnu_pbds::rb_tree_tag,
                         __gnu_pbds::tree_order_statistics_node_update>;
    Type Ranks;
};

std::size_t RankIndex::UserHashHasher::operator()(const UserHash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);  // a cryptographic hash: any 8 bytes are uniform
    return v;
}

RankIndex::RankIndex() : _tree(std::make_unique<Tree>()) {}
RankIndex::~RankIndex() = default;

const RankIndex::Player* RankIndex::Find(const UserHash& user) const {
    auto it = _players.find(user);
    return it == _players.end() ? nullptr : &it->second;
}

void RankIndex::Put(const UserHash& user, double best, std::uint64_t reached, std::string name) {
    auto [it, inserted] = _players.try_emplace(user);
    Player& p = it->second;
    if (!inserted) {
        _tree->Ranks.erase(RankKey{p.Best, p.Reached});
    }
    p.Best = best;
    p.Reached = reached;
    p.Name = std::move(name);
    _tree->Ranks.insert({RankKey{best, reached}, &*it});
}

std::size_t RankIndex::Size() const {
    return _players.size();
}

std::int64_t RankIndex::PlaceOf(const UserHash& user) const {
    const Player* p = Find(user);
    if (p == nullptr) {
        return -1;
    }
    return static_cast<std::int64_t>(_tree->Ranks.order_of_key(RankKey{p->Best, p->Reached}));
}

void RankIndex::ForRange(
    std::int64_t first, int count,
    const std::function<void(std::int64_t, const UserHash&, const Player&)>& visit) const {
    if (first < 0 || count <= 0 || static_cast<std::uint64_t>(first) >= _tree->Ranks.size()) {
        return;
    }
    auto it = _tree->Ranks.find_by_order(static_cast<std::size_t>(first));
    for (int i = 0; i < count && it != _tree->Ranks.end(); ++i, ++it) {
        visit(first + i, it->second->first, it->second->second);
    }
}

}  // namespace scores_server
