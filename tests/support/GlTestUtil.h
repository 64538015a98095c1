#pragma once

// The OpenGL tests' set-up: an engine on the real SDL/OpenGL backend in a window of a
// given size (the tests run it under the offscreen video driver), and the last
// frame's pixels, and pointer events as the window system would deliver them.

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"

namespace testutil {

// A window of `width` x `height` without vertical sync; `es` asks for OpenGL ES 3.0.
inline std::unique_ptr<engine::SdlGlEngine> OpenGlEngine(int width, int height, bool es = false) {
    engine::WindowSettings s;
    s.Width = width;
    s.Height = height;
    s.VSync = false;
    s.OpenGlEs = es;
    return std::make_unique<engine::SdlGlEngine>(s);
}

// The last frame's pixels; (x, y) in screen pixels from the bottom-left.
struct Pixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgba;  // top row first

    static Pixels Grab(const engine::gl::GlRenderer& r) {
        Pixels p;
        r.ReadPixels(p.Rgba, p.Width, p.Height);
        return p;
    }
    const std::uint8_t* At(int x, int y) const {
        return &Rgba[(static_cast<std::size_t>(Height - 1 - y) * Width + x) * 4];
    }
    float Luma(int x, int y) const {
        const std::uint8_t* c = At(x, y);
        return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    }
};

// A left mouse button pressed or released at `screen` (pixels, origin bottom-left) in a
// window `height` pixels high, queued as the window system would deliver it.
inline void PushMouseButton(bool down, engine::Vec2 screen, int height) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = static_cast<int>(screen.x);
    e.button.y = height - static_cast<int>(screen.y);
    SDL_PushEvent(&e);
}

}  // namespace testutil
