#include "ui/CoopStateLog.h"

#include "controller/MainGame.h"
#include "engine/core/Log.h"
#include "simulation/World.h"

void CoopStateLog::Update() {
    sim::World* world = MainGame ? MainGame->GameWorld.Get() : nullptr;
    if (world == nullptr || !MainGame->Coop || world == _world.Get()) {
        return;
    }
    // A new co-op world: count its steps from 0, beside the replay that may be recorded
    // of it.
    if (world->Monitor == nullptr) {
        world->Monitor = &_counter;
        _world = world;
        _steps = 0;
    }
}

void CoopStateLog::OnDestroy() {
    if (sim::World* world = _world.Get(); world && world->Monitor == &_counter) {
        world->Monitor = nullptr;
    }
}

void CoopStateLog::Counter::OnTick(const sim::World& world, float,
                                   std::span<const sim::PlayerInput>, const sim::CamRect&) {
    // Called as a step begins: the state is the one after the steps counted so far.
    if (_owner._steps > 0 && _owner.Every > 0 && _owner._steps % _owner.Every == 0) {
        engine::Log::Info("Coop step {0}: state {1:016x}", _owner._steps, world.StateHash());
    }
    ++_owner._steps;
}
