#pragma once

#include <string>

#include "engine/render/RenderFrame.h"

namespace engine {

class Shader;

// The renderer service of a backend (registered with Engine::SetService<IRenderer>).
// Scene code does not need it to draw: cameras, lights, mesh renderers and particle
// systems in the scene are drawn every frame. It reports on the last frame and takes
// screenshots.
class IRenderer {
public:
    virtual ~IRenderer() = default;
    virtual RenderStats LastFrameStats() const = 0;
    // The frame prepared for the last render (what was drawn).
    virtual const RenderFrame& LastFrame() const = 0;
    // Writes the last rendered frame to a PNG file. False (and an error logged) when
    // it cannot: no frame rendered yet, a backend without pixels, a write failure.
    virtual bool SaveScreenshot(const std::string& path) = 0;
    // Makes what the backend needs to draw with `shader` now, if it is not made yet, so
    // that the first frame that draws with it does not (linking a program can take a
    // tenth of a second on a software rasteriser). Nothing for a backend without one.
    virtual void PrepareShader(const Shader& shader) { (void)shader; }
};

// Front end for game code.
class Graphics {
public:
    // The current engine's renderer, or null.
    static IRenderer* Renderer();
    static RenderStats LastFrameStats();
    static bool SaveScreenshot(const std::string& path);
};

}  // namespace engine
