#include "GatewayServer.h"

#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "AddressLimits.h"
#include "GatewayMetrics.h"
#include "common/TokenBucket.h"
#include "engine/core/Log.h"
#include "net/GatewayFraming.h"
#include "net/Packets.h"
#include "net/Transport.h"

namespace gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using engine::Log;

namespace {

// The relay endpoint is serviced at least this often (resends, pings, time-outs);
// what arrives is read as soon as its socket is readable.
constexpr auto kServiceInterval = std::chrono::milliseconds(5);
// A close handshake, or a refusal's answer, gets this long.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr std::uint32_t kHeaderLimit = 8192;
// Relay slots beyond the connection cap: a slot stays taken while its relay
// connection is still closing.
constexpr std::size_t kRelaySlotsFactor = 2;

Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

net::DeliveryMethod MethodOf(std::uint8_t channel) {
    switch (channel) {
        case 0:
            return net::DeliveryMethod::ReliableOrdered;
        case 1:
            return net::DeliveryMethod::Sequenced;
        default:
            return net::DeliveryMethod::StateChecks;
    }
}

std::uint8_t ChannelOf(net::DeliveryMethod method) {
    switch (method) {
        case net::DeliveryMethod::ReliableOrdered:
            return 0;
        case net::DeliveryMethod::Sequenced:
            return 1;
        case net::DeliveryMethod::StateChecks:
            return 2;
    }
    return 0;
}

std::uint32_t LeaveValue() {
    return net::EndPacketToDisconnectData(net::EndPacket(net::EndReason::PlayerLeftOrDead));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of query parameter `key` of a request target, percent-decoded; none when
// absent or badly encoded.
std::optional<std::string> QueryValue(std::string_view target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != key || eq == std::string_view::npos) {
            continue;
        }
        std::string out;
        const std::string_view v = pair.substr(eq + 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '%') {
                if (i + 2 >= v.size()) {
                    return std::nullopt;
                }
                const int hi = HexDigit(v[i + 1]);
                const int lo = HexDigit(v[i + 2]);
                if (hi < 0 || lo < 0) {
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
            } else {
                out.push_back(v[i]);
            }
        }
        return out;
    }
    return std::nullopt;
}

// The last address of an X-Forwarded-For header (the one the trusted proxy added),
// or none when it is not an IP address.
std::optional<std::string> LastForwardedAddress(std::string_view header) {
    const auto comma = header.rfind(',');
    std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) {
        last.remove_prefix(1);
    }
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) {
        last.remove_suffix(1);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(last), ec);
    if (ec) {
        return std::nullopt;
    }
    return address.to_string();
}

}  // namespace

struct Session;

struct GatewayServer::Impl {
    explicit Impl(GatewayOptions options)
        : Options(std::move(options)),
          Limits(AddressLimitOptions{Options.MaxPerAddress, Options.ConnectRate,
                                     Options.ConnectBurst}) {}

    GatewayOptions Options;
    asio::io_context Io{1};
    tcp::acceptor Acceptor{Io};
    asio::steady_timer ServiceTimer{Io};
    asio::steady_timer AcceptRetry{Io};
    std::unique_ptr<asio::posix::stream_descriptor> RelaySocket;
    net::NetEventListener Listener;
    std::unique_ptr<net::NetHost> Relay;
    std::unique_ptr<GatewayMetrics> Metrics;
    AddressLimits Limits;
    std::unordered_map<std::uint64_t, std::shared_ptr<Session>> Sessions;
    std::uint64_t NextId = 1;
    std::size_t RelayLinks = 0;
    const std::atomic<bool>* StopFlag = nullptr;
    bool Stopping = false;

    bool IsTrustedProxy(const std::string& address) const {
        for (const std::string& p : Options.TrustedProxies) {
            if (p == address) {
                return true;
            }
        }
        return false;
    }
    // Counts a new connection of `address` against its limits; false (counted as a
    // refusal) when it is over one.
    bool Admit(const std::string& address) {
        switch (Limits.Admit(address, Clock::now())) {
            case AddressLimits::Verdict::Admitted:
                return true;
            case AddressLimits::Verdict::TooMany:
                Metrics->Refused(Refusal::AddressCap);
                return false;
            case AddressLimits::Verdict::TooFast:
                Metrics->Refused(Refusal::ConnectRate);
                return false;
        }
        return false;
    }
    void UpdateGauges() { Metrics->SetOpen(Sessions.size(), RelayLinks); }

    void DoAccept();
    void OnAccept(const boost::system::error_code& ec, tcp::socket socket);
    void WaitRelayReadable();
    void ServiceTick();
    void Shutdown();
};

// One browser connection and its relay connection.
struct Session : std::enable_shared_from_this<Session> {
    Session(GatewayServer::Impl& gw, tcp::socket socket, std::uint64_t id)
        : Gw(gw),
          Id(id),
          Ws(std::move(socket)),
          JoinTimer(gw.Io),
          Messages(gw.Options.MessageRate, gw.Options.MessageBurst, Clock::now()) {}

    GatewayServer::Impl& Gw;
    std::uint64_t Id;
    websocket::stream<beast::tcp_stream> Ws;
    std::string Address;  // what the address limits count this connection against
    bool Counted = false;
    beast::flat_buffer Buffer;
    std::optional<http::request_parser<http::empty_body>> Parser;
    http::response<http::string_body> Answer;  // a refusal, kept while it is written
    asio::steady_timer JoinTimer;
    std::size_t RelayIndex = 0;
    net::NetPeer* Peer = nullptr;
    bool LinkUp = false;
    bool Upgraded = false;
    bool Joined = false;
    bool Ended = false;
    bool Writing = false;
    bool Closing = false;
    std::optional<websocket::close_reason> CloseWith;
    std::deque<std::vector<std::uint8_t>> Outbox;
    std::vector<std::pair<std::vector<std::uint8_t>, net::DeliveryMethod>> Pending;
    ratelimit::TokenBucket Messages;

    void Start() {
        JoinTimer.expires_after(Seconds(Gw.Options.HandshakeTimeout));
        JoinTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec && !self->Joined && !self->Ended) {
                self->End(CloseReason::HandshakeTimeout,
                          websocket::close_reason(websocket::close_code::policy_error,
                                                  "no join in time"));
            }
        });
        Parser.emplace();
        Parser->header_limit(kHeaderLimit);
        http::async_read(Ws.next_layer(), Buffer, *Parser,
                         [self = shared_from_this()](const boost::system::error_code& ec,
                                                     std::size_t) { self->OnRequest(ec); });
    }

    void OnRequest(const boost::system::error_code& ec) {
        if (Ended) {
            return;
        }
        if (ec) {
            End(CloseReason::ClientLost, std::nullopt);
            return;
        }
        const auto& req = Parser->get();
        if (!websocket::is_upgrade(req)) {
            Reject(http::status::bad_request, Refusal::BadRequest);
            return;
        }
        if (!Counted) {
            // Through a trusted proxy: the player's address is the one it forwarded.
            // The last X-Forwarded-For line: a player may send lines of its own, the proxy
            // adds its line after them.
            std::string_view header;
            const auto lines = req.equal_range("X-Forwarded-For");
            for (auto it = lines.first; it != lines.second; ++it) {
                header = std::string_view(it->value().data(), it->value().size());
            }
            const auto forwarded = LastForwardedAddress(header);
            if (!forwarded) {
                Reject(http::status::bad_request, Refusal::BadRequest);
                return;
            }
            if (!Gw.Admit(*forwarded)) {
                Reject(http::status::too_many_requests, std::nullopt);
                return;
            }
            Address = *forwarded;
            Counted = true;
        }
        const auto relay =
            QueryValue(std::string_view(req.target().data(), req.target().size()), "relay");
        if (relay) {
            bool found = false;
            for (std::size_t i = 0; i < Gw.Options.Relays.size() && !found; ++i) {
                if (Gw.Options.Relays[i].Text() == *relay) {
                    RelayIndex = i;
                    found = true;
                }
            }
            if (!found) {
                Reject(http::status::not_found, Refusal::UnknownRelay);
                return;
            }
        }
        beast::get_lowest_layer(Ws).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kCloseTimeout;
        timeout.idle_timeout = Seconds(Gw.Options.IdleTimeout);
        timeout.keep_alive_pings = true;
        Ws.set_option(timeout);
        Ws.read_message_max(Gw.Options.MaxMessageBytes);
        Ws.binary(true);
        Ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "throng-gateway"); }));
        Ws.async_accept(req, [self = shared_from_this()](const boost::system::error_code& e) {
            self->OnUpgraded(e);
        });
    }

    void OnUpgraded(const boost::system::error_code& ec) {
        if (Ended) {
            return;
        }
        if (ec) {
            End(CloseReason::ClientLost, std::nullopt);
            return;
        }
        Upgraded = true;
        DoRead();
    }

    void DoRead() {
        Buffer.consume(Buffer.size());
        Ws.async_read(Buffer, [self = shared_from_this()](const boost::system::error_code& ec,
                                                          std::size_t) { self->OnRead(ec); });
    }

    void OnRead(const boost::system::error_code& ec) {
        if (Ended) {
            return;
        }
        if (ec == websocket::error::closed) {
            const auto value = net::ParseDisconnectValue(
                std::string_view(Ws.reason().reason.data(), Ws.reason().reason.size()));
            End(CloseReason::ClientClosed, std::nullopt, value.value_or(LeaveValue()));
            return;
        }
        if (ec == beast::error::timeout) {
            End(CloseReason::IdleTimeout, std::nullopt);
            return;
        }
        if (ec == websocket::error::message_too_big) {
            End(CloseReason::MessageTooBig, std::nullopt);
            return;
        }
        if (ec) {
            End(CloseReason::ClientLost, std::nullopt);
            return;
        }
        const auto data = Buffer.cdata();
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        const std::size_t size = data.size();
        if (!Ws.got_binary() || size < 2 || bytes[0] >= net::kGatewayChannels ||
            (!Joined && bytes[0] != 0)) {
            End(CloseReason::BadMessage,
                websocket::close_reason(websocket::close_code::bad_payload, "bad message"));
            return;
        }
        if (!Messages.Take(Clock::now())) {
            End(CloseReason::MessageRate,
                websocket::close_reason(websocket::close_code::policy_error, "too many messages"));
            return;
        }
        const std::span<const std::uint8_t> packet(bytes + 1, size - 1);
        Gw.Metrics->Message(Direction::ToRelay, packet.size());
        if (!Joined) {
            Joined = true;
            JoinTimer.cancel();
            ConnectRelay(packet);
        } else {
            ToRelay(MethodOf(bytes[0]), packet);
        }
        if (!Ended) {
            DoRead();
        }
    }

    void ConnectRelay(std::span<const std::uint8_t> payload) {
        const net::RelayAddress& relay = Gw.Options.Relays[RelayIndex];
        Peer = Gw.Relay->Connect(relay.Host, relay.Port, payload);
        if (Peer == nullptr) {
            End(CloseReason::RelayLost,
                websocket::close_reason(static_cast<websocket::close_code>(net::kCloseRelayLost),
                                        "relay unreachable"));
            return;
        }
        Peer->UserData = this;
    }

    void ToRelay(net::DeliveryMethod method, std::span<const std::uint8_t> packet) {
        if (LinkUp) {
            // A channel the relay did not open (an older relay has two) drops the message.
            Gw.Relay->Send(*Peer, packet, method);
            Gw.Relay->Flush();
            return;
        }
        if (method == net::DeliveryMethod::Sequenced) {
            Gw.Metrics->Dropped();
            return;
        }
        if (Pending.size() >= Gw.Options.PendingQueue) {
            End(CloseReason::PendingQueueFull,
                websocket::close_reason(websocket::close_code::policy_error, "too many messages"));
            return;
        }
        Pending.emplace_back(std::vector<std::uint8_t>(packet.begin(), packet.end()), method);
    }

    // The relay connection is established (the join has been sent with it).
    void OnRelayConnected() {
        LinkUp = true;
        ++Gw.RelayLinks;
        for (const auto& [bytes, method] : Pending) {
            Gw.Relay->Send(*Peer, bytes, method);
        }
        Pending.clear();
        Gw.Relay->Flush();
        Gw.UpdateGauges();
    }

    void FromRelay(net::DeliveryMethod method, std::span<const std::uint8_t> packet) {
        if (Ended) {
            return;
        }
        if (Outbox.size() >= Gw.Options.SendQueue) {
            Outbox.clear();
            End(CloseReason::SendQueueFull,
                websocket::close_reason(websocket::close_code::policy_error, "reading too slowly"));
            return;
        }
        std::vector<std::uint8_t> frame;
        frame.reserve(packet.size() + 1);
        frame.push_back(ChannelOf(method));
        frame.insert(frame.end(), packet.begin(), packet.end());
        Outbox.push_back(std::move(frame));
        Gw.Metrics->Message(Direction::ToBrowser, packet.size());
        if (!Writing) {
            DoWrite();
        }
    }

    void DoWrite() {
        Writing = true;
        Ws.async_write(asio::buffer(Outbox.front()),
                       [self = shared_from_this()](const boost::system::error_code& ec,
                                                   std::size_t) { self->OnWrite(ec); });
    }

    void OnWrite(const boost::system::error_code& ec) {
        Writing = false;
        if (ec) {
            Outbox.clear();
            if (!Ended) {
                End(CloseReason::ClientLost, std::nullopt);
            } else {
                CloseSocket();
            }
            return;
        }
        Outbox.pop_front();
        if (!Outbox.empty()) {
            DoWrite();
        } else if (CloseWith && !Closing) {
            DoClose();
        }
    }

    void OnRelayDisconnected(const net::DisconnectInfo& info) {
        Peer = nullptr;
        if (LinkUp) {
            LinkUp = false;
            --Gw.RelayLinks;
        }
        if (info.Reason == net::DisconnectReason::RemoteDisconnect) {
            net::PayloadReader reader = info.AdditionalData;
            std::uint32_t value = 0;
            for (std::uint32_t shift = 0; !reader.EndOfData() && shift < 32; shift += 8) {
                value |= static_cast<std::uint32_t>(reader.GetByte()) << shift;
            }
            End(CloseReason::RelayDisconnect,
                websocket::close_reason(
                    static_cast<websocket::close_code>(net::kCloseRelayDisconnect),
                    net::DisconnectValueText(value)));
        } else {
            End(CloseReason::RelayLost,
                websocket::close_reason(static_cast<websocket::close_code>(net::kCloseRelayLost),
                                        "relay lost"));
        }
    }

    // Ends the connection: the relay connection (told `relayValue`), then the browser's,
    // with a close frame after what is queued when `close` is given, at once otherwise.
    void End(CloseReason why, std::optional<websocket::close_reason> close,
             std::uint32_t relayValue = LeaveValue()) {
        if (Ended) {
            return;
        }
        const auto self = shared_from_this();
        Ended = true;
        Gw.Metrics->Closed(why);
        JoinTimer.cancel();
        if (Peer != nullptr) {
            Peer->UserData = nullptr;
            Gw.Relay->Disconnect(*Peer, relayValue);
            Gw.Relay->Flush();
            Peer = nullptr;
        }
        if (LinkUp) {
            LinkUp = false;
            --Gw.RelayLinks;
        }
        Pending.clear();
        Release();
        Gw.Sessions.erase(Id);
        Gw.UpdateGauges();
        if (!Upgraded || !close) {
            CloseSocket();
            return;
        }
        CloseWith = close;
        if (!Writing) {
            DoClose();
        }
    }

    // Turns the upgrade request away with an HTTP answer; `why` is none when the
    // address limits have already counted the refusal.
    void Reject(http::status status, std::optional<Refusal> why) {
        Ended = true;
        if (why) {
            Gw.Metrics->Refused(*why);
        }
        JoinTimer.cancel();
        Release();
        Gw.Sessions.erase(Id);
        Gw.UpdateGauges();
        Answer = http::response<http::string_body>(status, 11);
        Answer.set(http::field::server, "throng-gateway");
        Answer.set(http::field::content_type, "text/plain");
        Answer.body() = std::string(http::obsolete_reason(status)) + "\n";
        Answer.keep_alive(false);
        Answer.prepare_payload();
        beast::get_lowest_layer(Ws).expires_after(kCloseTimeout);
        http::async_write(Ws.next_layer(), Answer,
                          [self = shared_from_this()](const boost::system::error_code&,
                                                      std::size_t) { self->CloseSocket(); });
    }

    void DoClose() {
        Closing = true;
        Ws.async_close(*CloseWith, [self = shared_from_this()](const boost::system::error_code&) {
            self->CloseSocket();
        });
    }

    void CloseSocket() {
        boost::system::error_code ignored;
        auto& socket = beast::get_lowest_layer(Ws).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void Release() {
        if (Counted) {
            Gw.Limits.Release(Address);
            Counted = false;
        }
    }
};

void GatewayServer::Impl::DoAccept() {
    Acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void GatewayServer::Impl::OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
    if (Stopping || ec == asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        // Out of descriptors and the like: try again a little later.
        AcceptRetry.expires_after(kAcceptRetry);
        AcceptRetry.async_wait([this](const boost::system::error_code& e) {
            if (!e && !Stopping) {
                DoAccept();
            }
        });
        return;
    }
    boost::system::error_code addressError;
    const std::string address = socket.remote_endpoint(addressError).address().to_string();
    const bool trusted = !addressError && IsTrustedProxy(address);
    bool admitted = !addressError;
    if (admitted && Sessions.size() >= Options.MaxConnections) {
        Metrics->Refused(Refusal::ConnectionCap);
        admitted = false;
    } else if (admitted && !trusted) {
        admitted = Admit(address);
    }
    if (admitted) {
        if (Options.SocketBuffer > 0) {
            boost::system::error_code ignored;
            socket.set_option(asio::socket_base::send_buffer_size(Options.SocketBuffer), ignored);
        }
        auto session = std::make_shared<Session>(*this, std::move(socket), NextId++);
        if (!trusted) {
            session->Address = address;
            session->Counted = true;
        }
        Sessions.emplace(session->Id, session);
        Metrics->Accepted();
        UpdateGauges();
        session->Start();
    } else {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    DoAccept();
}

void GatewayServer::Impl::WaitRelayReadable() {
    RelaySocket->async_wait(asio::posix::stream_descriptor::wait_read,
                            [this](const boost::system::error_code& ec) {
                                if (ec || Stopping) {
                                    return;
                                }
                                Relay->PollEvents();
                                WaitRelayReadable();
                            });
}

void GatewayServer::Impl::ServiceTick() {
    if (StopFlag != nullptr && StopFlag->load()) {
        Shutdown();
        return;
    }
    Relay->PollEvents();
    ServiceTimer.expires_after(kServiceInterval);
    ServiceTimer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) {
            ServiceTick();
        }
    });
}

void GatewayServer::Impl::Shutdown() {
    Stopping = true;
    boost::system::error_code ignored;
    Acceptor.close(ignored);
    AcceptRetry.cancel();
    std::vector<std::shared_ptr<Session>> open;
    for (auto& [id, s] : Sessions) {
        open.push_back(s);
    }
    for (auto& s : open) {
        s->End(CloseReason::Shutdown,
               websocket::close_reason(static_cast<websocket::close_code>(net::kCloseRelayLost),
                                       "gateway stopped"));
    }
    Relay->Flush();
    if (RelaySocket) {
        RelaySocket->cancel(ignored);
    }
    // The loop ends once the close handshakes are done (each bounded by kCloseTimeout).
}

GatewayServer::GatewayServer(GatewayOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

GatewayServer::~GatewayServer() {
    if (_impl->RelaySocket) {
        _impl->RelaySocket->release();
    }
    _impl->Sessions.clear();
    if (_impl->Relay) {
        _impl->Relay->Stop(LeaveValue());
    }
}

bool GatewayServer::Open(std::string& error) {
    Impl& g = *_impl;
    if (g.Options.Relays.empty()) {
        error = "no relay to serve";
        return false;
    }
    for (std::string& proxy : g.Options.TrustedProxies) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(proxy, ec);
        if (ec) {
            error = "trusted proxy \"" + proxy + "\" is not an IP address";
            return false;
        }
        proxy = address.to_string();
    }
    try {
        g.Metrics = std::make_unique<GatewayMetrics>(g.Options.MetricsBind, g.Options.MetricsPort);
    } catch (const std::exception& e) {
        error = std::string("metrics port: ") + e.what();
        return false;
    }
    boost::system::error_code ec;
    const auto bind = asio::ip::make_address(g.Options.Bind, ec);
    if (ec) {
        error = "bind address \"" + g.Options.Bind + "\" is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(bind, static_cast<unsigned short>(g.Options.Port));
    g.Acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        g.Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        g.Acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        g.Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + g.Options.Bind + ":" + std::to_string(g.Options.Port) + ": " +
                ec.message();
        return false;
    }

    g.Listener.PeerConnected = [&g](net::NetPeer& peer) {
        if (auto* s = static_cast<Session*>(peer.UserData)) {
            s->OnRelayConnected();
        }
    };
    g.Listener.NetworkReceive = [&g](net::NetPeer& peer, net::PayloadReader& reader,
                                     net::DeliveryMethod method) {
        if (auto* s = static_cast<Session*>(peer.UserData)) {
            s->FromRelay(method, reader.Data());
        }
    };
    g.Listener.PeerDisconnected = [](net::NetPeer& peer, const net::DisconnectInfo& info) {
        auto* s = static_cast<Session*>(peer.UserData);
        peer.UserData = nullptr;
        if (s != nullptr) {
            s->OnRelayDisconnected(info);
        }
    };
    g.Listener.NetworkError = [](const std::string& address, int socketError) {
        Log::Error("Relay endpoint error at {0}: socket error {1}", address, socketError);
    };
    g.Relay = std::make_unique<net::NetHost>(g.Listener,
                                             g.Options.MaxConnections * kRelaySlotsFactor + 1);
    g.Relay->Start();
    if (!g.Relay->IsRunning()) {
        error = "cannot open the relay endpoint's UDP socket";
        return false;
    }
    g.RelaySocket = std::make_unique<asio::posix::stream_descriptor>(g.Io, g.Relay->SocketHandle());
    g.UpdateGauges();
    std::string relays;
    for (const auto& r : g.Options.Relays) {
        relays += (relays.empty() ? "" : ",") + r.Text();
    }
    Log::Info("Listening on {0}:{1} (relays {2}, metrics port {3})", g.Options.Bind, Port(), relays,
              MetricsPort());
    return true;
}

int GatewayServer::Port() const {
    boost::system::error_code ec;
    const auto endpoint = _impl->Acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

int GatewayServer::MetricsPort() const {
    return _impl->Metrics ? _impl->Metrics->Port() : 0;
}

void GatewayServer::Run(const std::atomic<bool>& stop) {
    Impl& g = *_impl;
    g.StopFlag = &stop;
    g.DoAccept();
    g.WaitRelayReadable();
    g.ServiceTick();
    g.Io.run();
    g.Relay->Stop(LeaveValue());
}

}  // namespace gateway
