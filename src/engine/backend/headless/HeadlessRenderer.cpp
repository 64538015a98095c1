/*
 * Prepares each scene frame and keeps it in memory, with overlay textures held as plain byte
 * arrays. Install connects it to the engine's services and the platform's render hook. Each hook
 * call runs Render, which fills the frame, takes over the waiting overlay and derives the
 * statistics from both.
 */
#include "engine/backend/headless/HeadlessRenderer.h"

#include <algorithm>
#include <cstring>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"

namespace engine {

std::shared_ptr<HeadlessRenderer> HeadlessRenderer::Install(HeadlessEngine& engine) {
    auto renderer = std::make_shared<HeadlessRenderer>();
    engine.GetEngine().SetService<IRenderer>(renderer);
    engine.GetEngine().SetService<IOverlayRenderer>(renderer);
    HeadlessPlatform& platform = engine.Platform();
    // The hook does not keep the renderer alive and does nothing once it is gone. The platform's
    // size is read at each call, so a changed ScreenWidth counts from the next frame.
    std::weak_ptr<HeadlessRenderer> weak = renderer;
    platform.OnRender = [weak, &platform](Scene& scene) {
        if (auto r = weak.lock()) {
            r->Render(scene, platform.ScreenWidth, platform.ScreenHeight);
        }
    };
    return renderer;
}

void HeadlessRenderer::Render(Scene& scene, int width, int height) {
    Mesh::TakeDestroyedIds();  // no buffers to free here; keeps the list short
    PrepareFrame(scene, width, height, _frame);
    // A submitted list lasts one frame; without a new one the overlay is emptied, not repeated.
    if (_hasPending) {
        _drawnOverlay = _pendingOverlay;
        _hasPending = false;
    } else {
        _drawnOverlay.Clear();
    }
    _stats = StatsOf(_frame, OverlayDrawCalls(_drawnOverlay));
    ++_frames;
}

bool HeadlessRenderer::SaveScreenshot(const std::string& path) {
    Log::Error("Screenshot {} not written: the headless renderer has no pixels", path);
    return false;
}

std::uint32_t HeadlessRenderer::CreateTexture(int width, int height, int channels,
                                              const std::uint8_t* pixels) {
    if (!OverlayTextureAllowed(width, height, channels)) {
        return 0;
    }
    Texture t;
    t.Width = width;
    t.Height = height;
    t.Channels = channels;
    // Stays zero-filled when no pixels are given.
    t.Pixels.assign(static_cast<std::size_t>(width) * height * channels, 0);
    if (pixels) {
        std::memcpy(t.Pixels.data(), pixels, t.Pixels.size());
    }
    const std::uint32_t id = _nextTexture++;
    _textures.emplace(id, std::move(t));
    return id;
}

void HeadlessRenderer::UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                                     const std::uint8_t* pixels) {
    auto it = _textures.find(texture);
    if (it == _textures.end() || pixels == nullptr) {
        return;
    }
    Texture& t = it->second;
    if (!OverlayUpdateInside(texture, x, y, width, height, t.Width, t.Height)) {
        return;
    }
    for (int row = 0; row < height; ++row) {
        // Rows are copied singly because the source is tightly packed while target rows lie
        // t.Width pixels apart. With t.Width 8, one channel, x 2 and y 3, the first row goes to
        // byte 3 * 8 + 2 = 26.
        std::memcpy(&t.Pixels[(static_cast<std::size_t>(y + row) * t.Width + x) * t.Channels],
                    pixels + static_cast<std::size_t>(row) * width * t.Channels,
                    static_cast<std::size_t>(width) * t.Channels);
    }
}

void HeadlessRenderer::DestroyTexture(std::uint32_t texture) {
    _textures.erase(texture);
}

void HeadlessRenderer::SubmitOverlay(const DrawList2D& list) {
    _pendingOverlay = list;
    _hasPending = true;
}

const HeadlessRenderer::Texture* HeadlessRenderer::FindTexture(std::uint32_t id) const {
    auto it = _textures.find(id);
    return it == _textures.end() ? nullptr : &it->second;
}

}  // namespace engine
