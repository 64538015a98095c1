#pragma once

// The game's connection to the relay server: opens or joins a room, sends the local
// input during a co-op game and turns what the server sends into events. Everything
// runs on the main thread: the endpoint's events are delivered by the poll in Update.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/math/Math.h"
#include "net/Packets.h"
#include "net/Payload.h"
#include "net/RelayShards.h"
#include "net/StateHashPacket.h"
#include "net/Transport.h"

namespace net {

enum class NetworkState : std::int32_t {
    Disconnected = 0,
    Connected = 1,  // a room has been assigned
    Waiting = 2,    // both players are in, the countdown runs
    Playing = 3,    // steps arrive
};

class NetworkGame : public engine::Component {
public:
    // ServerIp and ServerPort start from THRONG_RELAY_HOST and THRONG_RELAY_PORT when
    // those are set, Relays from THRONG_RELAYS (a list that does not parse is left
    // out with an error line); the game's command line may set them again.
    NetworkGame();
    ~NetworkGame() override;

    engine::Event<std::string> OnRoom;  // the room's code
    engine::Event<float> OnCountdown;   // seconds to the start
    engine::Event<> OnStart;            // the first step of a game arrived
    engine::Event<FramePacket> OnFrame;
    engine::Event<EndPacket> OnEnd;
    // The partner's state hash after one of its steps (the desync check); raised only
    // while a game is on.
    engine::Event<StateHashPacket> OnStateHash;

    std::string ServerIp = "127.0.0.1";
    std::int32_t ServerPort = 9050;
    net::NetworkState NetworkState = net::NetworkState::Disconnected;
    std::int32_t PlayerNum = 0;
    // The relays, ordered by shard (net/RelayShards.h). Empty: the one relay
    // ServerIp:ServerPort. A create goes to a relay of the list picked at random and,
    // when that one answers Error (full) or cannot be reached, to the next one; a join
    // goes to the relay of the room number's shard. ServerIp and ServerPort name the
    // relay of the current connection.
    std::vector<RelayAddress> Relays;
    // The browser build's WebSocket gateway (ws:// or wss://, from THRONG_GATEWAY_URL
    // when set): every relay connection goes through it. The desktop build ignores it.
    std::string GatewayUrl;

    void Update() override;
    void OnDestroy() override;

    void Create();
    // `room` is a code that the caller has already checked with RoomCoder::GetInt.
    void Join(const std::string& room);
    void Leave();
    // Sends the local steering vector and view radius, unreliable and sequenced; does
    // nothing while there is no connection.
    void SendInput(engine::Vec2 input, float viewRange);
    // Sends the local world's state hash after `step` to the partner, through the relay
    // on the desync-check channel; does nothing while there is no connection (or the
    // relay is an older one without that channel).
    void SendStateHash(std::int32_t step, std::uint64_t hash);

    // Whether the endpoint's socket is open (from Create or Join to the end).
    bool EndpointRunning() const { return _client->IsRunning(); }
    // Whether the last end came from this side (Leave) rather than from the relay (the
    // partner left, lost or dropped out) or the network.
    bool EndedHere() const { return _endedHere; }

    // The endpoint's handlers; Update's poll calls them.
    void NetworkReceive(PayloadReader& reader);
    void PeerDisconnected(const DisconnectInfo& info);
    void NetworkError(const std::string& address, int socketError);

private:
    bool _endedHere = false;
    std::vector<RelayAddress> RelayList() const;
    void ConnectTo(const RelayAddress& relay);
    void Connect();
    void StopEndpoint();
    // A create that has no room yet tries the next relay of the list; false when
    // every relay has been tried.
    bool TryNextRelay();
    // A message that cannot be followed: the game ends as an error and the client leaves.
    void RefuseMessage(const std::string& what);
    // A partner's state hash; a malformed one is logged and dropped.
    void ReceiveStateHash(PayloadReader& reader);

    std::unique_ptr<NetEventListener> _listener;
    std::unique_ptr<NetHost> _client;
    PayloadWriter _writer{64};
    // The relays of the create in progress, the first one tried and how many have
    // been tried; no create in progress when _createRelays is empty.
    std::vector<RelayAddress> _createRelays;
    std::size_t _createFirst = 0;
    std::size_t _createTried = 0;
    // An end decided without the network (a code of a shard that names no relay),
    // raised by the next Update like every other end.
    std::optional<EndReason> _pendingEnd;
    std::minstd_rand _relayPick{std::random_device{}()};
};

}  // namespace net
