#pragma once

// The co-op relay: pairs two game clients in a room and sends both the same stream of
// lockstep steps made from their inputs. One process, one UDP socket, many rooms;
// single-threaded.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace relay {

struct RelayOptions {
    std::string Bind = "0.0.0.0";
    int Port = 9050;  // 0: any free port (the log line "Listening on" names it)
    int MaxRooms = 1000;
    double Countdown = 3.0;  // seconds from the second player's arrival to the first step
    int StepHz = 50;
    // Connection attempts per source address: sustained rate a second and burst.
    double ConnectRate = 30.0;
    double ConnectBurst = 60.0;
    double JoinTimeout = 5.0;   // a connection must name its room within this
    double RoomExpiry = 600.0;  // a room nobody joins is closed after this
    // Rooms one source address may hold (rooms with a player from it, counted once
    // each) and, among them, rooms it opened that nobody has joined yet. Beyond either
    // cap a create (or, beyond the first, a join) is refused with Error.
    int MaxRoomsPerAddress = 32;
    int MaxWaitingRoomsPerAddress = 16;
    // IPv4 addresses of gateways (a WebSocket gateway connects many browser players
    // from its one address): connections from them are exempt from every limit per
    // source address (connection rate, connecting peers and their fair share under
    // pressure, rooms held and waiting). None by default.
    std::vector<std::string> Gateways;
    // Connections that are still connecting (in ENet's handshake, or connected without
    // having named a room): how long the handshake may take, and how many there may be
    // per source address and in all. Beyond either cap new attempts are dropped.
    double HandshakeTimeout = 3.0;
    int MaxConnectingPerAddress = 8;
    int MaxConnecting = 256;
    // Malformed or unknown messages a player may send: a second and burst.
    double BadMessageRate = 5.0;
    double BadMessageBurst = 20.0;
    // This relay's shard among `Shards` relays: it issues only room numbers of shard
    // `Shard` (net/RelayShards.h).
    int Shard = 0;
    int Shards = 1;
    // Prometheus metrics over HTTP at /metrics: -1 off, 0 any free port (the log line
    // "Metrics on" names it).
    int MetricsPort = -1;
    std::string MetricsBind = "127.0.0.1";
};

// The most rooms one process serves (each needs two of ENet's at most 4095 peers).
constexpr int kMaxRoomsLimit = 2000;

struct RelayStats {
    std::uint64_t RoomsOpen = 0;
    std::uint64_t RoomsPlaying = 0;
    std::uint64_t Peers = 0;
    std::uint64_t RoomsOpened = 0;
    std::uint64_t RoomsStarted = 0;
    std::uint64_t RoomsClosed = 0;
    std::uint64_t Steps = 0;
    std::uint64_t RefusedNoRoom = 0;
    // Refused with Error (full, a bad join, a join timeout and more).
    std::uint64_t RefusedError = 0;
    // Every room taken, or no connection slot free.
    std::uint64_t RefusedFull = 0;
    std::uint64_t RefusedBadJoin = 0;  // a first message that is no join
    std::uint64_t JoinTimeouts = 0;    // no room named in time
    std::uint64_t BadMessages = 0;
    std::uint64_t DroppedPeers = 0;   // for too many bad messages
    std::uint64_t TimedOutPeers = 0;  // players that fell silent
    std::uint64_t RateLimited = 0;
    std::uint64_t DatagramsIn = 0;
    std::uint64_t DatagramsOut = 0;
    std::uint64_t Handshakes = 0;         // now in ENet's handshake
    std::uint64_t Unjoined = 0;           // connected, no room named yet
    std::uint64_t RefusedConnecting = 0;  // over a cap of connecting peers
    std::uint64_t ExpiredHandshakes = 0;
    // The clients' state hashes (desync check) passed on to the partner, and those
    // dropped (malformed, no partner, or a partner that cannot take them).
    std::uint64_t StateHashes = 0;
    std::uint64_t StateHashesDropped = 0;
    // Steps not sent because a player of the room had too many unacknowledged.
    std::uint64_t StepsHeld = 0;
    // Creates and joins refused (with Error) because their address holds its share.
    std::uint64_t RefusedAddressRooms = 0;
    // Handshakes that gave their place to a request from an address with fewer
    // connecting peers, the relay's cap of connecting peers being reached.
    std::uint64_t HandshakesCrowdedOut = 0;
};

// Checks the options; the first problem as a message naming its flag, or empty.
std::string CheckOptions(const RelayOptions& options);

class RelayServer {
public:
    explicit RelayServer(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Opens the socket; false with `error` set when it cannot.
    bool Open(std::string& error);
    int BoundPort() const;
    // The metrics port once open, 0 when metrics are off.
    int MetricsPort() const;

    // Serves until `stop` turns true, then disconnects every peer with Error. A true
    // `logStats` makes it write a stats line (at most one a second) and clear the flag.
    void Run(const std::atomic<bool>& stop, std::atomic<bool>& logStats);

    RelayStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace relay
