#include "RelayServer.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <unordered_map>
#include <vector>

#include <enet/enet.h>

#include "EnetBlocks.h"
#include "RateLimiter.h"
#include "RelayMetrics.h"
#include "RelayRooms.h"
#include "SocketBatch.h"
#include "engine/core/Log.h"
#include "net/Packets.h"
#include "net/RelayShards.h"

namespace relay {

using engine::Log;
using net::EndPacket;
using net::EndReason;

namespace {

constexpr std::size_t kChannels = 3;
// The clients' messages are at most 13 bytes; anything much larger is refused by ENet.
constexpr std::size_t kMaxPacketSize = 256;
constexpr std::size_t kMaxWaitingData = 64 * 1024;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// A vanished peer is noticed within 5 seconds: pings every 0.5 s when nothing else
// arrives, and a reliable command unanswered for 4 s drops the connection.
constexpr std::uint32_t kPingIntervalMs = 500;
constexpr std::uint32_t kTimeoutLimit = 32;
constexpr std::uint32_t kTimeoutMinimumMs = 3000;
constexpr std::uint32_t kTimeoutMaximumMs = 4000;
constexpr std::uint32_t kSilenceLimitMs = 4000;
constexpr std::uint32_t kMinRoundTripVarianceMs = 20;
// A peer being disconnected that never confirms is let go after this.
constexpr auto kClosingLimit = std::chrono::seconds(10);
constexpr auto kHousekeepingInterval = std::chrono::milliseconds(250);
// Half a second of steps at 50 a second.
constexpr std::size_t kMaxUnacknowledgedSteps = 25;
constexpr std::size_t kMaxTrackedAddresses = 65536;
constexpr auto kShutdownGrace = std::chrono::seconds(1);
// The shortest loop turn. Steps, inputs and acknowledgements wait at most this long,
// and under load every ENet service handles many datagrams at once (each service
// walks every peer slot twice, whatever it finds to do).
constexpr auto kMinTurn = std::chrono::microseconds(1000);
// ENet reads this many datagrams per service call at most.
constexpr std::uint32_t kEnetDatagramsPerService = 256;
constexpr int kMaxServiceRounds = 8;

// The disconnect payload that tells a peer why it is being dropped.
std::uint32_t DisconnectData(EndReason reason) {
    return net::EndPacketToDisconnectData(EndPacket(reason));
}

// Handshake: in ENet's connection handshake (no connect event yet). Pending: connected,
// no room named yet.
enum class PeerKind : std::uint8_t { Free, Handshake, Pending, Player, Closing };

// ENet's states of a peer whose connection request arrived and whose handshake has not
// finished.
bool InHandshake(ENetPeerState state) {
    return state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
           state == ENET_PEER_STATE_CONNECTION_PENDING ||
           state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

struct PeerState {
    PeerKind Kind = PeerKind::Free;
    Clock::time_point Since{};
    std::uint32_t ConnectId = 0;  // of the handshake being timed
    // When the connection request that took this slot was let in (a serial; the
    // higher, the newer). Set for handshakes; others keep a stale value.
    std::uint64_t Admitted = 0;
};

}  // namespace

struct RelayServer::Impl {
    explicit Impl(RelayOptions o)
        : Options(std::move(o)),
          Connects(Options.ConnectRate, Options.ConnectBurst, kMaxTrackedAddresses) {}

    RelayOptions Options;
    ENetHost* Host = nullptr;
    int Port = 0;
    std::vector<PeerState> Peers;
    // The rooms, made when the socket opens (they need the number of peer slots).
    std::unique_ptr<RelayRooms> Rooms;
    AddressRateLimiter Connects;
    std::uint64_t NextAdmission = 0;
    // AdmitConnect's count of connecting peers per address, kept for its buckets.
    std::unordered_map<std::uint32_t, int> ConnectingByAddress;
    RelayStats Counters;
    std::uint32_t SeenReceived = 0;  // ENet's 32-bit datagram totals at the last look
    std::uint32_t SeenSent = 0;
    std::uint64_t SeenSendErrors = 0;
    std::unique_ptr<RelayMetrics> Metrics;
    Clock::time_point LastSocketErrorLog{};
    Clock::time_point LastFullLog{};
    Clock::time_point LastStatsLog{};

    static thread_local Impl* Current;

    std::size_t IndexOf(const ENetPeer* peer) const {
        return static_cast<std::size_t>(peer - Host->peers);
    }
    PeerState& StateOf(const ENetPeer* peer) { return Peers[IndexOf(peer)]; }

    Clock::duration Seconds(double s) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    // --- sending ---------------------------------------------------------------

    // Carries out what the rooms asked for, in order.
    void CarryOut() {
        for (const RoomSend& s : Rooms->Sends()) {
            ENetPeer* to = &Host->peers[static_cast<std::size_t>(s.To)];
            switch (s.What) {
                case RoomSend::Kind::ToPeer:
                    SendReliable(to, s.Channel, s.Payload());
                    break;
                case RoomSend::Kind::ToBoth:
                    SendToBoth(to, &Host->peers[static_cast<std::size_t>(s.Also)], s.Payload());
                    break;
                case RoomSend::Kind::Disconnect:
                    Refuse(to, s.Reason);
                    break;
            }
        }
        Rooms->ClearSends();
    }

    void SendReliable(ENetPeer* peer, std::uint8_t channel, std::span<const std::uint8_t> data) {
        ENetPacket* packet =
            enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet != nullptr && enet_peer_send(peer, channel, packet) == 0) {
            return;
        }
        if (packet != nullptr) {
            enet_packet_destroy(packet);
        }
        if (channel == kStateCheckChannel) {
            // The rooms counted it as passed on.
            --Counters.StateHashes;
            ++Counters.StateHashesDropped;
        }
    }

    // One packet, shared by both players of a room.
    void SendToBoth(ENetPeer* first, ENetPeer* second, std::span<const std::uint8_t> data) {
        ENetPacket* packet =
            enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet == nullptr) {
            return;
        }
        enet_peer_send(first, kReliableChannel, packet);
        enet_peer_send(second, kReliableChannel, packet);
        if (packet->referenceCount == 0) {
            enet_packet_destroy(packet);
        }
    }

    // Ends the connection of a peer with the given reason; its slot is free again
    // once ENet confirms the disconnect.
    void Refuse(ENetPeer* peer, EndReason reason) {
        PeerState& st = StateOf(peer);
        st.Kind = PeerKind::Closing;
        st.Since = Clock::now();
        enet_peer_disconnect(peer, DisconnectData(reason));
    }

    // "refused: full" lines, at most one a second (a full relay may be asked often).
    void LogFull(const std::string& who, const char* what) {
        ++Counters.RefusedFull;
        const auto now = Clock::now();
        if (now - LastFullLog >= std::chrono::seconds(1)) {
            LastFullLog = now;
            Log::Info("Connection from {0} refused: full ({1}; {2} refused so far)", who, what,
                      Counters.RefusedFull);
        }
    }

    // Messages to the peer not yet acknowledged (sent or still queued), beyond what its
    // round trip explains, are more than kMaxUnacknowledgedSteps.
    bool Backlogged(ENetPeer* peer) const {
        const std::size_t waiting =
            enet_list_size(&peer->sentReliableCommands) + enet_list_size(&peer->outgoingCommands);
        const std::size_t inFlight = static_cast<std::size_t>(peer->roundTripTime) *
                                     static_cast<std::size_t>(Options.StepHz) / 1000;
        return waiting > kMaxUnacknowledgedSteps + inFlight;
    }

    // --- events ----------------------------------------------------------------

    void OnConnect(ENetPeer* peer, Clock::time_point now) {
        enet_peer_ping_interval(peer, kPingIntervalMs);
        enet_peer_timeout(peer, kTimeoutLimit, kTimeoutMinimumMs, kTimeoutMaximumMs);
        PeerState& st = StateOf(peer);
        st = PeerState{};
        st.Kind = PeerKind::Pending;
        st.Since = now;
    }

    void OnReceive(ENetEvent& ev, Clock::time_point now) {
        const std::span<const std::uint8_t> data(ev.packet->data, ev.packet->dataLength);
        PeerState& st = StateOf(ev.peer);
        const PeerId id = static_cast<PeerId>(IndexOf(ev.peer));
        switch (st.Kind) {
            case PeerKind::Pending:
                if (Rooms->OnJoinMessage(id, {ev.peer->address.host, ev.peer->address.port},
                                         ev.peer->channelCount, data, now)) {
                    st.Kind = PeerKind::Player;
                }
                CarryOut();
                break;
            case PeerKind::Player:
                Rooms->OnPlayerMessage(id, ev.channelID, data, now);
                CarryOut();
                break;
            case PeerKind::Handshake:  // the connect event is on its way
            case PeerKind::Closing:
            case PeerKind::Free:
                break;
        }
        enet_packet_destroy(ev.packet);
    }

    // A peer is gone: it closed the connection (a client that leaves on purpose says so
    // with a non-zero value) or it fell silent.
    void PeerGone(ENetPeer* peer, bool leftOnPurpose) {
        PeerState& st = StateOf(peer);
        if (st.Kind == PeerKind::Player) {
            Rooms->OnPlayerGone(static_cast<PeerId>(IndexOf(peer)), leftOnPurpose);
            CarryOut();
        }
        st = PeerState{};
    }

    void OnDisconnect(ENetEvent& ev) { PeerGone(ev.peer, ev.data != 0); }

    // Milliseconds since anything arrived from the peer.
    std::uint32_t SilentFor(const ENetPeer* peer) const {
        const std::uint32_t d = Host->serviceTime - peer->lastReceiveTime;
        return d > 0x80000000u ? 0 : d;  // received after the last service time
    }

    void Housekeeping(Clock::time_point now) {
        CountDatagrams();
        const auto joinLimit = Seconds(Options.JoinTimeout);
        const auto handshakeLimit = Seconds(Options.HandshakeTimeout);
        for (std::size_t i = 0; i < Peers.size(); ++i) {
            PeerState& st = Peers[i];
            ENetPeer* peer = &Host->peers[i];
            if (st.Kind == PeerKind::Free || st.Kind == PeerKind::Handshake) {
                // Handshakes are timed from the first time they are seen here; one that
                // ENet gave up on (it says nothing then) frees its entry.
                if (!InHandshake(peer->state)) {
                    st = PeerState{};
                } else if (st.Kind == PeerKind::Free || st.ConnectId != peer->connectID) {
                    st.Kind = PeerKind::Handshake;
                    st.Since = now;
                    st.ConnectId = peer->connectID;
                } else if (now - st.Since > handshakeLimit) {
                    // Half-open: the client never confirmed. The slot is free at once.
                    ++Counters.ExpiredHandshakes;
                    enet_peer_reset(peer);
                    st = PeerState{};
                }
            } else if (st.Kind == PeerKind::Pending && now - st.Since > joinLimit) {
                ++Counters.RefusedError;
                ++Counters.JoinTimeouts;
                Refuse(peer, EndReason::Error);
            } else if (st.Kind == PeerKind::Closing && now - st.Since > kClosingLimit) {
                enet_peer_reset(peer);
                st = PeerState{};
            } else if (st.Kind == PeerKind::Player && SilentFor(peer) > kSilenceLimitMs) {
                // Live peers answer the pings every half second; ENet's own timeout
                // only looks at retransmissions, whose spacing doubles, and can take
                // longer than this.
                PeerGone(peer, false);
                enet_peer_reset(peer);
            } else if (st.Kind == PeerKind::Player &&
                       peer->roundTripTimeVariance < kMinRoundTripVarianceMs) {
                // Clients acknowledge once per rendered frame, so acknowledgements come
                // late by up to a frame. ENet resends after the round trip plus four
                // times its variance; a floor under the variance keeps it from resending
                // steps that are merely waiting for the client's next frame, which
                // would add load exactly when the server is busiest.
                peer->roundTripTimeVariance = kMinRoundTripVarianceMs;
            }
        }
        Connects.Prune(now);
        if (Metrics) {
            RelayStats snapshot = Counters;
            CountPeers(snapshot);
            Metrics->Publish(snapshot);
        }
    }

    // Called by ENet for every datagram before it parses it. A datagram addressed to
    // no peer can only open a connection: those are rate-limited per source address.
    static int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent* /*event*/) {
        Impl* self = Current;
        if (self == nullptr || host->receivedDataLength < 2) {
            return 0;
        }
        const std::uint16_t raw =
            static_cast<std::uint16_t>((host->receivedData[0] << 8) | host->receivedData[1]);
        const std::uint16_t peerId =
            raw & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
        if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID) {
            return 0;
        }
        if (!self->Rooms->IsGateway(host->receivedAddress.host) &&
            !self->Connects.Allow(host->receivedAddress.host, Clock::now())) {
            ++self->Counters.RateLimited;
            return 1;
        }
        return self->AdmitConnect(host->receivedAddress) ? 0 : 1;
    }

    // A connection request that passed the rate limit: dropped (the client tries again
    // or gives up) when its address has too many connections that are still
    // connecting, or when no slot is free. When the relay's cap of connecting peers is
    // reached, a request takes the place of a handshake from an address with more
    // connecting peers than its own (the one with the most, its oldest handshake), and
    // is dropped when there is none: a flood from a few addresses cannot keep out an
    // address that has nothing pending, and a flood from many addresses (forged ones
    // too, since a half-open handshake needs no answer) turns the cap over oldest
    // first, which a real client's handshake outlasts. ENet itself looks through every
    // peer for each request, so this scan costs what the request costs anyway.
    bool AdmitConnect(const ENetAddress& from) {
        std::size_t fromAddress = 0;
        std::size_t connecting = 0;
        std::size_t freeSlot = Host->peerCount;  // ENet takes the lowest free slot
        for (std::size_t i = 0; i < Host->peerCount; ++i) {
            const ENetPeer& peer = Host->peers[i];
            if (IsConnecting(i)) {
                ++connecting;
                if (peer.address.host == from.host) {
                    ++fromAddress;
                }
            }
            if (freeSlot == Host->peerCount && peer.state == ENET_PEER_STATE_DISCONNECTED) {
                freeSlot = i;
            }
        }
        const bool gateway = Rooms->IsGateway(from.host);
        if (!gateway && fromAddress >= static_cast<std::size_t>(Options.MaxConnectingPerAddress)) {
            ++Counters.RefusedConnecting;
            return false;
        }
        if (connecting >= static_cast<std::size_t>(Options.MaxConnecting)) {
            const std::size_t victim = CrowdedOutHandshake(gateway ? 0 : fromAddress);
            if (victim == Host->peerCount) {
                ++Counters.RefusedConnecting;
                return false;
            }
            ++Counters.HandshakesCrowdedOut;
            enet_peer_reset(&Host->peers[victim]);
            Peers[victim] = PeerState{};
            freeSlot = std::min(freeSlot, victim);
        }
        if (freeSlot == Host->peerCount) {
            LogFull(AddressText({from.host, from.port}), "no connection slot free");
            return false;
        }
        Peers[freeSlot].Admitted = ++NextAdmission;
        return true;
    }

    // In ENet's handshake, or connected without having named a room.
    bool IsConnecting(std::size_t i) const {
        const ENetPeer& peer = Host->peers[i];
        return InHandshake(peer.state) ||
               (peer.state == ENET_PEER_STATE_CONNECTED && Peers[i].Kind == PeerKind::Pending);
    }

    // The handshake that a request from an address with `own` connecting peers may
    // take the place of: the oldest of the address with the most connecting peers,
    // if that is more than `own`. A gateway's handshakes keep their place. Host->peerCount
    // when there is none.
    std::size_t CrowdedOutHandshake(std::size_t own) {
        ConnectingByAddress.clear();
        for (std::size_t i = 0; i < Host->peerCount; ++i) {
            if (IsConnecting(i)) {
                ++ConnectingByAddress[Host->peers[i].address.host];
            }
        }
        std::size_t best = Host->peerCount;
        int bestCount = static_cast<int>(own);
        for (std::size_t i = 0; i < Host->peerCount; ++i) {
            if (!InHandshake(Host->peers[i].state) ||
                Rooms->IsGateway(Host->peers[i].address.host)) {
                continue;
            }
            const int count = ConnectingByAddress[Host->peers[i].address.host];
            if (count > bestCount || (count == bestCount && best != Host->peerCount &&
                                      Peers[i].Admitted < Peers[best].Admitted)) {
                best = i;
                bestCount = count;
            }
        }
        return best;
    }

    void CountPeers(RelayStats& s) const {
        s.Peers = 0;
        s.Handshakes = 0;
        s.Unjoined = 0;
        for (std::size_t i = 0; i < Peers.size(); ++i) {
            const bool handshake = InHandshake(Host->peers[i].state);
            if (Peers[i].Kind != PeerKind::Free || handshake) {
                ++s.Peers;
            }
            if (handshake) {
                ++s.Handshakes;
            } else if (Peers[i].Kind == PeerKind::Pending) {
                ++s.Unjoined;
            }
        }
        s.RoomsOpen = Rooms ? Rooms->OpenRooms() : 0;
        s.RoomsPlaying = Rooms ? Rooms->PlayingRooms() : 0;
    }

    // ENet counts datagrams in 32 bits; the totals here are 64-bit.
    void CountDatagrams() {
        Counters.DatagramsIn += Host->totalReceivedPackets - SeenReceived;
        Counters.DatagramsOut += Host->totalSentPackets - SeenSent;
        SeenReceived = Host->totalReceivedPackets;
        SeenSent = Host->totalSentPackets;
    }

    void LogStats() {
        CountDatagrams();
        const SocketBatchStats io = SocketBatch::Stats();
        RelayStats s = Counters;
        CountPeers(s);
        Log::Info(
            "Stats: rooms {0} (playing {1}), peers {2}, opened {3}, closed {4}, steps {5}, "
            "refused no-room {6}, refused error {7}, bad messages {8}, dropped peers {9}, "
            "rate-limited {10}, datagrams in {11} out {12}, heap in use {13} bytes, connecting "
            "{14} (handshakes {15}, unjoined {16}), refused full {17}, refused connecting {18}, "
            "expired handshakes {19}, state hashes passed on {20} (dropped {21}), socket reads "
            "{22} writes {23}{24}, steps skipped for a lagging player {25}, refused for rooms per "
            "address {26}, handshakes crowded out {27}",
            s.RoomsOpen, s.RoomsPlaying, s.Peers, s.RoomsOpened, s.RoomsClosed, s.Steps,
            s.RefusedNoRoom, s.RefusedError, s.BadMessages, s.DroppedPeers, s.RateLimited,
            s.DatagramsIn, s.DatagramsOut, mallinfo2().uordblks, s.Handshakes + s.Unjoined,
            s.Handshakes, s.Unjoined, s.RefusedFull, s.RefusedConnecting, s.ExpiredHandshakes,
            s.StateHashes, s.StateHashesDropped, io.ReceiveCalls, io.SendCalls,
            SocketBatch::Active() ? "" : " (unbatched)", s.StepsHeld, s.RefusedAddressRooms,
            s.HandshakesCrowdedOut);
    }

    void Handle(ENetEvent& ev, Clock::time_point now) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                OnConnect(ev.peer, now);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                OnReceive(ev, now);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                OnDisconnect(ev);
                break;
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }

    void LogSocketError(int error) {
        const auto now = Clock::now();
        if (now - LastSocketErrorLog > std::chrono::seconds(1)) {
            LastSocketErrorLog = now;
            Log::Error("Socket error: {0}", std::strerror(error));
        }
    }

    // One turn of ENet without waiting: sends what was queued since the last turn (the
    // steps just made among it, each with the acknowledgements due to its peer), reads
    // what has arrived and handles every event. ENet reads at most
    // kEnetDatagramsPerService datagrams per call, so a turn calls it again while it
    // keeps finding that many (bounded, so that a flood cannot hold the timers).
    void ServiceTurn(Clock::time_point now) {
        for (int round = 0; round < kMaxServiceRounds; ++round) {
            const std::uint32_t before = Host->totalReceivedPackets;
            ENetEvent ev{};
            int r = enet_host_service(Host, &ev, 0);
            // An event from ENet's first pass (a timeout) ends the call before it reads.
            const bool gotEvent = r > 0;
            while (r > 0) {
                Handle(ev, now);
                r = enet_host_check_events(Host, &ev);
            }
            if (r < 0) {
                LogSocketError(errno);
            }
            const std::uint32_t read = Host->totalReceivedPackets - before;
            const bool mayHaveStoppedEarly = gotEvent && read == 0;
            if (!mayHaveStoppedEarly && read < kEnetDatagramsPerService &&
                !SocketBatch::HasReceived()) {
                break;
            }
        }
        FlushSends();
        ShowEnetOnlyUsedPeerSlots();
    }

    void FlushSends() {
        SocketBatch::Flush();
        const SocketBatchStats io = SocketBatch::Stats();
        if (io.SendErrors != SeenSendErrors) {
            SeenSendErrors = io.SendErrors;
            LogSocketError(io.LastSendError);
        }
    }

    // Sleeps until the next turn: no sooner than `earliest` (so that a busy relay
    // handles its traffic in batches instead of a turn per datagram), and then until
    // `wake` unless a datagram arrives first. Signals end the wait early.
    void WaitForTurn(Clock::time_point earliest, Clock::time_point wake) {
        auto now = Clock::now();
        if (now < earliest) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - now);
            timespec pause{static_cast<time_t>(ns.count() / 1000000000),
                           static_cast<long>(ns.count() % 1000000000)};
            nanosleep(&pause, nullptr);
            now = Clock::now();
        }
        if (SocketBatch::HasReceived()) {
            return;
        }
        const auto left = std::clamp<Clock::duration>(wake - now, Clock::duration::zero(),
                                                      std::chrono::milliseconds(50));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
        timespec timeout{static_cast<time_t>(ns.count() / 1000000000),
                         static_cast<long>(ns.count() % 1000000000)};
        pollfd fd{static_cast<int>(Host->socket), POLLIN, 0};
        ppoll(&fd, 1, &timeout, nullptr);
    }

    // ENet walks the first Host->peerCount slots twice in every service, whatever they
    // hold. A new connection takes the lowest free slot, so the slots in use stay at
    // the low end; ENet is shown those and, above the highest one in use, room for
    // every connection that may start before the next turn (AdmitConnect lets at most
    // MaxConnecting be connecting at once). Every slot above is free.
    void ShowEnetOnlyUsedPeerSlots() {
        std::size_t top = Host->peerCount;
        while (top > 0 && Host->peers[top - 1].state == ENET_PEER_STATE_DISCONNECTED) {
            --top;
        }
        const std::size_t headroom = static_cast<std::size_t>(Options.MaxConnecting) + 1;
        Host->peerCount = std::min(Peers.size(), top + headroom);
    }

    void ShowEnetEveryPeerSlot() { Host->peerCount = Peers.size(); }

    void Shutdown() {
        ShowEnetEveryPeerSlot();
        std::size_t peers = 0;
        for (std::size_t i = 0; i < Host->peerCount; ++i) {
            if (Peers[i].Kind == PeerKind::Handshake) {
                enet_peer_reset(&Host->peers[i]);
                Peers[i] = PeerState{};
            } else if (Peers[i].Kind != PeerKind::Free) {
                ++peers;
                enet_peer_disconnect(&Host->peers[i], DisconnectData(EndReason::Error));
                Peers[i].Kind = PeerKind::Closing;
            }
        }
        Log::Info("Shutting down: {0} rooms, {1} peers", Rooms->OpenRooms(), peers);
        Counters.RoomsClosed += Rooms->CloseAll();
        const auto deadline = Clock::now() + kShutdownGrace;
        while (Clock::now() < deadline) {
            const bool anyLeft = std::any_of(Peers.begin(), Peers.end(), [](const PeerState& p) {
                return p.Kind != PeerKind::Free;
            });
            if (!anyLeft) {
                break;
            }
            ServiceTurn(Clock::now());
            WaitForTurn(Clock::now() + kMinTurn, Clock::now() + std::chrono::milliseconds(10));
        }
        enet_host_flush(Host);
        FlushSends();
    }
};

thread_local RelayServer::Impl* RelayServer::Impl::Current = nullptr;

RelayServer::RelayServer(RelayOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

RelayServer::~RelayServer() {
    if (_impl->Host != nullptr) {
        SocketBatch::Detach();
        _impl->ShowEnetEveryPeerSlot();
        enet_host_destroy(_impl->Host);
    }
}

std::string CheckOptions(const RelayOptions& o) {
    // Written so that NaN fails every check.
    const auto within = [](double v, double low, double high) { return v >= low && v <= high; };
    if (o.MaxRooms < 1 || o.MaxRooms > kMaxRoomsLimit) {
        return fmt::format("--max-rooms must be between 1 and {}", kMaxRoomsLimit);
    }
    if (o.StepHz < 1 || o.StepHz > 1000) {
        return "--step-hz must be between 1 and 1000";
    }
    if (!within(o.Countdown, 0.0, 600.0)) {
        return "--countdown must be between 0 and 600 seconds";
    }
    if (o.Port < 0 || o.Port > 65535) {
        return "--port must be between 0 and 65535";
    }
    if (!within(o.ConnectRate, 0.001, 1e6)) {
        return "--connect-rate must be more than 0 (attempts a second)";
    }
    if (!within(o.ConnectBurst, 1.0, 1e6)) {
        return "--connect-burst must be at least 1";
    }
    if (!within(o.JoinTimeout, 0.001, 3600.0)) {
        return "--join-timeout must be more than 0 and at most 3600 seconds";
    }
    if (!within(o.RoomExpiry, 0.001, 86400.0 * 7)) {
        return "--room-expiry must be more than 0 and at most a week in seconds";
    }
    if (o.MaxRoomsPerAddress < 1 || o.MaxRoomsPerAddress > kMaxRoomsLimit) {
        return fmt::format("--max-rooms-per-address must be between 1 and {}", kMaxRoomsLimit);
    }
    if (o.MaxWaitingRoomsPerAddress < 1 || o.MaxWaitingRoomsPerAddress > o.MaxRoomsPerAddress) {
        return "--max-waiting-rooms-per-address must be between 1 and --max-rooms-per-address";
    }
    if (!within(o.HandshakeTimeout, 0.001, 60.0)) {
        return "--handshake-timeout must be more than 0 and at most 60 seconds";
    }
    if (o.MaxConnecting < 1 || o.MaxConnecting > 4000) {
        return "--max-connecting must be between 1 and 4000";
    }
    if (o.MaxConnectingPerAddress < 1 || o.MaxConnectingPerAddress > o.MaxConnecting) {
        return "--max-connecting-per-address must be between 1 and --max-connecting";
    }
    if (!within(o.BadMessageRate, 0.0, 1e6) || !within(o.BadMessageBurst, 1.0, 1e6)) {
        return "the bad-message rate must be 0 or more and its burst at least 1";
    }
    if (o.Shards < 1 || o.Shards > net::kMaxRelayShards) {
        return fmt::format("--shards must be between 1 and {}", net::kMaxRelayShards);
    }
    if (o.Shard < 0 || o.Shard >= o.Shards) {
        return fmt::format("--shard must be between 0 and {} (--shards {})", o.Shards - 1,
                           o.Shards);
    }
    for (const std::string& gateway : o.Gateways) {
        in_addr parsed{};
        if (inet_pton(AF_INET, gateway.c_str(), &parsed) != 1) {
            return fmt::format("--gateway must be an IPv4 address (not \"{}\")", gateway);
        }
    }
    if (o.MetricsPort < -1 || o.MetricsPort > 65535) {
        return "--metrics-port must be between 0 and 65535";
    }
    return {};
}

bool RelayServer::Open(std::string& error) {
    auto& o = _impl->Options;
    error = CheckOptions(o);
    if (!error.empty()) {
        return false;
    }
    if (!InitializeEnetWithBlockPool()) {
        error = "ENet failed to initialize";
        return false;
    }
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, o.Bind.c_str()) != 0) {
        error = fmt::format("cannot use bind address {}", o.Bind);
        return false;
    }
    address.port = static_cast<enet_uint16>(o.Port);
    // Two peers a room, and the connections that are still connecting (capped).
    const std::size_t peerCount = std::min<std::size_t>(
        ENET_PROTOCOL_MAXIMUM_PEER_ID,
        static_cast<std::size_t>(o.MaxRooms) * 2 + static_cast<std::size_t>(o.MaxConnecting));
    errno = 0;
    ENetHost* host = enet_host_create(&address, peerCount, kChannels, 0, 0);
    if (host == nullptr) {
        error = fmt::format("cannot listen on {}:{}: {}", o.Bind, o.Port,
                            errno != 0 ? std::strerror(errno) : "ENet host creation failed");
        return false;
    }
    host->maximumPacketSize = kMaxPacketSize;
    host->maximumWaitingData = kMaxWaitingData;
    host->intercept = &Impl::Intercept;
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, kSocketBuffer);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, kSocketBuffer);
    SocketBatch::Attach(static_cast<int>(host->socket));
    ENetAddress bound{};
    if (enet_socket_get_address(host->socket, &bound) == 0) {
        _impl->Port = bound.port;
    } else {
        _impl->Port = o.Port;
    }
    _impl->Host = host;
    for (const std::string& gateway : o.Gateways) {
        Log::Info("Gateway {0}: exempt from the limits per address", gateway);
    }
    _impl->Peers.assign(peerCount, PeerState{});
    _impl->Rooms = std::make_unique<RelayRooms>(o, peerCount, _impl->Counters);
    Impl* impl = _impl.get();
    _impl->Rooms->Backlogged = [impl](PeerId peer) {
        return impl->Backlogged(&impl->Host->peers[static_cast<std::size_t>(peer)]);
    };
    if (o.MetricsPort >= 0) {
        try {
            _impl->Metrics =
                std::make_unique<RelayMetrics>(o.MetricsBind, o.MetricsPort, o.Shard, o.Shards);
        } catch (const std::exception& e) {
            error = fmt::format("cannot serve metrics on {}:{}: {}", o.MetricsBind, o.MetricsPort,
                                e.what());
            return false;
        }
        Log::Info("Metrics on http://{0}:{1}/metrics", o.MetricsBind, _impl->Metrics->Port());
    }
    Log::Info(
        "Listening on {0}:{1} (max rooms {2}, countdown {3} s, {4} steps/s, shard {5} of {6})",
        o.Bind, _impl->Port, o.MaxRooms, o.Countdown, o.StepHz, o.Shard, o.Shards);
    return true;
}

int RelayServer::BoundPort() const {
    return _impl->Port;
}

int RelayServer::MetricsPort() const {
    return _impl->Metrics ? _impl->Metrics->Port() : 0;
}

void RelayServer::Run(const std::atomic<bool>& stop, std::atomic<bool>& logStats) {
    Impl& s = *_impl;
    Impl::Current = &s;
    auto nextHousekeeping = Clock::now() + kHousekeepingInterval;
    while (!stop.load()) {
        const auto turnStart = Clock::now();
        auto now = turnStart;
        s.Rooms->RunTimers(now);
        s.CarryOut();
        if (now >= nextHousekeeping) {
            s.Housekeeping(now);
            nextHousekeeping = now + kHousekeepingInterval;
        }
        // A storm of SIGUSR1 costs one line a second: the request waits until then.
        if (logStats.load() && now - s.LastStatsLog >= std::chrono::seconds(1)) {
            logStats.store(false);
            s.LastStatsLog = now;
            s.LogStats();
        }
        s.ServiceTurn(now);
        s.WaitForTurn(turnStart + kMinTurn, s.Rooms->NextTimerDue(nextHousekeeping));
    }
    s.Shutdown();
    s.LogStats();
    Impl::Current = nullptr;
}

RelayStats RelayServer::Stats() const {
    RelayStats s = _impl->Counters;
    _impl->CountPeers(s);
    return s;
}

}  // namespace relay
