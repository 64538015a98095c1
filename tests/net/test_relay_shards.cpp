// Relay lists, the shard of a room number, and what the co-op client does with a
// code whose shard names no relay.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "ClientProbe.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "net/NetworkGame.h"
#include "net/RelayShards.h"
#include "net/RoomCoder.h"

using namespace net;

// The position of an entry decides its shard, so the order is compared along with the hosts and
// ports.
TEST(RelayList, ParsesEntriesInOrder) {
    struct Case {
        const char* Text;
        std::vector<RelayAddress> Want;
    };
    // Covers a single entry, the lowest and highest port, and spaces around entries, which are
    // dropped.
    for (const Case& c : {
             Case{"127.0.0.1:9050", {{"127.0.0.1", 9050}}},
             Case{"a.test:1,b.test:65535", {{"a.test", 1}, {"b.test", 65535}}},
             Case{" relay-1:9050 , relay-2:9051 ", {{"relay-1", 9050}, {"relay-2", 9051}}},
         }) {
        EXPECT_EQ(ParseRelayList(c.Text), c.Want) << c.Text;
    }
    // Builds "h:9050,h:9051," and so on up to the limit. That many entries are accepted, and a
    // single one more makes the parser throw.
    std::string many;
    for (int i = 0; i < kMaxRelayShards; ++i) {
        many += (i > 0 ? "," : "") + std::string("h:") + std::to_string(9050 + i);
    }
    EXPECT_EQ(ParseRelayList(many).size(), static_cast<std::size_t>(kMaxRelayShards));
    EXPECT_THROW(ParseRelayList(many + ",h:1"), RelayListError);
}

TEST(RelayList, BadEntriesAreNamed) {
    struct Case {
        const char* Text;
        const char* Named;
    };
    // Each message has to point at the bad part. Entries count from 1, and a trailing or doubled
    // comma makes an empty entry 2. Port 0 and 65536 lie just outside the range, "90x" is not
    // wholly a number, and an address that itself contains colons is refused.
    for (const Case& c : {Case{"", "empty"}, Case{" ", "empty"}, Case{"host", "\"host\""},
                          Case{"a:9050,", "entry 2"}, Case{"a:9050,,b:9051", "entry 2"},
                          Case{":9050", "no host"}, Case{"a:", "\"a:\""}, Case{"a:0", "\"a:0\""},
                          Case{"a:65536", "65536"}, Case{"a:90x", "90x"}, Case{"a:-1", "-1"},
                          Case{"a b:9050", "a b:9050"}, Case{"::1:9050", "::1:9050"}}) {
        try {
            ParseRelayList(c.Text);
            ADD_FAILURE() << "accepted \"" << c.Text << "\"";
        } catch (const RelayListError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos)
                << c.Text << ": " << e.what();
        }
    }
}

TEST(RelayShards, TheShardIsTheTopBits) {
    struct Case {
        int Shards;
        int Bits;
    };
    // The result is the smallest number of bits that can tell the shards apart: one shard needs
    // none, 5 need 3 because two bits stop at 4, and 9 need 4.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 3}, Case{8, 3},
                          Case{9, 4}, Case{255, 8}, Case{256, 8}}) {
        EXPECT_EQ(ShardBits(c.Shards), c.Bits) << c.Shards;
    }
    struct Number {
        std::uint32_t Room;
        int Shards;
        int Shard;
    };
    // The shard is read from the top ShardBits bits. 0x12345678 with 256 shards gives its top
    // byte, 0x12. 0xC0000001 with 3 shards gives binary 11, so 3, though the shards are only 0 to
    // 2: a result can lie past the last relay, and its user has to check for that.
    for (const Number& n :
         {Number{0xFFFFFFFFu, 1, 0}, Number{0x7FFFFFFFu, 2, 0}, Number{0x80000000u, 2, 1},
          Number{0x40000000u, 4, 1}, Number{0xC0000001u, 4, 3}, Number{0xC0000001u, 3, 3},
          Number{0x12345678u, 256, 0x12}, Number{0xFF000000u, 256, 255}}) {
        // Room numbers are signed, but the shard must come out unsigned: 0xFF000000 with 256
        // shards is 255, not -1.
        EXPECT_EQ(ShardOf(static_cast<std::int32_t>(n.Room), n.Shards), n.Shard)
            << std::hex << n.Room << " of " << std::dec << n.Shards;
    }
}

TEST(RelayShards, NumbersOfAShardKeepTheRandomLowBits) {
    // A fixed seed makes every run check the same numbers.
    std::mt19937 random(7);
    for (const int shards : {1, 2, 3, 4, 7, 64, 256}) {
        // Mask of the bits that the shard leaves alone: 3 shards use two bits, which gives
        // 0x3FFFFFFF, and one shard leaves all 32.
        const std::uint32_t low = 0xFFFFFFFFu >> ShardBits(shards);
        for (int shard = 0; shard < shards; ++shard) {
            for (int i = 0; i < 50; ++i) {
                const std::uint32_t r = random();
                const std::int32_t room = ShardRoomNumber(r, shard, shards);
                ASSERT_EQ(ShardOf(room, shards), shard) << shards;
                ASSERT_EQ(static_cast<std::uint32_t>(room) & low, r & low);
                // The code of the number leads back to the same shard.
                ASSERT_EQ(ShardOf(RoomCoder::GetInt(RoomCoder::GetString(room)), shards), shard);
            }
        }
    }
    // One relay keeps every number as it came.
    EXPECT_EQ(ShardRoomNumber(0xDEADBEEFu, 0, 1), static_cast<std::int32_t>(0xDEADBEEFu));
}

TEST(NetworkGameShards, ACodeOfAShardWithoutRelayEndsWithNoRoomAtTheNextPoll) {
    engine::HeadlessEngine eng;
    engine::LogCapture log;
    auto* game = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
    // Nothing needs to listen on these ports, since the code is rejected before an endpoint is
    // started. Three relays use two shard bits, so a code can name a shard 3 that has no entry.
    game->Relays = {{"127.0.0.1", 9050}, {"127.0.0.1", 9051}, {"127.0.0.1", 9052}};
    nettest::ClientProbe probe(*game);
    const std::int32_t room = static_cast<std::int32_t>(0xC0001234u);  // shard 3 of 3
    game->Join(RoomCoder::GetString(room));
    EXPECT_TRUE(probe.Ends.empty());  // raised by the poll, as every other end
    EXPECT_FALSE(game->EndpointRunning());
    eng.Step(1);
    EXPECT_EQ(probe.Ends, (std::vector<EndReason>{EndReason::NoRoom}));
    // The state has already changed when the end is raised, so a handler sees Disconnected.
    EXPECT_EQ(probe.StatesAtEnd, (std::vector<NetworkState>{NetworkState::Disconnected}));
    EXPECT_TRUE(log.Contains("Join: " + std::to_string(room)));
    // Further polls must not raise the same end again.
    eng.Step(3);
    EXPECT_EQ(probe.Ends.size(), 1u);

    // A Leave before the poll takes the pending end's place.
    game->Join(RoomCoder::GetString(room));
    // No step runs between Join and Leave, so the end is still pending. The final list gains only
    // PlayerLeftOrDead, not a second NoRoom as well.
    game->Leave();
    eng.Step(2);
    EXPECT_EQ(probe.Ends, (std::vector<EndReason>{EndReason::NoRoom, EndReason::PlayerLeftOrDead}));
}

TEST(NetworkGameShards, TheEnvironmentSetsTheRelayList) {
    // Has to be set before the component is added, because the list is expected right after
    // AddComponent, without a step.
    setenv("THRONG_RELAYS", "r1.test:9050,r2.test:9051", 1);
    engine::HeadlessEngine eng;
    auto* g = eng.GetScene().CreateObject("net")->AddComponent<NetworkGame>();
    EXPECT_EQ(g->Relays, (std::vector<RelayAddress>{{"r1.test", 9050}, {"r2.test", 9051}}));
    engine::LogCapture log;
    // The second entry has no port. One bad entry discards the whole list, including the good
    // first one, and leaves a log line.
    setenv("THRONG_RELAYS", "r1.test:9050,r2.test", 1);
    auto* h = eng.GetScene().CreateObject("net2")->AddComponent<NetworkGame>();
    EXPECT_TRUE(h->Relays.empty());
    EXPECT_TRUE(log.ContainsSubstring("THRONG_RELAYS left out"));
    // The environment belongs to the whole process, so a value left behind would reach games
    // created by later tests.
    unsetenv("THRONG_RELAYS");
}
