#pragma once

// Writes the co-op world's state hash to the log every `Every` steps, as
// "Coop step {0}: state {1}" (the steps run so far, the hash in 16 hex digits). Two
// devices in lockstep write the same lines; the first line that differs shows when
// they parted.

#include <cstdint>
#include <span>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "simulation/Replay.h"

class MainGame;

class CoopStateLog : public engine::Component {
public:
    engine::Ref<::MainGame> MainGame;
    std::uint32_t Every = 100;

    void Update() override;
    void OnDestroy() override;

private:
    class Counter : public sim::TickRecorder {
    public:
        explicit Counter(CoopStateLog& owner) : _owner(owner) {}
        void OnTick(const sim::World& world, float deltaTime,
                    std::span<const sim::PlayerInput> inputs,
                    const sim::CamRect& cameraRect) override;
        void OnContinue(const sim::World&) override {}

    private:
        CoopStateLog& _owner;
    };

    Counter _counter{*this};
    engine::Ref<sim::World> _world;  // the world told of _counter
    std::uint64_t _steps = 0;
};
