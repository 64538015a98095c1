// Several real relays, each owning one shard of the room numbers, and co-op clients
// that take the list of them.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include <fmt/format.h>

#include "ClientProbe.h"
#include "RelayProcess.h"
#include "engine/core/Log.h"
#include "net/NetworkGame.h"
#include "net/RelayShards.h"
#include "net/RoomCoder.h"

using namespace net;
using nettest::ClientProbe;
using nettest::PumpUntil;
using nettest::RelayProcess;

namespace {

// One co-op client with its probe. The relay list is set before any test calls Create or Join. The
// scene made the game and this struct holds only a plain pointer to it, so the tests declare the
// engine before their clients, which are then destroyed first.
struct ShardClient {
    ShardClient(engine::HeadlessEngine& eng, const std::vector<RelayAddress>& relays) {
        // Shared by all tests of the process, so each client gets its own object name.
        static int made = 0;
        Game = eng.GetScene()
                   .CreateObject("client" + std::to_string(++made))
                   ->AddComponent<NetworkGame>();
        Game->Relays = relays;
        Probe = std::make_unique<ClientProbe>(*Game);
    }
    NetworkGame* Game;
    std::unique_ptr<ClientProbe> Probe;
};

RelayAddress At(const RelayProcess& relay) {
    return {"127.0.0.1", relay.Port()};
}

// Builds the command line of a relay that owns one shard. Extra options go last: Shard(0, 2,
// {"--max-rooms", "1"}) gives --shard 0 --shards 2 --countdown 30 --max-rooms 1.
std::vector<std::string> Shard(int shard, int shards, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "--shard", std::to_string(shard), "--shards", std::to_string(shards), "--countdown", "30"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Counts the rooms by the relay's own log, independently of what the clients report. The optional
// minus sign matters: room numbers are signed, so with two shards every number of shard 1 has its
// top bit set and prints as negative.
int RoomsOpenedIn(const RelayProcess& relay) {
    const std::string text = relay.LogText();
    const std::regex opened("Room -?[0-9]+ opened by");
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), opened),
                                          std::sregex_iterator()));
}

}  // namespace

TEST(RelayShardServers, ARelayIssuesOnlyNumbersOfItsShard) {
    // Three shards need two bits, so shard 2 owns the numbers that begin with binary 10, from
    // 0x80000000 to 0xBFFFFFFF.
    RelayProcess relay(Shard(2, 3));
    engine::HeadlessEngine eng;
    std::vector<std::unique_ptr<ShardClient>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<ShardClient>(eng, std::vector<RelayAddress>{At(relay)}));
        clients.back()->Game->Create();
    }
    // Checked again on each pump; the first client still without a code is enough to keep waiting.
    ASSERT_TRUE(PumpUntil(eng, [&] {
        for (auto& c : clients) {
            if (c->Probe->Rooms.empty()) {
                return false;
            }
        }
        return true;
    }));
    for (auto& c : clients) {
        const std::int32_t room = RoomCoder::GetInt(c->Probe->Rooms[0]);
        EXPECT_EQ(ShardOf(room, 3), 2) << room;
        // The relay is a separate process, so its log line may appear later than the code reaches
        // the client; hence a short wait and not a single look.
        EXPECT_TRUE(relay.WaitForLog("Room " + std::to_string(room) + " opened by", 1.0));
    }
}

TEST(RelayShardServers, BadShardSettingsAreRefusedAtStart) {
    // Shards count from 0, so shard 2 of 2 is one past the end. The other cases are no shards at
    // all, one more than the 256 that eight shard bits can number, and a negative shard.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--shard", "2", "--shards", "2"},
                                               {"--shards", "0"},
                                               {"--shards", "257"},
                                               {"--shard", "-1", "--shards", "2"}}) {
        try {
            RelayProcess relay(args);
            ADD_FAILURE() << "started with " << args[0] << " " << args[1];
        } catch (const std::runtime_error& e) {
            // "--shard" is also the start of "--shards", so this one search accepts a message that
            // names either option.
            EXPECT_NE(std::string(e.what()).find("--shard"), std::string::npos) << e.what();
        }
    }
}

// Rooms are made on a random relay of the list; a partner with the code finds the
// room's relay by its shard, whichever relay it was.
TEST(RelayShardServers, CreatesSpreadAndJoinsFindTheRoomsRelay) {
    RelayProcess r0(Shard(0, 2));
    RelayProcess r1(Shard(1, 2));
    // A relay's position in the list is its shard number, so this order must match the Shard calls
    // above. Swapped, the joins would go to the wrong relay.
    const std::vector<RelayAddress> relays = {At(r0), At(r1)};
    engine::HeadlessEngine eng;
    constexpr int kPairs = 16;
    std::vector<std::unique_ptr<ShardClient>> creators, joiners;
    for (int i = 0; i < kPairs; ++i) {
        creators.push_back(std::make_unique<ShardClient>(eng, relays));
        joiners.push_back(std::make_unique<ShardClient>(eng, relays));
        creators.back()->Game->Create();
    }
    // The condition below runs many times, and this keeps each joiner to a single Join.
    std::vector<bool> joined(kPairs, false);
    ASSERT_TRUE(PumpUntil(eng, [&] {
        bool all = true;
        for (int i = 0; i < kPairs; ++i) {
            if (!joined[i] && !creators[i]->Probe->Rooms.empty()) {
                joiners[i]->Game->Join(creators[i]->Probe->Rooms[0]);
                joined[i] = true;
            }
            // Gathered without an early return, so one pass can start the join of each pair whose
            // code has arrived, even when an earlier pair is still waiting.
            all = all && !creators[i]->Probe->Countdowns.empty() &&
                  !joiners[i]->Probe->Countdowns.empty();
        }
        return all;
    }));
    // Rooms counted by the shard in their codes, to be compared with what each relay logged.
    int perShard[2] = {0, 0};
    for (int i = 0; i < kPairs; ++i) {
        const std::int32_t room = RoomCoder::GetInt(creators[i]->Probe->Rooms[0]);
        const int shard = ShardOf(room, 2);
        ++perShard[shard];
        const RelayProcess& owner = shard == 0 ? r0 : r1;
        EXPECT_TRUE(owner.WaitForLog("Room " + std::to_string(room) + " joined by", 1.0)) << room;
        // The joiner was given both relays, so its port shows which one the code led it to.
        EXPECT_EQ(joiners[i]->Game->ServerPort, owner.Port());
        EXPECT_TRUE(creators[i]->Probe->Ends.empty());
        EXPECT_TRUE(joiners[i]->Probe->Ends.empty());
    }
    // Random picks: both relays get some of the 16 rooms (all on one: 1 in 32768).
    EXPECT_GT(perShard[0], 0);
    EXPECT_GT(perShard[1], 0);
    // The two counts by code add up to 16, so matching logs also show that no create opened a
    // second room elsewhere.
    EXPECT_EQ(RoomsOpenedIn(r0), perShard[0]);
    EXPECT_EQ(RoomsOpenedIn(r1), perShard[1]);
}

TEST(RelayShardServers, AFullRelaySendsTheCreateToTheNext) {
    RelayProcess full(Shard(0, 2, {"--max-rooms", "1"}));
    RelayProcess free(Shard(1, 2));
    engine::HeadlessEngine eng;
    // With only one relay in its list, this client is sure to take that relay's single room. It
    // must have its code before the others create, or one of them could get the room.
    ShardClient filler(eng, {At(full)});
    filler.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !filler.Probe->Rooms.empty(); }));

    std::vector<std::unique_ptr<ShardClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(
            std::make_unique<ShardClient>(eng, std::vector<RelayAddress>{At(full), At(free)}));
        clients.back()->Game->Create();
    }
    ASSERT_TRUE(PumpUntil(eng, [&] {
        for (auto& c : clients) {
            // Waits for a room or an end, so a create that fails shows up in the checks below and
            // not merely as a wait that ran out.
            if (c->Probe->Rooms.empty() && c->Probe->Ends.empty()) {
                return false;
            }
        }
        return true;
    }));
    for (auto& c : clients) {
        // Stops the test here if a room is missing, because Rooms[0] is read just below.
        ASSERT_EQ(c->Probe->Rooms.size(), 1u);
        EXPECT_TRUE(c->Probe->Ends.empty());
        EXPECT_EQ(ShardOf(RoomCoder::GetInt(c->Probe->Rooms[0]), 2), 1);
        // The port follows the client to the relay that opened its room, whichever one it tried
        // first.
        EXPECT_EQ(c->Game->ServerPort, free.Port());
    }
    // The full relay still has only the filler's room, and all eight creates ended up on the other
    // one.
    EXPECT_EQ(RoomsOpenedIn(full), 1);
    EXPECT_EQ(RoomsOpenedIn(free), 8);
}

TEST(RelayShardServers, EveryRelayFullEndsWithError) {
    RelayProcess a(Shard(0, 2, {"--max-rooms", "1"}));
    RelayProcess b(Shard(1, 2, {"--max-rooms", "1"}));
    engine::HeadlessEngine eng;
    // Each filler knows a single relay, so it is certain that both are full and not one of them
    // tried twice.
    ShardClient fillA(eng, {At(a)});
    ShardClient fillB(eng, {At(b)});
    fillA.Game->Create();
    fillB.Game->Create();
    ASSERT_TRUE(
        PumpUntil(eng, [&] { return !fillA.Probe->Rooms.empty() && !fillB.Probe->Rooms.empty(); }));

    // Started after the fillers have their rooms, so the retry line checked below belongs to the
    // late client.
    engine::LogCapture log;
    ShardClient late(eng, {At(a), At(b)});
    late.Game->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !late.Probe->Ends.empty(); }));
    // The whole list is compared: two refusals must lead to exactly one end, raised after the last
    // relay and not once per relay.
    EXPECT_EQ(late.Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_TRUE(late.Probe->Rooms.empty());
    EXPECT_FALSE(late.Game->EndpointRunning());
    EXPECT_TRUE(log.ContainsSubstring("opened no room; trying"));
}

TEST(RelayShardServers, AShardRelayThatIsDownEndsTheJoinWithError) {
    RelayProcess up(Shard(0, 2));
    nettest::SilentPort down;
    engine::HeadlessEngine eng;
    // The silent port stands second and so takes the place of shard 1, while the live relay holds
    // shard 0.
    ShardClient joiner(eng, {At(up), {"127.0.0.1", down.Port()}});
    // Puts shard 1 of 2 into the top bit and keeps the rest, which gives 0x80ABCDEF.
    const std::int32_t room = ShardRoomNumber(0x00ABCDEFu, 1, 2);
    joiner.Game->Join(RoomCoder::GetString(room));
    // Checked before any pump: Join itself picks the relay from the code.
    EXPECT_EQ(joiner.Game->ServerPort, down.Port());
    // The limit is raised because nothing answers on that port, and the client has to give up by
    // itself.
    ASSERT_TRUE(PumpUntil(
        eng, [&] { return !joiner.Probe->Ends.empty(); }, 30.0));
    EXPECT_EQ(joiner.Probe->Ends, (std::vector<EndReason>{EndReason::Error}));
    EXPECT_FALSE(joiner.Game->EndpointRunning());
    // A room exists only on the relay of its shard, so a Join, unlike a Create, must not move on
    // to another relay.
    EXPECT_EQ(up.LogText().find("joined by"), std::string::npos);
}

TEST(RelayShardServers, ACreateThatFindsARelayDownGoesToTheNext) {
    nettest::SilentPort down;
    // Shard 1, because this relay comes second in the clients' lists.
    RelayProcess up(Shard(1, 2));
    engine::HeadlessEngine eng;
    engine::LogCapture log;
    // Each picks its first relay at random: some of the 16 start on the silent one (all
    // on the live one: 1 in 65536).
    std::vector<std::unique_ptr<ShardClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<ShardClient>(
            eng, std::vector<RelayAddress>{{"127.0.0.1", down.Port()}, At(up)}));
        clients.back()->Game->Create();
    }
    // Clients that start on the silent port must first give up there before they try the live
    // relay, hence the longer limit.
    ASSERT_TRUE(PumpUntil(
        eng,
        [&] {
            for (auto& c : clients) {
                if (c->Probe->Rooms.empty() && c->Probe->Ends.empty()) {
                    return false;
                }
            }
            return true;
        },
        40.0));
    for (auto& c : clients) {
        EXPECT_EQ(c->Probe->Rooms.size(), 1u);
        EXPECT_TRUE(c->Probe->Ends.empty());
        EXPECT_EQ(c->Game->ServerPort, up.Port());
    }
    // Needs at least one client to have started on the silent port. The message names the relay
    // given up first, then the next one.
    EXPECT_TRUE(log.ContainsSubstring(fmt::format(
        "Relay 127.0.0.1:{} opened no room; trying 127.0.0.1:{}", down.Port(), up.Port())));
    // Each create opened exactly one room, with or without a detour.
    EXPECT_EQ(RoomsOpenedIn(up), 16);
}
