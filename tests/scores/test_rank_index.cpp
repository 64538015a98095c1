/*
 * Checks the rank index against a plain list that is sorted anew for each comparison. The same
 * updates go into both, with a running counter as the moment a score was reached, and then places,
 * names and ranges must agree. Places count from 0, higher scores come first, and among equal
 * scores the earlier one leads. The counter must grow with each stored score, or ties would have
 * no defined order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "RankIndex.h"

using scores_server::RankIndex;
using scores_server::UserHash;

namespace {

UserHash Hash(int i) {
    UserHash h{};
    for (int k = 0; k < 4; ++k) {
        // The first four bytes hold i, lowest byte first, so different numbers never collide: 258
        // gives 2, 1, 0, 0. The last four hold a scrambled copy from the end backwards.
        h[k] = static_cast<std::uint8_t>(i >> (8 * k));
        h[31 - k] = static_cast<std::uint8_t>((i * 2654435761u) >> (8 * k));
    }
    return h;
}

struct ModelPlayer {
    int Id;
    double Best;
    std::uint64_t Reached;
};

// The order the index must keep, by sorting everything.
std::vector<ModelPlayer> Sorted(std::vector<ModelPlayer> players) {
    std::sort(players.begin(), players.end(), [](const ModelPlayer& a, const ModelPlayer& b) {
        return a.Best != b.Best ? a.Best > b.Best : a.Reached < b.Reached;
    });
    return players;
}

// Small blocks split and merge all the time; the default size holds everything in one.
class RankIndexBlocks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RankIndexBlocks, AgreesWithSortingUnderRandomUpdates) {
    RankIndex index(GetParam());
    std::vector<ModelPlayer> model;
    // A fixed seed, so a failure comes back on the next run.
    std::mt19937 rng(7);
    std::uint64_t reached = 1;
    for (int step = 0; step < 3000; ++step) {
        const int id = static_cast<int>(rng() % 400);
        const double best = static_cast<double>(rng() % 50);  // many ties
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const ModelPlayer& p) { return p.Id == id; });
        if (it == model.end()) {
            model.push_back({id, best, reached});
            index.Put(Hash(id), best, reached++, "n" + std::to_string(id));
        } else if (best > it->Best) {
            // Equal or lower scores leave both sides alone, so a player keeps the earlier moment
            // for a tie.
            it->Best = best;
            it->Reached = reached;
            index.Put(Hash(id), best, reached++, "n" + std::to_string(id));
        }
        if (step % 100 == 0) {
            const auto sorted = Sorted(model);
            ASSERT_EQ(index.Size(), sorted.size());
            for (std::size_t place = 0; place < sorted.size(); ++place) {
                ASSERT_EQ(index.PlaceOf(Hash(sorted[place].Id)), static_cast<std::int64_t>(place));
            }
            // Can reach the size plus 4, so empty and cut-off ranges come up too.
            const std::int64_t first = static_cast<std::int64_t>(rng() % (sorted.size() + 5));
            std::vector<int> seen;
            index.ForRange(
                first, 10,
                [&](std::int64_t place, const UserHash& user, const RankIndex::Player& p) {
                    EXPECT_EQ(user, Hash(sorted[place].Id));
                    EXPECT_EQ(p.Best, sorted[place].Best);
                    EXPECT_EQ(p.Name, "n" + std::to_string(sorted[place].Id));
                    seen.push_back(static_cast<int>(place));
                });
            // With 12 players and first = 5 this is min(10, 7) = 7. With first = 14 the difference
            // is -2 and max makes it 0.
            const std::int64_t expected =
                std::max<std::int64_t>(0, std::min<std::int64_t>(10, sorted.size() - first));
            ASSERT_EQ(static_cast<std::int64_t>(seen.size()), expected);
            for (std::size_t k = 0; k < seen.size(); ++k) {
                EXPECT_EQ(seen[k], first + static_cast<std::int64_t>(k));
            }
        }
    }
}

// At most 400 players take part, so a limit of 2, 5 or 16 needs many blocks.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RankIndexBlocks,
                         ::testing::Values(std::size_t{2}, std::size_t{5}, std::size_t{16},
                                           RankIndex::kDefaultMaxBlock));

TEST(RankIndex, RenamingKeepsThePlaceAndManyPlayersSpanManyBlocks) {
    // 20,000 players over ~40 blocks of the default size, inserted in a scrambled order,
    // then every fifth one raised to the top in turn.
    RankIndex index;
    constexpr int kPlayers = 20000;
    std::vector<ModelPlayer> model;
    std::uint64_t reached = 1;
    for (int k = 0; k < kPlayers; ++k) {
        // 7919 shares no factor with 20000, so each id comes up exactly once.
        const int id = static_cast<int>((k * 7919LL) % kPlayers);
        model.push_back({id, static_cast<double>(id % 997), reached});
        index.Put(Hash(id), id % 997, reached++, "n");
    }
    // The 4000 raised players all tie at 5000, above the old top of 996, so their order rests on
    // the moment alone and id 0 ends first.
    for (int id = 0; id < kPlayers; id += 5) {
        auto& p = model[static_cast<std::size_t>(
            std::find_if(model.begin(), model.end(),
                         [&](const ModelPlayer& m) { return m.Id == id; }) -
            model.begin())];
        p.Best = 5000.0;
        p.Reached = reached;
        index.Put(Hash(id), 5000.0, reached++, "n");
    }
    const auto sorted = Sorted(model);
    for (std::size_t place = 0; place < sorted.size(); place += 37) {
        ASSERT_EQ(index.PlaceOf(Hash(sorted[place].Id)), static_cast<std::int64_t>(place));
    }
    const UserHash top = Hash(sorted[0].Id);
    // Score and moment are unchanged, so the new name must not move the player.
    index.Put(top, sorted[0].Best, sorted[0].Reached, "renamed");
    EXPECT_EQ(index.PlaceOf(top), 0);
    EXPECT_EQ(index.Find(top)->Name, "renamed");
    std::vector<std::int64_t> places;
    index.ForRange(kPlayers - 3, 10, [&](std::int64_t place, const UserHash& user, const auto&) {
        places.push_back(place);
        EXPECT_EQ(user, Hash(sorted[static_cast<std::size_t>(place)].Id));
    });
    EXPECT_EQ(places, (std::vector<std::int64_t>{kPlayers - 3, kPlayers - 2, kPlayers - 1}));
}

TEST(RankIndex, UnknownPlayersAndRangesOutside) {
    RankIndex index;
    EXPECT_EQ(index.PlaceOf(Hash(1)), -1);
    EXPECT_EQ(index.Find(Hash(1)), nullptr);
    index.Put(Hash(1), 5.0, 1, "a");
    index.Put(Hash(1), 5.0, 1, "renamed");  // replacing keeps one entry
    EXPECT_EQ(index.Size(), 1u);
    EXPECT_EQ(index.Find(Hash(1))->Name, "renamed");
    int calls = 0;
    // With one player, -1 lies before the list, 1 just past it and 1 << 40 beyond 32 bits; none
    // may be pulled back into range.
    for (std::int64_t first : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{1} << 40}) {
        index.ForRange(first, 10, [&](auto, const auto&, const auto&) { ++calls; });
    }
    index.ForRange(0, 0, [&](auto, const auto&, const auto&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
