// The endpoint in the browser, which cannot send UDP: every connection is a WebSocket
// to the gateway (throng-gateway), which holds the relay connection for it and copies
// the messages both ways (the framing is in net/GatewayFraming.h). This is the only
// file of the game that includes emscripten's WebSocket API.
//
// The browser calls the socket callbacks between frames; they only queue events, which
// PollEvents delivers, as the ENet endpoint does. A WebSocket is reliable and ordered,
// so every channel arrives in order: the sequenced channel simply never drops.

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <emscripten/websocket.h>

#include "net/GatewayFraming.h"
#include "net/Transport.h"

namespace net {
namespace {

constexpr std::size_t kMaxPacketSize = 4096;

std::uint8_t ChannelOf(DeliveryMethod method) {
    switch (method) {
        case DeliveryMethod::ReliableOrdered:
            return 0;
        case DeliveryMethod::Sequenced:
            return 1;
        case DeliveryMethod::StateChecks:
            return 2;
    }
    return 0;
}

DeliveryMethod MethodOf(std::uint8_t channel) {
    switch (channel) {
        case 0:
            return DeliveryMethod::ReliableOrdered;
        case 2:
            return DeliveryMethod::StateChecks;
        default:
            return DeliveryMethod::Sequenced;
    }
}

// The relay's address as a query parameter value: the colon percent-encoded, the host
// as it is (RelayHostProblem has ruled out spaces, colons and control characters).
std::string GatewayTarget(const std::string& gatewayUrl, const std::string& host, int port) {
    std::string url = gatewayUrl;
    url += gatewayUrl.find('?') == std::string::npos ? '?' : '&';
    url += "relay=";
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                           (u >= 'A' && u <= 'Z') || c == '.' || c == '-' || c == '_';
        if (plain) {
            url += c;
        } else {
            static const char* digits = "0123456789ABCDEF";
            url += '%';
            url += digits[u >> 4];
            url += digits[u & 15];
        }
    }
    url += "%3A" + std::to_string(port);
    return url;
}

}  // namespace

struct NetHost::Impl {
    Impl(NetHost& owner, NetEventListener& l, std::size_t max)
        : Owner(owner), Listener(l), MaxConnections(max == 0 ? 1 : max) {}

    // One connection slot: its socket while one is open.
    struct Connection {
        Impl* Owner = nullptr;
        std::size_t Slot = 0;
        EMSCRIPTEN_WEBSOCKET_T Socket = 0;
        std::vector<std::uint8_t> Payload;
        bool Open = false;
        bool Closing = false;
    };

    enum class Kind { Connected, Message, Closed, Error };
    struct Event {
        Kind What = Kind::Error;
        std::size_t Slot = 0;
        EMSCRIPTEN_WEBSOCKET_T Socket = 0;
        DeliveryMethod Method = DeliveryMethod::ReliableOrdered;
        std::vector<std::uint8_t> Data;  // a message's packet, or a disconnect payload
        bool Remote = false;             // Closed: the relay ended it (with Data)
        std::string Address;             // Error
        int Code = 0;                    // Error
    };

    NetHost& Owner;
    NetEventListener& Listener;
    std::size_t MaxConnections;
    std::string GatewayUrl;
    bool Running = false;
    std::uint64_t Generation = 0;
    std::vector<NetPeer> Peers;
    std::vector<std::unique_ptr<Connection>> Connections;
    std::deque<Event> Events;

    void Release(Connection& c, unsigned short code, const std::string& reason) {
        if (c.Socket <= 0) {
            return;
        }
        if (!c.Closing) {
            emscripten_websocket_close(c.Socket, code, reason.c_str());
        }
        emscripten_websocket_delete(c.Socket);
        c.Socket = 0;
        c.Open = false;
        c.Closing = false;
        c.Payload.clear();
    }

    static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent* e, void* user) {
        auto* c = static_cast<Connection*>(user);
        if (c->Socket != e->socket) {
            return EM_TRUE;
        }
        // The connection payload goes first, on the reliable channel, as the relay
        // expects it of every connection.
        std::vector<std::uint8_t> frame;
        frame.reserve(c->Payload.size() + 1);
        frame.push_back(0);
        frame.insert(frame.end(), c->Payload.begin(), c->Payload.end());
        emscripten_websocket_send_binary(c->Socket, frame.data(),
                                         static_cast<std::uint32_t>(frame.size()));
        c->Open = true;
        Event ev;
        ev.What = Kind::Connected;
        ev.Slot = c->Slot;
        ev.Socket = c->Socket;
        c->Owner->Events.push_back(std::move(ev));
        return EM_TRUE;
    }

    static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
        auto* c = static_cast<Connection*>(user);
        if (c->Socket != e->socket || e->isText || e->numBytes < 1 ||
            e->numBytes > kMaxPacketSize + 1) {
            return EM_TRUE;
        }
        Event ev;
        ev.What = Kind::Message;
        ev.Slot = c->Slot;
        ev.Socket = c->Socket;
        ev.Method = MethodOf(e->data[0]);
        ev.Data.assign(e->data + 1, e->data + e->numBytes);
        c->Owner->Events.push_back(std::move(ev));
        return EM_TRUE;
    }

    static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
        auto* c = static_cast<Connection*>(user);
        if (c->Socket != e->socket) {
            return EM_TRUE;
        }
        Event ev;
        ev.What = Kind::Closed;
        ev.Slot = c->Slot;
        ev.Socket = c->Socket;
        if (e->code == kCloseRelayDisconnect) {
            // The relay's disconnect value, handed on as the ENet endpoint does: a
            // non-zero value as two little-endian bytes (an EndPacket).
            const auto value = ParseDisconnectValue(e->reason);
            if (value && *value != 0) {
                ev.Remote = true;
                ev.Data = {static_cast<std::uint8_t>(*value & 0xFFu),
                           static_cast<std::uint8_t>((*value >> 8) & 0xFFu)};
            }
        }
        c->Open = false;
        c->Closing = true;
        c->Owner->Events.push_back(std::move(ev));
        return EM_TRUE;
    }

    // Returns false when the endpoint was stopped or restarted by a handler.
    bool Deliver(Event& ev) {
        const std::uint64_t gen = Generation;
        if (ev.What == Kind::Error) {
            if (Listener.NetworkError) {
                Listener.NetworkError(ev.Address, ev.Code);
            }
            return Generation == gen;
        }
        Connection& c = *Connections[ev.Slot];
        if (c.Socket != ev.Socket) {
            return true;  // an event of a connection closed since
        }
        NetPeer& peer = Peers[ev.Slot];
        switch (ev.What) {
            case Kind::Connected:
                if (Listener.PeerConnected) {
                    Listener.PeerConnected(peer);
                }
                break;
            case Kind::Message: {
                PayloadReader reader(ev.Data);
                if (Listener.NetworkReceive) {
                    Listener.NetworkReceive(peer, reader, ev.Method);
                }
                break;
            }
            case Kind::Closed: {
                Release(c, kCloseNormal, "");
                DisconnectInfo info;
                info.Reason = ev.Remote ? DisconnectReason::RemoteDisconnect
                                        : DisconnectReason::ConnectionLost;
                if (ev.Remote) {
                    info.AdditionalData = PayloadReader(ev.Data);
                }
                if (Listener.PeerDisconnected) {
                    Listener.PeerDisconnected(peer, info);
                }
                break;
            }
            case Kind::Error:
                break;
        }
        return Generation == gen;
    }

    void QueueError(const std::string& address, int code) {
        Event ev;
        ev.What = Kind::Error;
        ev.Address = address;
        ev.Code = code;
        Events.push_back(std::move(ev));
    }
};

bool NetPeer::IsConnected() const {
    const auto* c = static_cast<const NetHost::Impl::Connection*>(_handle);
    return c != nullptr && c->Socket > 0 && c->Open && !c->Closing;
}

std::uint32_t NetPeer::RoundTripTime() const {
    return 0;  // the browser does not tell a WebSocket's round trip
}

NetHost::NetHost(NetEventListener& listener, std::size_t maxConnections)
    : _impl(std::make_unique<Impl>(*this, listener, maxConnections)) {}

NetHost::~NetHost() {
    Stop();
}

void NetHost::OpenOnlyLockstepChannels() {}

void NetHost::SetGatewayUrl(const std::string& url) {
    _impl->GatewayUrl = url;
}

void NetHost::Start(const std::string&) {
    Stop();
    Impl& m = *_impl;
    if (emscripten_websocket_is_supported() == EM_FALSE) {
        m.QueueError("local socket", EPROTONOSUPPORT);
        return;
    }
    m.Running = true;
    ++m.Generation;
    m.Peers.assign(m.MaxConnections, NetPeer{});
    m.Connections.clear();
    for (std::size_t i = 0; i < m.MaxConnections; ++i) {
        auto c = std::make_unique<Impl::Connection>();
        c->Owner = &m;
        c->Slot = i;
        m.Peers[i]._host = this;
        m.Peers[i]._id = static_cast<int>(i);
        m.Peers[i]._handle = c.get();
        m.Connections.push_back(std::move(c));
    }
}

bool NetHost::IsRunning() const {
    return _impl->Running;
}

NetPeer* NetHost::Connect(const std::string& host, int port,
                          std::span<const std::uint8_t> payload) {
    Impl& m = *_impl;
    const std::string where = host + ":" + std::to_string(port);
    if (!m.Running) {
        if (m.Events.empty()) {
            m.QueueError(where, ENOTCONN);
        }
        return nullptr;
    }
    if (m.GatewayUrl.empty() || port <= 0 || port > 65535) {
        m.QueueError(where, EADDRNOTAVAIL);
        return nullptr;
    }
    Impl::Connection* slot = nullptr;
    for (auto& c : m.Connections) {
        if (c->Socket <= 0) {
            slot = c.get();
            break;
        }
    }
    if (slot == nullptr) {
        m.QueueError(where, EMFILE);
        return nullptr;
    }
    const std::string url = GatewayTarget(m.GatewayUrl, host, port);
    EmscriptenWebSocketCreateAttributes attributes;
    emscripten_websocket_init_create_attributes(&attributes);
    attributes.url = url.c_str();
    attributes.protocols = nullptr;
    attributes.createOnMainThread = EM_TRUE;
    const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attributes);
    if (socket <= 0) {
        m.QueueError(m.GatewayUrl, EADDRNOTAVAIL);
        return nullptr;
    }
    slot->Socket = socket;
    slot->Open = false;
    slot->Closing = false;
    slot->Payload.assign(payload.begin(), payload.end());
    emscripten_websocket_set_onopen_callback(socket, slot, &Impl::OnOpen);
    emscripten_websocket_set_onmessage_callback(socket, slot, &Impl::OnMessage);
    emscripten_websocket_set_onclose_callback(socket, slot, &Impl::OnClose);
    NetPeer& peer = m.Peers[slot->Slot];
    peer.UserData = nullptr;
    return &peer;
}

void NetHost::PollEvents() {
    Impl& m = *_impl;
    // Only what was queued before this poll: a handler's own sends queue nothing here.
    std::size_t count = m.Events.size();
    while (count-- > 0 && !m.Events.empty()) {
        Impl::Event ev = std::move(m.Events.front());
        m.Events.pop_front();
        if (!m.Deliver(ev)) {
            return;
        }
    }
}

void NetHost::Service(std::uint32_t) {
    // A page cannot wait: what has arrived is delivered, nothing more.
    PollEvents();
}

void NetHost::Flush() {}

NetPeer* NetHost::FirstPeer() {
    if (!_impl->Running) {
        return nullptr;
    }
    for (auto& peer : _impl->Peers) {
        if (peer.IsConnected()) {
            return &peer;
        }
    }
    return nullptr;
}

bool NetHost::Send(NetPeer& peer, std::span<const std::uint8_t> data, DeliveryMethod method) {
    auto* c = static_cast<Impl::Connection*>(peer._handle);
    if (!_impl->Running || c == nullptr || !peer.IsConnected() || data.size() > kMaxPacketSize) {
        return false;
    }
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + 1);
    frame.push_back(ChannelOf(method));
    frame.insert(frame.end(), data.begin(), data.end());
    return emscripten_websocket_send_binary(c->Socket, frame.data(),
                                            static_cast<std::uint32_t>(frame.size())) ==
           EMSCRIPTEN_RESULT_SUCCESS;
}

void NetHost::Disconnect(NetPeer& peer, std::uint32_t data) {
    auto* c = static_cast<Impl::Connection*>(peer._handle);
    if (!_impl->Running || c == nullptr || c->Socket <= 0 || c->Closing) {
        return;
    }
    // The close event that follows ends the connection with a PeerDisconnected.
    emscripten_websocket_close(c->Socket, kCloseNormal, DisconnectValueText(data).c_str());
    c->Closing = true;
}

void NetHost::Stop(std::uint32_t data) {
    Impl& m = *_impl;
    m.Events.clear();
    if (!m.Running) {
        return;
    }
    m.Running = false;
    ++m.Generation;
    for (auto& c : m.Connections) {
        m.Release(*c, kCloseNormal, DisconnectValueText(data));
    }
    for (auto& peer : m.Peers) {
        peer._handle = nullptr;
    }
}

int NetHost::SocketHandle() const {
    return -1;
}

}  // namespace net
