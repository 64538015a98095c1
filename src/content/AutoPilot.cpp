/*
 * Each update that finds a world with a real player takes the living computer unit nearest the
 * observed squad's average position and overwrites the shared TouchInput::MoveInput with a
 * unit-length direction toward it, or with zero.
 */
#include "content/AutoPilot.h"

#include <limits>

#include "controller/MainGame.h"
#include "simulation/World.h"
#include "ui/TouchInput.h"

namespace content {

using engine::Vec2;

void AutoPilot::Update() {
    MainGame* game = Game.Get();
    const sim::World* world = game != nullptr ? game->GameWorld.Get() : nullptr;
    if (world == nullptr || world->RealPlayers().empty()) {
        return;
    }
    const auto& players = world->RealPlayers();
    // The cast turns a negative index into a huge one, so one comparison sends both negative and
    // too large indices to player 0.
    const std::size_t observed = static_cast<std::size_t>(world->ObservePlayer) < players.size()
                                     ? static_cast<std::size_t>(world->ObservePlayer)
                                     : 0;
    const Vec2 centre = players[observed]->AveragePosition;
    float best = std::numeric_limits<float>::max();
    Vec2 nearest(0.0f);
    for (const auto& unit : world->Units()) {
        const sim::Player* owner = unit->Owner();
        if (owner == nullptr || !owner->IsAi() || !unit->IsAlive()) {
            continue;
        }
        const float d = engine::SqrMagnitude(unit->Position() - centre);
        if (d < best) {
            best = d;
            nearest = unit->Position();
        }
    }
    // With no living computer unit best is still max, which gives zero input. Distances are
    // squared: at EngageDistance 4 the squad marches while best exceeds 16.
    const bool march =
        best < std::numeric_limits<float>::max() && best > EngageDistance * EngageDistance;
    TouchInput::MoveInput = march ? engine::Normalized(nearest - centre) : Vec2(0.0f);
}

}  // namespace content
