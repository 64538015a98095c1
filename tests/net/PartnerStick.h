#pragma once

// The other device's player in co-op tests: a resting stick sent every frame of the game
// (while the client waits for or plays a game), as its controller would.

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "net/NetworkGame.h"

namespace nettest {

class PartnerStick : public engine::Component {
public:
    engine::Ref<net::NetworkGame> Net;
    void Update() override {
        net::NetworkGame* n = Net.Get();
        if (n != nullptr && (n->NetworkState == net::NetworkState::Waiting ||
                             n->NetworkState == net::NetworkState::Playing)) {
            n->SendInput(engine::Vec2(0.0f), 10.0f);
        }
    }
};

}  // namespace nettest
