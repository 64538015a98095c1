#pragma once

// The window the OpenGL benchmarks draw into: 1280x720 without vsync, offscreen when
// no display is there.

#include <cstdlib>

#include "engine/backend/sdl_gl/SdlGlPlatform.h"

inline engine::WindowSettings BenchWindow() {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    engine::WindowSettings ws;
    ws.Width = 1280;
    ws.Height = 720;
    ws.VSync = false;
    return ws;
}
