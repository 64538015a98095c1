#include "net/NetworkGame.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Log.h"
#include "net/GatewayFraming.h"
#include "net/RoomCoder.h"

namespace net {

using engine::Log;

NetworkGame::NetworkGame()
    : _listener(std::make_unique<NetEventListener>()),
      _client(std::make_unique<NetHost>(*_listener, 1)) {
    if (const char* host = std::getenv("THRONG_RELAY_HOST"); host != nullptr && *host != '\0') {
        ServerIp = host;
    }
    if (const char* port = std::getenv("THRONG_RELAY_PORT"); port != nullptr) {
        int value = 0;
        const char* end = port + std::strlen(port);
        const auto r = std::from_chars(port, end, value);
        if (r.ec == std::errc() && r.ptr == end && value > 0 && value <= 65535) {
            ServerPort = value;
        }
    }
    if (const char* url = std::getenv("THRONG_GATEWAY_URL"); url != nullptr && *url != '\0') {
        if (const std::string problem = GatewayUrlProblem(url); problem.empty()) {
            GatewayUrl = url;
        } else {
            Log::Error("THRONG_GATEWAY_URL left out: {0}", problem);
        }
    }
    if (const char* relays = std::getenv("THRONG_RELAYS"); relays != nullptr && *relays != '\0') {
        try {
            Relays = ParseRelayList(relays);
        } catch (const RelayListError& e) {
            Log::Error("THRONG_RELAYS left out: {0}", e.what());
        }
    }
    _listener->NetworkReceive = [this](NetPeer&, PayloadReader& reader, DeliveryMethod) {
        NetworkReceive(reader);
    };
    _listener->PeerDisconnected = [this](NetPeer&, const DisconnectInfo& info) {
        PeerDisconnected(info);
    };
    _listener->NetworkError = [this](const std::string& address, int socketError) {
        NetworkError(address, socketError);
    };
}

NetworkGame::~NetworkGame() = default;

void NetworkGame::Update() {
    _client->PollEvents();
    if (_pendingEnd) {
        const EndReason reason = *_pendingEnd;
        _pendingEnd.reset();
        NetworkState = net::NetworkState::Disconnected;
        _endedHere = false;
        OnEnd.Raise(EndPacket(reason));
    }
}

void NetworkGame::OnDestroy() {
    StopEndpoint();
}

// Never empty: without configured relays it gives the single current server. Create relies on this
// when it subtracts 1 from the size.
std::vector<RelayAddress> NetworkGame::RelayList() const {
    if (!Relays.empty()) {
        return Relays;
    }
    return {RelayAddress{ServerIp, ServerPort}};
}

void NetworkGame::ConnectTo(const RelayAddress& relay) {
    ServerIp = relay.Host;
    ServerPort = relay.Port;
    Connect();
}

// Start closes any earlier connection without raising an end event. The join packet must be in
// _writer before ConnectTo, because Connect sends whatever the writer holds.
void NetworkGame::Create() {
    NetworkState = net::NetworkState::Disconnected;
    _pendingEnd.reset();
    _client->Start();
    _writer.Reset();
    JoinPacket join;
    join.Create = true;
    join.Serilize(_writer);
    _createRelays = RelayList();
    // Both bounds are included, so three relays give 0, 1 or 2. Starting at a random relay spreads
    // new rooms over the list.
    _createFirst =
        std::uniform_int_distribution<std::size_t>(0, _createRelays.size() - 1)(_relayPick);
    _createTried = 1;
    ConnectTo(_createRelays[_createFirst]);
}

// Walks the list once around from the random start. With three relays and a start of 2, the next
// ones are (2 + 1) % 3 = 0 and then 1; after that it returns false. It also returns false when the
// list has been cleared, as it is for a join.
bool NetworkGame::TryNextRelay() {
    if (_createRelays.empty() || _createTried >= _createRelays.size()) {
        return false;
    }
    const RelayAddress& next = _createRelays[(_createFirst + _createTried) % _createRelays.size()];
    ++_createTried;
    Log::Info("Relay {0}:{1} opened no room; trying {2}", ServerIp, ServerPort, next.Text());
    // Often runs inside a callback of the endpoint being restarted; NetHost notices the restart
    // and leaves its polling loop.
    _client->Start();
    _writer.Reset();
    JoinPacket join;
    join.Create = true;
    join.Serilize(_writer);
    ConnectTo(next);
    return true;
}

void NetworkGame::Join(const std::string& room) {
    NetworkState = net::NetworkState::Disconnected;
    _pendingEnd.reset();
    // A join belongs to the one relay its number names, so clearing the list keeps a failure from
    // moving on to others.
    _createRelays.clear();
    _writer.Reset();
    const std::int32_t number = RoomCoder::GetInt(room);
    Log::Info("Join: {0}", number);
    const std::vector<RelayAddress> relays = RelayList();
    const int shard = ShardOf(number, static_cast<int>(relays.size()));
    if (shard >= static_cast<int>(relays.size())) {
        // No relay issues such numbers: the code is wrong.
        Log::Info("Room {0} names shard {1}, but there are {2} relays", number, shard,
                  relays.size());
        StopEndpoint();
        // Reported by the next Update, so OnEnd is not raised while the caller is still inside
        // Join.
        _pendingEnd = EndReason::NoRoom;
        return;
    }
    _client->Start();
    JoinPacket join;
    join.Create = false;
    join.RoomKey = number;
    join.Serilize(_writer);
    ConnectTo(relays[static_cast<std::size_t>(shard)]);
}

void NetworkGame::Connect() {
    _client->SetGatewayUrl(GatewayUrl);
    _client->Connect(ServerIp, ServerPort, _writer.Data());
}

// Sent unreliably, since a newer input replaces a lost one. Without a connected peer the input is
// dropped.
void NetworkGame::SendInput(engine::Vec2 input, float viewRange) {
    _writer.Reset();
    InputPacket packet;
    packet.InputX = input.x;
    packet.InputY = input.y;
    packet.InputView = viewRange;
    packet.Serilize(_writer);
    if (NetPeer* peer = _client->FirstPeer()) {
        _client->Send(*peer, _writer.Data(), DeliveryMethod::Sequenced);
    }
}

void NetworkGame::Leave() {
    NetworkState = net::NetworkState::Disconnected;
    _pendingEnd.reset();
    _createRelays.clear();
    _endedHere = true;
    OnEnd.Raise(EndPacket(EndReason::PlayerLeftOrDead));
    StopEndpoint();
}

void NetworkGame::NetworkReceive(PayloadReader& reader) {
    if (reader.EndOfData()) {
        return;
    }
    // The state moves before the packet is read: a payload too short for its packet
    // raises no event, but the state change (and a first step's OnStart) stays.
    try {
        // The id byte is peeked and not consumed, so the packet constructors start reading from
        // it. An unknown id is ignored.
        switch (reader.PeekByte()) {
            case JoinPacket::PacketId: {
                NetworkState = net::NetworkState::Connected;
                // The room is open, so a later failure must end the game and not create another
                // room on the next relay.
                _createRelays.clear();
                const JoinPacket join(reader);
                Log::Info("Created room: {0}", join.RoomKey);
                OnRoom.Raise(RoomCoder::GetString(join.RoomKey));
                break;
            }
            case ReadyPacket::PacketId: {
                NetworkState = net::NetworkState::Waiting;
                const ReadyPacket ready(reader);
                if (ready.PlayerNum != 0 && ready.PlayerNum != 1) {
                    // The world knows two players; any other number would lose every
                    // co-op tick. A server that sends one is not followed.
                    RefuseMessage("player number " + std::to_string(ready.PlayerNum));
                    break;
                }
                PlayerNum = ready.PlayerNum;
                OnCountdown.Raise(ready.TimeLeft);
                break;
            }
            case FramePacket::PacketId: {
                // The first frame raises OnStart before the state becomes Playing, and OnStart
                // comes before that frame's OnFrame. Later frames skip it.
                if (NetworkState != net::NetworkState::Playing) {
                    OnStart.Raise();
                }
                NetworkState = net::NetworkState::Playing;
                const FramePacket frame(reader);
                OnFrame.Raise(frame);
                break;
            }
            case StateHashPacket::PacketId:
                ReceiveStateHash(reader);
                break;
            default:
                break;
        }
    } catch (const NetError& e) {
        Log::Error("Bad message from the relay server: {0}", e.what());
    }
}

// Goes out reliably on the state-check channel. If the relay opened only two channels the send
// fails, and the hash is dropped without ending the game.
void NetworkGame::SendStateHash(std::int32_t step, std::uint64_t hash) {
    _writer.Reset();
    StateHashPacket(step, hash).Serilize(_writer);
    if (NetPeer* peer = _client->FirstPeer()) {
        _client->Send(*peer, _writer.Data(), DeliveryMethod::StateChecks);
    }
}

// A payload too short to read throws up to the catch in NetworkReceive. Hashes that arrive outside
// play are read and dropped.
void NetworkGame::ReceiveStateHash(PayloadReader& reader) {
    // Not a lockstep message: the state stays as it is, whatever arrives.
    const StateHashPacket packet(reader);
    if (NetworkState == net::NetworkState::Playing) {
        OnStateHash.Raise(packet);
    }
}

void NetworkGame::RefuseMessage(const std::string& what) {
    NetworkState = net::NetworkState::Disconnected;
    Log::Error("Bad message from the relay server: {0}", what);
    _endedHere = false;
    OnEnd.Raise(EndPacket(EndReason::Error));
    StopEndpoint();
}

void NetworkGame::PeerDisconnected(const DisconnectInfo& info) {
    NetworkState = net::NetworkState::Disconnected;
    EndPacket end(EndReason::Error);
    try {
        PayloadReader reader = info.AdditionalData;
        end = EndPacket(reader);
    } catch (const NetError& e) {
        Log::Error("Disconnected without a readable end packet: {0}", e.what());
        end = EndPacket(EndReason::Error);
    }
    // A full relay refuses a create with Error, and so does one that cannot be
    // reached: the room may still open on another relay.
    if (end.EndReason == EndReason::Error && TryNextRelay()) {
        return;
    }
    _createRelays.clear();
    _endedHere = false;
    OnEnd.Raise(end);
    StopEndpoint();
}

void NetworkGame::NetworkError(const std::string& address, int socketError) {
    NetworkState = net::NetworkState::Disconnected;
    Log::Error("Network error at {0}: socket error {1} ({2})", address, socketError,
               std::strerror(socketError > 0 ? socketError : EIO));
    if (TryNextRelay()) {
        return;
    }
    _createRelays.clear();
    _endedHere = false;
    OnEnd.Raise(EndPacket(EndReason::Error));
    StopEndpoint();
}

// Packs an end packet into the disconnect data, so the other side receives PlayerLeftOrDead as the
// reason.
void NetworkGame::StopEndpoint() {
    _client->Stop(EndPacketToDisconnectData(EndPacket(EndReason::PlayerLeftOrDead)));
}

}  // namespace net
