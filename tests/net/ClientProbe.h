/*
 * Subscribes to five events of one client on construction and appends whatever arrives. Events
 * holds one sequence across all kinds, so a test can check their order, while the typed members
 * keep the values.
 */
#pragma once

// Records what a NetworkGame raises, and the state it reads inside its OnEnd listeners.

#include <string>
#include <vector>

#include "net/NetworkGame.h"

namespace nettest {

struct ClientProbe {
    // The handlers capture this, so the probe must stay at its address for as long as the game can
    // raise events.
    explicit ClientProbe(net::NetworkGame& game) : Game(game) {
        game.OnRoom.Subscribe([this](std::string code) {
            Events.push_back("room");
            Rooms.push_back(code);
        });
        game.OnCountdown.Subscribe([this](float t) {
            Events.push_back("countdown");
            Countdowns.push_back(t);
        });
        game.OnStart.Subscribe([this] {
            Events.push_back("start");
            ++Starts;
        });
        game.OnFrame.Subscribe([this](net::FramePacket f) {
            Events.push_back("frame");
            Frames.push_back(f);
        });
        game.OnEnd.Subscribe([this](net::EndPacket e) {
            Events.push_back("end");
            Ends.push_back(e.EndReason);
            // Read during the raise, which shows whether the state changed before the listeners
            // were called.
            StatesAtEnd.push_back(Game.NetworkState);
        });
    }

    net::NetworkGame& Game;
    std::vector<std::string> Events;
    std::vector<std::string> Rooms;
    std::vector<float> Countdowns;
    int Starts = 0;
    std::vector<net::FramePacket> Frames;
    std::vector<net::EndReason> Ends;
    std::vector<net::NetworkState> StatesAtEnd;
};

}  // namespace nettest
