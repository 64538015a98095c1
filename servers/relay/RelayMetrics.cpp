#include "RelayMetrics.h"

#include <chrono>

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include "RelayServer.h"

namespace relay {

using prometheus::BuildCounter;
using prometheus::BuildGauge;

namespace {

// A Prometheus counter that follows one of the relay's own running totals.
class MirroredCounter {
public:
    explicit MirroredCounter(prometheus::Counter& counter) : _counter(&counter) {}
    // A Prometheus counter can only be incremented, so the gain since the last call is added:
    // after 10, a total of 14 adds 4. A total that is equal or lower changes nothing, which also
    // keeps the unsigned subtraction from wrapping.
    void Follow(std::uint64_t total) {
        if (total > _seen) {
            _counter->Increment(static_cast<double>(total - _seen));
            _seen = total;
        }
    }

private:
    prometheus::Counter* _counter;
    // Starts at zero, so the first Follow adds the whole total so far.
    std::uint64_t _seen = 0;
};

}  // namespace

struct RelayMetrics::Impl {
    // Owns the metrics that the raw pointers below refer to. It is declared before Exposer so that
    // it is destroyed after it, once the HTTP side has stopped.
    std::shared_ptr<prometheus::Registry> Registry = std::make_shared<prometheus::Registry>();
    std::unique_ptr<prometheus::Exposer> Exposer;

    prometheus::Gauge* RoomsOpen = nullptr;
    prometheus::Gauge* RoomsPlaying = nullptr;
    prometheus::Gauge* Peers = nullptr;
    prometheus::Gauge* Connecting = nullptr;
    prometheus::Gauge* StepsPerSecond = nullptr;
    // Each counter with the RelayStats member it reads; a new running total needs only one more
    // Mirror call in the constructor, not a change in Publish.
    std::vector<std::pair<MirroredCounter, std::uint64_t RelayStats::*>> Counters;

    // Start of the current rate window, and the step total at that moment.
    std::chrono::steady_clock::time_point RateSince = std::chrono::steady_clock::now();
    std::uint64_t RateSteps = 0;

    void Mirror(prometheus::Counter& counter, std::uint64_t RelayStats::*field) {
        Counters.emplace_back(MirroredCounter(counter), field);
    }
};

RelayMetrics::RelayMetrics(const std::string& bind, int port, int shard, int shards)
    : _impl(std::make_unique<Impl>()) {
    Impl& m = *_impl;
    prometheus::Registry& r = *m.Registry;

    BuildGauge()
        .Name("throng_relay_info")
        .Help("This relay's shard among the relays of one list")
        .Register(r)
        .Add({{"shard", std::to_string(shard)}, {"shards", std::to_string(shards)}})
        .Set(1);
    m.RoomsOpen = &BuildGauge()
                       .Name("throng_relay_rooms_open")
                       .Help("Rooms open now, waiting, counting down or playing")
                       .Register(r)
                       .Add({});
    m.RoomsPlaying = &BuildGauge()
                          .Name("throng_relay_rooms_playing")
                          .Help("Rooms whose game has started")
                          .Register(r)
                          .Add({});
    m.Peers = &BuildGauge()
                   .Name("throng_relay_peers")
                   .Help("Connections held now, players and those still naming their room")
                   .Register(r)
                   .Add({});
    m.Connecting =
        &BuildGauge()
             .Name("throng_relay_connecting")
             .Help("Connections still connecting: in the handshake, or no room named yet")
             .Register(r)
             .Add({});
    m.StepsPerSecond = &BuildGauge()
                            .Name("throng_relay_steps_per_second")
                            .Help("Lockstep steps sent a second over the last second or so")
                            .Register(r)
                            .Add({});

    const auto counter = [&r](const char* name, const char* help) -> prometheus::Counter& {
        return BuildCounter().Name(name).Help(help).Register(r).Add({});
    };
    m.Mirror(counter("throng_relay_rooms_opened_total", "Rooms opened"), &RelayStats::RoomsOpened);
    m.Mirror(counter("throng_relay_rooms_started_total", "Rooms whose game started"),
             &RelayStats::RoomsStarted);
    m.Mirror(counter("throng_relay_rooms_closed_total", "Rooms closed"), &RelayStats::RoomsClosed);
    m.Mirror(counter("throng_relay_steps_total", "Lockstep steps sent (one for both players)"),
             &RelayStats::Steps);
    m.Mirror(counter("throng_relay_steps_skipped_total",
                     "Steps skipped because a player of the room lagged behind"),
             &RelayStats::StepsHeld);
    m.Mirror(counter("throng_relay_datagrams_received_total", "UDP datagrams received"),
             &RelayStats::DatagramsIn);
    m.Mirror(counter("throng_relay_datagrams_sent_total", "UDP datagrams sent"),
             &RelayStats::DatagramsOut);
    m.Mirror(counter("throng_relay_bad_messages_total",
                     "Messages from players that were not a readable input"),
             &RelayStats::BadMessages);
    m.Mirror(counter("throng_relay_rate_limited_connects_total",
                     "Connection attempts dropped by the per-address rate limit"),
             &RelayStats::RateLimited);

    auto& drops = BuildCounter()
                      .Name("throng_relay_drops_total")
                      .Help("Connections the relay refused or dropped, by reason")
                      .Register(r);
    m.Mirror(drops.Add({{"reason", "no_room"}}), &RelayStats::RefusedNoRoom);
    m.Mirror(drops.Add({{"reason", "full"}}), &RelayStats::RefusedFull);
    m.Mirror(drops.Add({{"reason", "bad_join"}}), &RelayStats::RefusedBadJoin);
    m.Mirror(drops.Add({{"reason", "join_timeout"}}), &RelayStats::JoinTimeouts);
    m.Mirror(drops.Add({{"reason", "bad_messages"}}), &RelayStats::DroppedPeers);
    m.Mirror(drops.Add({{"reason", "timed_out"}}), &RelayStats::TimedOutPeers);
    m.Mirror(drops.Add({{"reason", "connecting_cap"}}), &RelayStats::RefusedConnecting);
    m.Mirror(drops.Add({{"reason", "handshake_timeout"}}), &RelayStats::ExpiredHandshakes);
    m.Mirror(drops.Add({{"reason", "address_rooms"}}), &RelayStats::RefusedAddressRooms);
    m.Mirror(drops.Add({{"reason", "crowded_out"}}), &RelayStats::HandshakesCrowdedOut);

    // CivetWeb's listening option; "0" lets the kernel pick the port.
    m.Exposer = std::make_unique<prometheus::Exposer>(bind + ":" + std::to_string(port), 1);
    m.Exposer->RegisterCollectable(m.Registry);
}

// Defined here because the unique_ptr can delete Impl only where that type is complete.
RelayMetrics::~RelayMetrics() = default;

// Asks the exposer for the port really bound, which matters when port 0 was requested; 0 means
// that no listening port was reported.
int RelayMetrics::Port() const {
    const std::vector<int> ports = _impl->Exposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void RelayMetrics::Publish(const RelayStats& s) {
    Impl& m = *_impl;
    m.RoomsOpen->Set(static_cast<double>(s.RoomsOpen));
    m.RoomsPlaying->Set(static_cast<double>(s.RoomsPlaying));
    m.Peers->Set(static_cast<double>(s.Peers));
    // Two separate stages of connecting: a peer still in the handshake is not counted among the
    // unjoined, so the sum counts nobody twice.
    m.Connecting->Set(static_cast<double>(s.Handshakes + s.Unjoined));
    // Bound by reference because Follow updates the counter's own _seen; on a copy, the next call
    // would add the same gain again.
    for (auto& [counter, field] : m.Counters) {
        counter.Follow(s.*field);
    }
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - m.RateSince).count();
    // Calls that come sooner leave the gauge and the window alone, so the rate is averaged over at
    // least a second. For example, 1200 steps in 1.25 s give 960.
    if (dt >= 1.0) {
        m.StepsPerSecond->Set(static_cast<double>(s.Steps - m.RateSteps) / dt);
        // Total and time move together, so the next window begins exactly where this one ended and
        // no step is missed or counted twice.
        m.RateSteps = s.Steps;
        m.RateSince = now;
    }
}

}  // namespace relay
