#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Overlay.h"
#include "engine/render/Renderer.h"

namespace engine {

class HeadlessEngine;
class Engine;

// The headless backend's renderer: on every rendered frame it prepares the frame
// exactly as the real backend does and keeps it, so that tests can assert on what
// would be drawn (batches, instances, per-instance values, particles, overlay). It
// also keeps the overlay textures and the last submitted overlay list.
class HeadlessRenderer : public IRenderer, public IOverlayRenderer {
public:
    // Makes one, registers it as the IRenderer and IOverlayRenderer services of the
    // engine and hooks it into the headless platform's render step.
    static std::shared_ptr<HeadlessRenderer> Install(HeadlessEngine& engine);

    void Render(Scene& scene, int width, int height);

    // IRenderer
    RenderStats LastFrameStats() const override { return _stats; }
    const RenderFrame& LastFrame() const override { return _frame; }
    // There are no pixels: logs an error and returns false.
    bool SaveScreenshot(const std::string& path) override;

    // IOverlayRenderer
    std::uint32_t CreateTexture(int width, int height, int channels,
                                const std::uint8_t* pixels) override;
    void UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                       const std::uint8_t* pixels) override;
    void DestroyTexture(std::uint32_t texture) override;
    void SubmitOverlay(const DrawList2D& list) override;

    struct Texture {
        int Width = 0;
        int Height = 0;
        int Channels = 4;
        std::vector<std::uint8_t> Pixels;
    };
    // The texture with this id, or null.
    const Texture* FindTexture(std::uint32_t id) const;
    std::size_t TextureCount() const { return _textures.size(); }

    // The overlay drawn with the last rendered frame (empty when none was submitted
    // for it), and the one waiting for the next frame.
    const DrawList2D& LastOverlay() const { return _drawnOverlay; }
    std::uint64_t RenderedFrames() const { return _frames; }

private:
    RenderFrame _frame;
    RenderStats _stats;
    std::unordered_map<std::uint32_t, Texture> _textures;
    std::uint32_t _nextTexture = 1;
    DrawList2D _pendingOverlay;
    bool _hasPending = false;
    DrawList2D _drawnOverlay;
    std::uint64_t _frames = 0;
};

}  // namespace engine
