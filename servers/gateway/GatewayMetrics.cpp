#include "GatewayMetrics.h"

#include <array>

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

namespace gateway {

using prometheus::BuildCounter;
using prometheus::BuildGauge;

namespace {

constexpr std::array<const char*, 5> kRefusalLabels = {
    "connection_cap", "address_cap", "connect_rate", "bad_request", "unknown_relay"};
constexpr std::array<const char*, 12> kCloseLabels = {
    "client_closed",      "client_lost",      "handshake_timeout", "idle_timeout",
    "message_too_big",    "bad_message",      "message_rate",      "send_queue_full",
    "pending_queue_full", "relay_disconnect", "relay_lost",        "shutdown"};

}  // namespace

struct GatewayMetrics::Impl {
    std::shared_ptr<prometheus::Registry> Registry = std::make_shared<prometheus::Registry>();
    std::unique_ptr<prometheus::Exposer> Exposer;
    prometheus::Gauge* Connections = nullptr;
    prometheus::Gauge* RelayLinks = nullptr;
    prometheus::Counter* Accepted = nullptr;
    prometheus::Counter* Dropped = nullptr;
    std::array<prometheus::Counter*, kRefusalLabels.size()> Refused{};
    std::array<prometheus::Counter*, kCloseLabels.size()> Closed{};
    std::array<prometheus::Counter*, 2> Messages{};
    std::array<prometheus::Counter*, 2> Bytes{};
};

GatewayMetrics::GatewayMetrics(const std::string& bind, int port)
    : _impl(std::make_unique<Impl>()) {
    Impl& m = *_impl;
    prometheus::Registry& r = *m.Registry;
    m.Connections = &BuildGauge()
                         .Name("throng_gateway_connections")
                         .Help("Browser connections held now")
                         .Register(r)
                         .Add({});
    m.RelayLinks = &BuildGauge()
                        .Name("throng_gateway_relay_links")
                        .Help("Relay connections established now, one per playing browser")
                        .Register(r)
                        .Add({});
    m.Accepted = &BuildCounter()
                      .Name("throng_gateway_connections_accepted_total")
                      .Help("Browser connections let in")
                      .Register(r)
                      .Add({});
    m.Dropped = &BuildCounter()
                     .Name("throng_gateway_dropped_messages_total")
                     .Help("Sequenced browser messages dropped before the relay connection was up")
                     .Register(r)
                     .Add({});
    auto& refused = BuildCounter()
                        .Name("throng_gateway_refused_total")
                        .Help("Browser connections turned away, by reason")
                        .Register(r);
    for (std::size_t i = 0; i < kRefusalLabels.size(); ++i) {
        m.Refused[i] = &refused.Add({{"reason", kRefusalLabels[i]}});
    }
    auto& closed = BuildCounter()
                       .Name("throng_gateway_closed_total")
                       .Help("Browser connections ended, by reason")
                       .Register(r);
    for (std::size_t i = 0; i < kCloseLabels.size(); ++i) {
        m.Closed[i] = &closed.Add({{"reason", kCloseLabels[i]}});
    }
    auto& messages = BuildCounter()
                         .Name("throng_gateway_messages_total")
                         .Help("Messages copied, by direction")
                         .Register(r);
    auto& bytes = BuildCounter()
                      .Name("throng_gateway_bytes_total")
                      .Help("Packet bytes copied (without the channel byte), by direction")
                      .Register(r);
    m.Messages = {&messages.Add({{"direction", "to_relay"}}),
                  &messages.Add({{"direction", "to_browser"}})};
    m.Bytes = {&bytes.Add({{"direction", "to_relay"}}), &bytes.Add({{"direction", "to_browser"}})};
    if (port >= 0) {
        // CivetWeb's listening option; "0" lets the kernel pick the port.
        m.Exposer = std::make_unique<prometheus::Exposer>(bind + ":" + std::to_string(port), 1);
        m.Exposer->RegisterCollectable(m.Registry);
    }
}

GatewayMetrics::~GatewayMetrics() = default;

int GatewayMetrics::Port() const {
    if (!_impl->Exposer) {
        return 0;
    }
    const std::vector<int> ports = _impl->Exposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void GatewayMetrics::Accepted() {
    _impl->Accepted->Increment();
}

void GatewayMetrics::Refused(Refusal why) {
    _impl->Refused[static_cast<std::size_t>(why)]->Increment();
}

void GatewayMetrics::Closed(CloseReason why) {
    _impl->Closed[static_cast<std::size_t>(why)]->Increment();
}

void GatewayMetrics::Message(Direction direction, std::size_t bytes) {
    const auto d = static_cast<std::size_t>(direction);
    _impl->Messages[d]->Increment();
    _impl->Bytes[d]->Increment(static_cast<double>(bytes));
}

void GatewayMetrics::Dropped() {
    _impl->Dropped->Increment();
}

void GatewayMetrics::SetOpen(std::size_t connections, std::size_t relayLinks) {
    _impl->Connections->Set(static_cast<double>(connections));
    _impl->RelayLinks->Set(static_cast<double>(relayLinks));
}

}  // namespace gateway
