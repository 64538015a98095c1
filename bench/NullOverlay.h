#pragma once

// An overlay renderer that keeps nothing, for benchmarks that measure the UI and not a
// renderer: texture ids are handed out, the draw list is only touched.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/core/Overlay.h"

namespace benchutil {

class NullOverlay : public engine::IOverlayRenderer {
public:
    std::uint32_t CreateTexture(int, int, int, const std::uint8_t*) override { return ++_next; }
    void UpdateTexture(std::uint32_t, int, int, int, int, const std::uint8_t*) override {}
    void DestroyTexture(std::uint32_t) override {}
    void SubmitOverlay(const engine::DrawList2D& list) override {
        benchmark::DoNotOptimize(list.Vertices.data());
    }

private:
    std::uint32_t _next = 0;
};

}  // namespace benchutil
