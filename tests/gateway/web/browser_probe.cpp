// A browser player without the game around it: the game's own WebSocket endpoint
// (net/WebSocketTransport.cpp) and packets, built with emscripten and run in headless
// Chromium. The page's query names the gateway, the relay and the room:
//   probe.html?gateway=ws://127.0.0.1:PORT&relay=127.0.0.1:PORT&room=CODE|create&steps=N
// It prints (to the console) "Room: N" when it opened one, "Ready: P" with its player
// number, and after N steps "Steps N: frames H", H a hash of every frame packet's bytes
// in order, which the desktop partner computes the same way, then "Step gap p99: G ms"
// (the 99th percentile of the gaps between step arrivals, measured on the page).

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "net/Packets.h"
#include "net/RoomCoder.h"
#include "net/Transport.h"

namespace {

std::string Param(const char* name) {
    const std::string script =
        std::string("new URLSearchParams(location.search).get('") + name + "') || ''";
    return emscripten_run_script_string(script.c_str());
}

struct Probe {
    net::NetEventListener Listener;
    net::NetHost Host{Listener};
    int Steps = 0;
    int Wanted = 0;
    int PlayerNum = -1;
    std::uint64_t FrameHash = 1469598103934665603ull;  // FNV-1a over the frame bytes
    float Angle = 0.0f;
    bool Done = false;
    std::vector<double> Arrivals;  // ms, emscripten_get_now
};

Probe* g_probe = nullptr;

void Frame() {
    Probe& p = *g_probe;
    p.Host.PollEvents();
    if (p.PlayerNum >= 0 && !p.Done) {
        p.Angle += 0.07f;
        net::InputPacket input;
        input.InputX = std::cos(p.Angle);
        input.InputY = std::sin(p.Angle);
        input.InputView = 12.0f;
        net::PayloadWriter w;
        input.Serilize(w);
        if (net::NetPeer* peer = p.Host.FirstPeer()) {
            p.Host.Send(*peer, w.Data(), net::DeliveryMethod::Sequenced);
        }
    }
}

}  // namespace

int main() {
    g_probe = new Probe();
    Probe& p = *g_probe;
    p.Wanted = std::stoi(Param("steps"));
    p.Listener.NetworkReceive = [](net::NetPeer&, net::PayloadReader& r, net::DeliveryMethod) {
        Probe& q = *g_probe;
        switch (r.PeekByte()) {
            case net::JoinPacket::PacketId:
                std::printf("Room: %d\n", net::JoinPacket(r).RoomKey);
                break;
            case net::ReadyPacket::PacketId:
                q.PlayerNum = net::ReadyPacket(r).PlayerNum;
                std::printf("Ready: %d\n", q.PlayerNum);
                break;
            case net::FramePacket::PacketId:
                if (q.Steps < q.Wanted) {
                    for (const std::uint8_t b : r.Data()) {
                        q.FrameHash = (q.FrameHash ^ b) * 1099511628211ull;
                    }
                    q.Arrivals.push_back(emscripten_get_now());
                    if (++q.Steps == q.Wanted) {
                        std::vector<double> gaps;
                        for (std::size_t i = 1; i < q.Arrivals.size(); ++i) {
                            gaps.push_back(q.Arrivals[i] - q.Arrivals[i - 1]);
                        }
                        std::sort(gaps.begin(), gaps.end());
                        std::printf("Steps %d: frames %llu\n", q.Steps,
                                    static_cast<unsigned long long>(q.FrameHash));
                        if (!gaps.empty()) {
                            std::printf("Step gap p99: %.2f ms\n",
                                        gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
                        }
                        q.Done = true;
                    }
                }
                break;
            default:
                break;
        }
        std::fflush(stdout);
    };
    p.Listener.PeerDisconnected = [](net::NetPeer&, const net::DisconnectInfo& info) {
        net::PayloadReader r = info.AdditionalData;
        int reason = -1;
        try {
            reason = static_cast<int>(net::EndPacket(r).EndReason);
        } catch (const net::NetError&) {
        }
        std::printf("Disconnected: %d\n", reason);
        std::fflush(stdout);
    };
    p.Listener.NetworkError = [](const std::string& address, int code) {
        std::printf("Network error at %s: %d\n", address.c_str(), code);
        std::fflush(stdout);
    };

    const std::string relay = Param("relay");
    const auto colon = relay.rfind(':');
    const std::string room = Param("room");
    net::JoinPacket join;
    join.Create = room == "create";
    if (!join.Create) {
        join.RoomKey = net::RoomCoder::GetInt(room);
    }
    net::PayloadWriter w;
    join.Serilize(w);
    p.Host.SetGatewayUrl(Param("gateway"));
    p.Host.Start();
    p.Host.Connect(relay.substr(0, colon), std::stoi(relay.substr(colon + 1)), w.Data());
    emscripten_set_main_loop(Frame, 0, 0);
    return 0;
}
