#pragma once

// Steers the player's squad without a player, for screenshots, benchmarks and
// attract loops: marches toward the nearest living enemy unit and lets go of the
// stick (so that the squad fights) once that unit is close. It writes the steering
// vector after the touch stick has, so it must be created after the steering panel.

#include "engine/core/Object.h"
#include "engine/core/Ref.h"

class MainGame;

namespace content {

class AutoPilot : public engine::Component {
public:
    engine::Ref<MainGame> Game;
    // Distance from the squad's centre to the nearest enemy within which it fights.
    float EngageDistance = 4.0f;

    void Update() override;
};

}  // namespace content
