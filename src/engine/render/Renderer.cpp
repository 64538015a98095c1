/*
 * Passes the static calls of game code on to the renderer service of the current engine, looked up
 * anew on each call, with an empty or false result when there is none.
 */
#include "engine/render/Renderer.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

namespace engine {

IRenderer* Graphics::Renderer() {
    Engine* engine = Engine::Current();
    return engine ? engine->GetService<IRenderer>() : nullptr;
}

RenderStats Graphics::LastFrameStats() {
    IRenderer* r = Renderer();
    return r ? r->LastFrameStats() : RenderStats{};
}

bool Graphics::SaveScreenshot(const std::string& path) {
    IRenderer* r = Renderer();
    if (r == nullptr) {
        Log::Error("No renderer for screenshot {}", path);
        return false;
    }
    return r->SaveScreenshot(path);
}

}  // namespace engine
