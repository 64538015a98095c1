#pragma once

// The reliable-UDP endpoint under the co-op client. Three channels: channel 0 reliable
// and ordered, channel 1 unreliable and sequenced (an older message than one already
// delivered is dropped, none is duplicated), channel 2 reliable and ordered on its own
// (the desync check: it never holds up the steps on channel 0). A peer that opened
// fewer channels (an older build) cannot be sent anything on channel 2: Send says false.
//
// A connection's payload is sent as the first message, reliable on channel 0, as soon
// as the connection is established. A disconnect carries a 32-bit value; a non-zero
// value is handed to the listener as two little-endian bytes (an EndPacket), zero as
// an empty payload. Events are queued by the endpoint and delivered to the listener
// only inside PollEvents or Service, on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "net/Payload.h"

namespace net {

enum class DeliveryMethod {
    ReliableOrdered,  // channel 0
    Sequenced,        // channel 1
    StateChecks,      // channel 2
};

enum class DisconnectReason {
    RemoteDisconnect,  // the other side closed the connection (its payload says why)
    ConnectionLost,    // no answer: the connection attempt failed or the peer timed out
};

class NetHost;

// One connection of an endpoint. Stays valid while its endpoint runs.
class NetPeer {
public:
    int Id() const { return _id; }
    bool IsConnected() const;
    // Round-trip time in milliseconds as the transport measures it.
    std::uint32_t RoundTripTime() const;
    // Free for the endpoint's user: which client of the user's this connection is.
    void* UserData = nullptr;

private:
    friend class NetHost;
    NetHost* _host = nullptr;
    void* _handle = nullptr;
    int _id = -1;
};

struct DisconnectInfo {
    DisconnectReason Reason = DisconnectReason::ConnectionLost;
    int SocketErrorCode = 0;
    // The disconnect payload: empty or the two bytes of an EndPacket.
    PayloadReader AdditionalData;
};

// Receives the endpoint's events; set the handlers before polling.
struct NetEventListener {
    std::function<void(NetPeer& peer, PayloadReader& reader, DeliveryMethod method)> NetworkReceive;
    std::function<void(NetPeer& peer, const DisconnectInfo& info)> PeerDisconnected;
    std::function<void(const std::string& address, int socketError)> NetworkError;
    // Optional: the connection is established (its payload has just been sent).
    std::function<void(NetPeer& peer)> PeerConnected;
};

// A client endpoint: one UDP socket with up to maxConnections outgoing connections
// (the game uses one, the load tool many).
class NetHost {
public:
    explicit NetHost(NetEventListener& listener, std::size_t maxConnections = 1);
    ~NetHost();
    NetHost(const NetHost&) = delete;
    NetHost& operator=(const NetHost&) = delete;

    // Tools and tests: the connections made from the next Start on open only channels
    // 0 and 1, as an older build's do.
    void OpenOnlyLockstepChannels();

    // Opens the local socket (on bindAddress if given, otherwise any address) and
    // stops a running endpoint first. A failure is reported as a network error at the
    // next poll.
    void Start(const std::string& bindAddress = "");
    bool IsRunning() const;

    // The browser build: connections go through the WebSocket gateway at `url` (ws://
    // or wss://), which opens the relay connection (net/GatewayFraming.h). The ENet
    // endpoint ignores it.
    void SetGatewayUrl(const std::string& url);

    // Opens a connection; `payload` is sent as its first message once it is
    // established. Returns null (and reports a network error at the next poll) when
    // the address does not resolve or no connection slot is free.
    NetPeer* Connect(const std::string& host, int port, std::span<const std::uint8_t> payload);

    // Delivers every queued event to the listener. A handler may stop or restart the
    // endpoint; events of the stopped endpoint are then dropped.
    void PollEvents();
    // Like PollEvents, but first waits up to timeoutMs for something to arrive.
    void Service(std::uint32_t timeoutMs);
    // Sends what has been queued without waiting for the next poll.
    void Flush();

    // The first established connection, or null.
    NetPeer* FirstPeer();
    // Queues a message; false when the peer is not connected.
    bool Send(NetPeer& peer, std::span<const std::uint8_t> data, DeliveryMethod method);
    // Closes one connection gently; it ends with a PeerDisconnected event.
    void Disconnect(NetPeer& peer, std::uint32_t data = 0);

    // Closes every connection (telling the other side at once, with `data` as the
    // disconnect value) and the socket. Nothing is raised.
    void Stop(std::uint32_t data = 0);

    // The socket's descriptor for waiting on several endpoints, or -1.
    int SocketHandle() const;

private:
    friend class NetPeer;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace net
