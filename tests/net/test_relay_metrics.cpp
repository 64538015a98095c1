// The relay's Prometheus metrics, scraped from a real relay while real clients play.

#include <gtest/gtest.h>

#include <regex>

#include "ClientProbe.h"
#include "RelayProcess.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "support/PrometheusText.h"

using namespace net;
using nettest::ClientProbe;
using nettest::PumpUntil;
using nettest::RelayProcess;

namespace {

// Finds the metrics port in the relay's log, because the tests ask for port 0 and learn the real
// number only from this line. Returns 0 when the log has no such line, so 0 stands for "no metrics
// served" in the tests below.
int MetricsPort(const RelayProcess& relay) {
    // Held in a named string because the smatch keeps iterators into it, and m[1] is read after
    // the search.
    const std::string text = relay.LogText();
    std::smatch m;
    if (!std::regex_search(text, m,
                           std::regex(R"(Metrics on http://127\.0\.0\.1:([0-9]+)/metrics)"))) {
        return 0;
    }
    return std::stoi(m[1]);
}

class Sender : public engine::Component {
public:
    explicit Sender(NetworkGame* game) : _game(game) {}
    // Sends the same input at every LateUpdate, but only in the two states named here, so a client
    // that has no room yet, or has lost it, stays quiet.
    void LateUpdate() override {
        if (_game->NetworkState == NetworkState::Waiting ||
            _game->NetworkState == NetworkState::Playing) {
            _game->SendInput({0.25f, -0.5f}, 12.0f);
        }
    }

private:
    NetworkGame* _game;
};

NetworkGame* MakeClient(engine::HeadlessEngine& eng, const char* name, int port) {
    auto* obj = eng.GetScene().CreateObject(name);
    auto* game = obj->AddComponent<NetworkGame>();
    game->ServerIp = "127.0.0.1";
    game->ServerPort = port;
    obj->AddComponent<Sender>(game);
    return game;
}

// A series missing from the page is recorded as a failure without stopping the test. The -1
// returned then also fails the caller's comparison, since the expected values here are zero or
// more.
double Get(const std::string& page, const std::string& series) {
    const auto v = promtest::Value(page, series);
    EXPECT_TRUE(v.has_value()) << series;
    return v.value_or(-1.0);
}

}  // namespace

TEST(RelayMetrics, AValidPageWhoseCountersFollowTheGames) {
    // Port 0 lets several runs share a machine, and the short countdown brings the game to Playing
    // quickly. Shard 1 of 2 gives the info series labels that can be checked, and it means that
    // room numbers have their top bit set.
    RelayProcess relay(
        {"--metrics-port", "0", "--countdown", "0.2", "--shard", "1", "--shards", "2"});
    const int port = MetricsPort(relay);
    ASSERT_GT(port, 0) << relay.LogText();

    const promtest::Page idle = promtest::Scrape(port);
    ASSERT_EQ(idle.Status, 200);
    EXPECT_NE(idle.ContentType.find("text/plain"), std::string::npos);
    const promtest::Check idleCheck = promtest::PromtoolCheck(idle.Text);
    EXPECT_EQ(idleCheck.Code, 0) << idleCheck.Output;
    EXPECT_EQ(Get(idle.Text, "throng_relay_rooms_opened_total"), 0.0);
    EXPECT_EQ(Get(idle.Text, R"(throng_relay_info{shard="1",shards="2"})"), 1.0);

    engine::HeadlessEngine eng;
    NetworkGame* a = MakeClient(eng, "a", relay.Port());
    NetworkGame* b = MakeClient(eng, "b", relay.Port());
    NetworkGame* lost = MakeClient(eng, "lost", relay.Port());
    ClientProbe pa(*a), pb(*b), plost(*lost);
    a->Create();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !pa.Rooms.empty(); }));
    // The number is used twice: to build a code that was never issued, and to search the page for
    // leaks. With two shards only the top bit names the shard, so flipping bit 16 stays on this
    // relay: 0x80000005 becomes 0x80010005, still shard 1.
    const std::int32_t room = RoomCoder::GetInt(pa.Rooms[0]);
    b->Join(pa.Rooms[0]);
    // A code of the relay's shard that it never issued.
    lost->Join(RoomCoder::GetString(room ^ 0x00010000));
    // Thirty frames give the step and datagram counters something to show, and the end of the lost
    // client means that its join has been turned away.
    ASSERT_TRUE(PumpUntil(eng, [&] { return pa.Frames.size() >= 30 && !plost.Ends.empty(); }));

    // The relay publishes four times a second.
    promtest::Page playing;
    // The page is stored by the condition itself, so the checks below read the same scrape that
    // met it. A missing series counts as 0 here and just means another try, where Get would record
    // a failure.
    ASSERT_TRUE(PumpUntil(eng, [&] {
        playing = promtest::Scrape(port);
        return promtest::Value(playing.Text, "throng_relay_rooms_playing").value_or(0) == 1.0 &&
               promtest::Value(playing.Text, R"(throng_relay_drops_total{reason="no_room"})")
                       .value_or(0) == 1.0;
    }));
    const promtest::Check check = promtest::PromtoolCheck(playing.Text);
    EXPECT_EQ(check.Code, 0) << check.Output;
    EXPECT_EQ(Get(playing.Text, "throng_relay_rooms_open"), 1.0);
    EXPECT_EQ(Get(playing.Text, "throng_relay_rooms_opened_total"), 1.0);
    EXPECT_EQ(Get(playing.Text, "throng_relay_rooms_started_total"), 1.0);
    // Only the two players of the room count; the client with the unknown code is not among them.
    EXPECT_EQ(Get(playing.Text, "throng_relay_peers"), 2.0);
    EXPECT_GE(Get(playing.Text, "throng_relay_steps_total"), 10.0);  // published up to 0.25 s late
    EXPECT_GT(Get(playing.Text, "throng_relay_datagrams_received_total"), 30.0);
    EXPECT_GT(Get(playing.Text, "throng_relay_datagrams_sent_total"), 30.0);
    // Get also requires the series to exist, so a drop reason that never occurred must still be
    // published, as 0.
    EXPECT_EQ(Get(playing.Text, R"(throng_relay_drops_total{reason="full"})"), 0.0);
    EXPECT_EQ(Get(playing.Text, "throng_relay_steps_skipped_total"), 0.0);  // both keep up
    // Neither the room's number nor its code, nor any player's address.
    EXPECT_EQ(playing.Text.find(std::to_string(room)), std::string::npos);
    EXPECT_EQ(playing.Text.find(pa.Rooms[0]), std::string::npos);
    EXPECT_EQ(playing.Text.find("127.0.0.1"), std::string::npos);

    // The rate is awaited while the engine keeps stepping, so both clients go on playing until a
    // published value passes 20.
    ASSERT_TRUE(PumpUntil(eng, [&] {
        return promtest::Value(promtest::Scrape(port).Text, "throng_relay_steps_per_second")
                   .value_or(0) > 20.0;
    }));

    b->Leave();
    ASSERT_TRUE(PumpUntil(eng, [&] { return !pa.Ends.empty(); }));
    // The fallbacks differ on purpose: the wanted value of rooms_open is 0, so a missing series
    // must read as -1 or it would pass for a closed room.
    ASSERT_TRUE(PumpUntil(eng, [&] {
        const std::string text = promtest::Scrape(port).Text;
        return promtest::Value(text, "throng_relay_rooms_closed_total").value_or(0) == 1.0 &&
               promtest::Value(text, "throng_relay_rooms_open").value_or(-1) == 0.0;
    }));
}

TEST(RelayMetrics, OffByDefaultAndAPortInUseIsRefusedAtStart) {
    RelayProcess plain;
    EXPECT_EQ(MetricsPort(plain), 0);
    RelayProcess first({"--metrics-port", "0"});
    const int taken = MetricsPort(first);
    ASSERT_GT(taken, 0);
    try {
        // The constructor is expected to throw, so the next line is reached only if the second
        // relay starts. The first relay has to stay alive through this block to hold the port.
        RelayProcess second({"--metrics-port", std::to_string(taken)});
        ADD_FAILURE() << "a second relay served metrics on a port in use";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot serve metrics"), std::string::npos)
            << e.what();
    }
}
