// The co-op endpoint of a build that cannot send UDP (the browser page): every start
// and connection attempt ends in a network error at the next poll, which the co-op
// client reports like an unreachable relay. Co-op from a page goes through a
// WebSocket gateway instead.

#include <string>

#include "net/Transport.h"

namespace net {

struct NetHost::Impl {
    NetEventListener* Listener = nullptr;
    bool Running = false;
    bool ErrorPending = false;
    std::string Address;
};

NetHost::NetHost(NetEventListener& listener, std::size_t) : _impl(std::make_unique<Impl>()) {
    _impl->Listener = &listener;
}

NetHost::~NetHost() = default;

void NetHost::OpenOnlyLockstepChannels() {}

void NetHost::Start(const std::string&) {
    _impl->Running = true;
}

bool NetHost::IsRunning() const {
    return _impl->Running;
}

NetPeer* NetHost::Connect(const std::string& host, int port, std::span<const std::uint8_t>) {
    _impl->ErrorPending = true;
    _impl->Address = host + ":" + std::to_string(port);
    return nullptr;
}

void NetHost::PollEvents() {
    if (_impl->ErrorPending && _impl->Running) {
        _impl->ErrorPending = false;
        if (_impl->Listener->NetworkError) {
            _impl->Listener->NetworkError(_impl->Address, 0);
        }
    }
}

void NetHost::Service(std::uint32_t) {
    PollEvents();
}

void NetHost::Flush() {}

NetPeer* NetHost::FirstPeer() {
    return nullptr;
}

bool NetHost::Send(NetPeer&, std::span<const std::uint8_t>, DeliveryMethod) {
    return false;
}

void NetHost::Disconnect(NetPeer&, std::uint32_t) {}

void NetHost::Stop(std::uint32_t) {
    _impl->Running = false;
    _impl->ErrorPending = false;
}

int NetHost::SocketHandle() const {
    return -1;
}

bool NetPeer::IsConnected() const {
    return _host != nullptr && _handle != nullptr;  // never: no peer is ever made
}

std::uint32_t NetPeer::RoundTripTime() const {
    return 0;
}

}  // namespace net
