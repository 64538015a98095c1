// Engine self-checks.

#include <chrono>
#include <iostream>

#include "ToolCommand.h"
#include "engine/backend/headless/HeadlessPlatform.h"

namespace {

// Measures the bare cost of the engine's frame loop: the command hangs components whose Update
// only raises a counter on one object, steps a headless engine and prints frames per wall-clock
// second.
class Idle : public engine::Component {
public:
    void Update() override { ++Ticks; }
    int Ticks = 0;
};

ToolRegistration reg(
    "frames", "Runs N headless frames of a scene of idle components", [](CLI::App& cmd) {
        // Shared so that the parsed values outlive this setup lambda.
        auto frames = std::make_shared<int>(1000);
        auto components = std::make_shared<int>(0);
        cmd.add_option("--frames", *frames, "frames to run");
        cmd.add_option("--components", *components, "idle components");
        return [frames, components] {
            engine::HeadlessEngine eng;
            auto* root = eng.GetScene().CreateObject("root");
            for (int i = 0; i < *components; ++i) {
                root->AddComponent<Idle>();
            }
            // Started after the scene is built, so creating components is not timed.
            const auto t0 = std::chrono::steady_clock::now();
            eng.Step(*frames);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::cout << "frames_per_second: " << (*frames / s) << "\n";
            return 0;
        };
    });

}  // namespace
