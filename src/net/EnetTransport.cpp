// The endpoint on ENet. This is the only file of the game that includes ENet.

#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include <enet/enet.h>
#include <fmt/format.h>

#include "net/Transport.h"

namespace net {
namespace {

// Channel numbers must stay below this count. The state-check channel comes last, so an endpoint
// that opens only two still has the other two under the same numbers.
constexpr std::size_t kChannels = 3;
constexpr std::uint8_t kReliableChannel = 0;
constexpr std::uint8_t kSequencedChannel = 1;
constexpr std::uint8_t kStateCheckChannel = 2;

// ENet orders packets within each channel separately, so a state check waiting to be resent does
// not hold back the messages on the reliable channel.
std::uint8_t ChannelOf(DeliveryMethod method) {
    switch (method) {
        case DeliveryMethod::ReliableOrdered:
            return kReliableChannel;
        case DeliveryMethod::Sequenced:
            return kSequencedChannel;
        case DeliveryMethod::StateChecks:
            return kStateCheckChannel;
    }
    return kReliableChannel;
}

// The reverse of ChannelOf. An unexpected channel number is reported as Sequenced, the method that
// promises least about delivery.
DeliveryMethod MethodOf(std::uint8_t channel) {
    switch (channel) {
        case kReliableChannel:
            return DeliveryMethod::ReliableOrdered;
        case kStateCheckChannel:
            return DeliveryMethod::StateChecks;
        default:
            return DeliveryMethod::Sequenced;
    }
}
// The server's messages are a few bytes; nothing larger is accepted.
constexpr std::size_t kMaxPacketSize = 4096;
// A vanished server is noticed within 5 seconds (pings every 0.5 s, a reliable
// command unanswered for 4.5 s drops the connection).
constexpr std::uint32_t kPingIntervalMs = 500;
// With these values a peer can be dropped 3 seconds after an unanswered reliable command if the
// resend backoff has reached its limit, and is dropped at 4.5 seconds whatever the backoff.
constexpr std::uint32_t kTimeoutLimit = 32;
constexpr std::uint32_t kTimeoutMinimumMs = 3000;
constexpr std::uint32_t kTimeoutMaximumMs = 4500;
// Bound on the events one poll delivers, so that a flood cannot hold the caller.
constexpr int kMaxEventsPerPoll = 65536;

// ENet's setup is process-wide, so all NetHost objects share one call, even when they are built on
// different threads.
void InitializeEnet() {
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

// Frees a received packet when the scope ends, even if a handler throws. Handlers must therefore
// finish with the payload before they return.
struct PacketGuard {
    ENetPacket* Packet;
    ~PacketGuard() { enet_packet_destroy(Packet); }
};

}  // namespace

// Holds the ENet host and the tables beside it. Peers and ConnectPayloads are indexed by ENet's
// peer slot. Generation rises whenever a host is opened or closed, which lets a loop notice that a
// handler has replaced the host under it. Errors wait in a queue, so a failing Start or Connect
// reports through the listener at the next poll and not from inside the call.
struct NetHost::Impl {
    // A maximum of 0 becomes 1, so there is at least one peer slot.
    Impl(NetHost& owner, NetEventListener& l, std::size_t max)
        : Owner(owner), Listener(l), MaxConnections(max == 0 ? 1 : max) {}

    // What the endpoint opens: every channel, or an older build's two.
    std::size_t Channels = kChannels;

    struct PendingError {
        std::string Address;
        int Code;
    };

    NetHost& Owner;
    NetEventListener& Listener;
    std::size_t MaxConnections;
    ENetHost* Host = nullptr;
    // Sized only in Start, so the pointers that Connect and FirstPeer hand out stay in place
    // between starts.
    std::vector<NetPeer> Peers;
    std::vector<std::vector<std::uint8_t>> ConnectPayloads;
    std::deque<PendingError> Errors;
    std::uint64_t Generation = 0;

    // The distance from the start of the host's peer array is the slot number: the third ENet peer
    // gives index 2. Host must be open.
    NetPeer& PeerOf(ENetPeer* p) {
        const auto index = static_cast<std::size_t>(p - Host->peers);
        NetPeer& peer = Peers[index];
        peer._handle = p;
        return peer;
    }

    // Returns false when the endpoint was stopped or restarted by a handler.
    bool DeliverErrors() {
        const std::uint64_t gen = Generation;
        while (!Errors.empty()) {
            // Copied and removed before the handler runs, because the handler may call Stop, which
            // clears the queue. An error it adds without opening or closing a host is delivered by
            // this same loop.
            const PendingError e = Errors.front();
            Errors.pop_front();
            if (Listener.NetworkError) {
                Listener.NetworkError(e.Address, e.Code);
            }
            if (Generation != gen) {
                return false;
            }
        }
        return true;
    }

    void Dispatch(ENetEvent& ev) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                NetPeer& peer = PeerOf(ev.peer);
                // This is the payload given to Connect. It is sent before PeerConnected runs, so
                // it goes ahead of anything the handler sends on the reliable channel. An empty
                // payload sends nothing.
                const auto& payload = ConnectPayloads[static_cast<std::size_t>(peer._id)];
                if (!payload.empty()) {
                    ENetPacket* packet = enet_packet_create(payload.data(), payload.size(),
                                                            ENET_PACKET_FLAG_RELIABLE);
                    // ENet takes over the packet only when sending succeeds; after a failure it
                    // still has to be freed here.
                    if (enet_peer_send(ev.peer, kReliableChannel, packet) < 0) {
                        enet_packet_destroy(packet);
                    }
                    enet_host_flush(Host);
                }
                if (Listener.PeerConnected) {
                    Listener.PeerConnected(peer);
                }
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                PacketGuard guard{ev.packet};
                NetPeer& peer = PeerOf(ev.peer);
                PayloadReader reader(
                    std::span<const std::uint8_t>(ev.packet->data, ev.packet->dataLength));
                const DeliveryMethod method = MethodOf(ev.channelID);
                if (Listener.NetworkReceive) {
                    Listener.NetworkReceive(peer, reader, method);
                }
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                NetPeer& peer = PeerOf(ev.peer);
                // Unpacks the low 16 bits of the disconnect data, low byte first: 0x0201 becomes
                // 0x01, 0x02.
                const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(ev.data & 0xFFu),
                                               static_cast<std::uint8_t>((ev.data >> 8) & 0xFFu)};
                DisconnectInfo info;
                // ENet gives 0 for a timeout, so a remote side that disconnects with 0 also shows
                // up as a lost connection, without additional data.
                if (ev.data != 0) {
                    info.Reason = DisconnectReason::RemoteDisconnect;
                    info.AdditionalData = PayloadReader(bytes);
                } else {
                    info.Reason = DisconnectReason::ConnectionLost;
                }
                if (Listener.PeerDisconnected) {
                    Listener.PeerDisconnected(peer, info);
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }
};

// True only in the fully connected state; a peer still connecting or already disconnecting gives
// false. After Stop the handle is null.
bool NetPeer::IsConnected() const {
    const auto* p = static_cast<const ENetPeer*>(_handle);
    return p != nullptr && p->state == ENET_PEER_STATE_CONNECTED;
}

std::uint32_t NetPeer::RoundTripTime() const {
    const auto* p = static_cast<const ENetPeer*>(_handle);
    return p != nullptr ? p->roundTripTime : 0;
}

NetHost::NetHost(NetEventListener& listener, std::size_t maxConnections)
    : _impl(std::make_unique<Impl>(*this, listener, maxConnections)) {
    InitializeEnet();
}

// Start and Connect read this count, so it has to be called before Start to shape the host being
// opened.
void NetHost::OpenOnlyLockstepChannels() {
    _impl->Channels = 2;
}

NetHost::~NetHost() {
    Stop();
}

// Closes any running host first. A failure is not returned: Host stays null and the error waits in
// the queue for the next poll.
void NetHost::Start(const std::string& bindAddress) {
    Stop();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    // Port 0 lets the system choose a free local port.
    address.port = 0;
    if (!bindAddress.empty() && enet_address_set_host_ip(&address, bindAddress.c_str()) != 0) {
        _impl->Errors.push_back({bindAddress, EADDRNOTAVAIL});
        return;
    }
    // Cleared so that an older errno is not reported as this failure. If the call fails without
    // setting it, the code becomes -1.
    errno = 0;
    ENetHost* host = enet_host_create(bindAddress.empty() ? nullptr : &address,
                                      _impl->MaxConnections, _impl->Channels, 0, 0);
    if (host == nullptr) {
        _impl->Errors.push_back(
            {bindAddress.empty() ? "local socket" : bindAddress, errno != 0 ? errno : -1});
        return;
    }
    host->maximumPacketSize = kMaxPacketSize;
    _impl->Host = host;
    ++_impl->Generation;
    _impl->Peers.assign(_impl->MaxConnections, NetPeer{});
    _impl->ConnectPayloads.assign(_impl->MaxConnections, {});
    for (std::size_t i = 0; i < _impl->Peers.size(); ++i) {
        _impl->Peers[i]._host = this;
        _impl->Peers[i]._id = static_cast<int>(i);
        // Points into ENet's own peer array, which lives until the host is destroyed; Stop sets
        // these handles back to null.
        _impl->Peers[i]._handle = &host->peers[i];
    }
}

void NetHost::SetGatewayUrl(const std::string&) {}

bool NetHost::IsRunning() const {
    return _impl->Host != nullptr;
}

// Only begins the connection: the returned peer is not connected until a later Service sees the
// connect event, and the payload goes out then. On failure it returns null, with an error in the
// queue.
NetPeer* NetHost::Connect(const std::string& host, int port,
                          std::span<const std::uint8_t> payload) {
    const std::string where = fmt::format("{}:{}", host, port);
    if (_impl->Host == nullptr) {
        // A failed Start has already queued the real cause, so ENOTCONN is added only when nothing
        // is waiting.
        if (_impl->Errors.empty()) {
            _impl->Errors.push_back({where, ENOTCONN});
        }
        return nullptr;
    }
    ENetAddress address{};
    // The range is checked before the cast to 16 bits, where 70000 would wrap to 4464. Resolving a
    // host name here can block the caller.
    if (port <= 0 || port > 65535 || enet_address_set_host(&address, host.c_str()) != 0) {
        _impl->Errors.push_back({where, EADDRNOTAVAIL});
        return nullptr;
    }
    address.port = static_cast<enet_uint16>(port);
    ENetPeer* p = enet_host_connect(_impl->Host, &address, _impl->Channels, 0);
    if (p == nullptr) {
        _impl->Errors.push_back({where, EMFILE});
        return nullptr;
    }
    enet_peer_ping_interval(p, kPingIntervalMs);
    enet_peer_timeout(p, kTimeoutLimit, kTimeoutMinimumMs, kTimeoutMaximumMs);
    NetPeer& peer = _impl->PeerOf(p);
    // The slot may have served an earlier connection, whose user data must not carry over.
    peer.UserData = nullptr;
    // Copied, so the caller may reuse its buffer before the connection is made.
    _impl->ConnectPayloads[static_cast<std::size_t>(peer._id)].assign(payload.begin(),
                                                                      payload.end());
    // Sends the connect request now and does not leave it for the next poll.
    enet_host_flush(_impl->Host);
    return &peer;
}

void NetHost::PollEvents() {
    Service(0);
}

// Delivers waiting errors first, then network events. Only the first ENet call may wait for
// timeoutMs; later ones return at once.
void NetHost::Service(std::uint32_t timeoutMs) {
    if (!_impl->DeliverErrors() || _impl->Host == nullptr) {
        return;
    }
    const std::uint64_t gen = _impl->Generation;
    ENetEvent ev{};
    int r = enet_host_service(_impl->Host, &ev, timeoutMs);
    for (int delivered = 0; delivered < kMaxEventsPerPoll; ++delivered) {
        if (r == 0) {
            // Nothing queued any more: read the socket once more before giving up.
            r = enet_host_service(_impl->Host, &ev, 0);
            if (r == 0) {
                return;
            }
        }
        if (r < 0) {
            _impl->Errors.push_back({"socket", errno != 0 ? errno : -1});
            _impl->DeliverErrors();
            return;
        }
        _impl->Dispatch(ev);
        // A handler may have stopped or restarted the endpoint, which destroys the host this loop
        // was using. The generation also catches a restart, where Host is non-null but different.
        if (_impl->Generation != gen || _impl->Host == nullptr) {
            return;
        }
        // Takes events ENet has already queued without reading the socket; when it returns 0, the
        // next pass reads the socket.
        r = enet_host_check_events(_impl->Host, &ev);
    }
}

void NetHost::Flush() {
    if (_impl->Host != nullptr) {
        enet_host_flush(_impl->Host);
    }
}

NetPeer* NetHost::FirstPeer() {
    if (_impl->Host == nullptr) {
        return nullptr;
    }
    for (auto& peer : _impl->Peers) {
        if (peer.IsConnected()) {
            return &peer;
        }
    }
    return nullptr;
}

// True means the packet was handed to ENet, not that it arrived. It goes out with a later flush or
// service call.
bool NetHost::Send(NetPeer& peer, std::span<const std::uint8_t> data, DeliveryMethod method) {
    if (_impl->Host == nullptr || !peer.IsConnected()) {
        return false;
    }
    // Without the reliable flag a lost packet is not resent, and one that arrives after a newer
    // one is dropped.
    const bool reliable = method != DeliveryMethod::Sequenced;
    ENetPacket* packet =
        enet_packet_create(data.data(), data.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet == nullptr) {
        return false;
    }
    // A channel the peer did not open (an older build has two) fails here.
    if (enet_peer_send(static_cast<ENetPeer*>(peer._handle), ChannelOf(method), packet) < 0) {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

// Asks for an orderly disconnect; the peer stays until later service calls complete it and
// PeerDisconnected is raised.
void NetHost::Disconnect(NetPeer& peer, std::uint32_t data) {
    if (_impl->Host != nullptr && peer._handle != nullptr) {
        enet_peer_disconnect(static_cast<ENetPeer*>(peer._handle), data);
    }
}

// Drops waiting errors even when no host is open, which is why Start calls it before queueing its
// own. The remaining peers are told at once with the given data, and ENet raises no local event
// for this, so PeerDisconnected is not called.
void NetHost::Stop(std::uint32_t data) {
    _impl->Errors.clear();
    if (_impl->Host == nullptr) {
        return;
    }
    ENetHost* host = _impl->Host;
    // Cleared, and the generation raised, before the teardown, so a Service loop further up the
    // stack returns without touching the destroyed host.
    _impl->Host = nullptr;
    ++_impl->Generation;
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED) {
            enet_peer_disconnect_now(&host->peers[i], data);
        }
    }
    enet_host_destroy(host);
    for (auto& peer : _impl->Peers) {
        peer._handle = nullptr;
    }
}

int NetHost::SocketHandle() const {
    return _impl->Host != nullptr ? static_cast<int>(_impl->Host->socket) : -1;
}

}  // namespace net
