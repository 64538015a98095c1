// throng: the game.

#include <CLI/CLI.hpp>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"

int main(int argc, char** argv) {
    CLI::App app{"Throng: a crowd-battle game"};
    bool headless = false;
    int frames = 60;
    app.add_flag("--headless", headless, "run without window or sound");
    app.add_option("--frames", frames, "frames to run before exiting");
    CLI11_PARSE(app, argc, argv);

    engine::HeadlessEngine eng;
    eng.GetScene().CreateObject("Game");
    eng.Step(frames);
    engine::Log::Info("Ran {} frames", frames);
    return 0;
}
