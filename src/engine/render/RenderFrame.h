#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Overlay.h"
#include "engine/core/Scene.h"
#include "engine/render/Mesh.h"
#include "engine/render/Shader.h"

namespace engine {

class MeshRenderer;

// Per-instance values of one drawn object, laid out as the backend streams them.
struct InstanceData {
    Mat4 Model{1.0f};
    Vec4 Floats0{0.0f};  // float properties 0..3
    Vec4 Floats1{0.0f};  // float properties 4..7
    Color Colors[Shader::MaxColors]{};
    Vec4 Skin{0.0f};  // x: first row of its bones in BoneRows, y: bone count (0: rigid)
};

// Objects that share mesh and shader (and whether they cast shadows): one instanced
// draw.
struct DrawBatch {
    const Mesh* MeshPtr = nullptr;
    const Shader* ShaderPtr = nullptr;
    std::uint32_t FirstInstance = 0;
    std::uint32_t InstanceCount = 0;
    bool CastShadows = true;  // drawn into the shadow map too
};

// A camera-facing particle.
struct ParticleInstance {
    Vec4 PositionSize{0.0f};  // xyz world position, w size
    Color Tint{1.0f};
};

struct ParticleBatch {
    BlendMode Blend = BlendMode::Additive;
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
};

// What one frame draws, prepared from the scene without any graphics API: the
// backends draw it (sdl_gl) or record it (headless). Reused from frame to frame so
// that its arrays keep their capacity.
struct RenderFrame {
    static constexpr int ShadowMapSize = 2048;

    int Width = 0;
    int Height = 0;

    bool HasCamera = false;
    Mat4 View{1.0f};
    Mat4 Projection{1.0f};
    Mat4 ViewProjection{1.0f};
    Vec3 CameraPosition{0.0f};
    Color ClearColor{0.0f, 0.0f, 0.0f, 1.0f};

    bool HasLight = false;
    Vec3 ToLight{0.0f, 1.0f, 0.0f};  // unit vector toward the sun
    Color LightColor{1.0f};          // colour times intensity
    Color Ambient{0.4f, 0.4f, 0.4f, 1.0f};
    bool Shadows = false;
    float ShadowStrength = 0.0f;
    Mat4 LightViewProjection{1.0f};

    std::vector<DrawBatch> Batches;
    std::vector<InstanceData> Instances;
    std::vector<Vec4> BoneRows;  // three rows (a 3x4 matrix) per bone
    std::vector<ParticleInstance> Particles;
    std::vector<ParticleBatch> ParticleBatches;

    // Counts for the statistics.
    std::uint32_t Culled = 0;
    std::uint64_t Triangles = 0;

    void Clear();

    // Draw calls a backend makes for this frame: shadow pass, scene, particles and
    // `overlayCommands` overlay draws.
    int PlannedDrawCalls(int overlayCommands) const;

    // Scratch space of PrepareFrame.
    struct Pending {
        MeshRenderer* Renderer;
        std::uint32_t Batch;
    };
    std::vector<Pending> Scratch;
    std::vector<std::uint32_t> Cursor;
};

// Fills `frame` from the scene's active camera, light, mesh renderers and particle
// systems, for a screen of width x height pixels: objects outside the camera's view
// are left out, the rest are grouped into batches by mesh and shader (opaque before
// blended), and their per-instance values and bone matrices are written.
void PrepareFrame(Scene& scene, int width, int height, RenderFrame& frame);

// What the renderer did in its last frame.
struct RenderStats {
    int DrawCalls = 0;
    int Batches = 0;
    int Instances = 0;
    int Culled = 0;
    int Particles = 0;
    std::uint64_t Triangles = 0;
    bool Shadows = false;
};

RenderStats StatsOf(const RenderFrame& frame, int overlayCommands);

// One draw call of an overlay list: a run of neighbouring commands with the same
// texture whose index ranges follow each other.
struct OverlayDraw {
    std::uint32_t Texture = 0;
    bool AlphaTexture = false;
    std::uint32_t FirstIndex = 0;
    std::uint32_t IndexCount = 0;
};

// The draw calls of an overlay list, in order (into `draws`, cleared first). A run
// that is empty or reaches past the list's indices is left out. Every backend draws
// and counts the overlay through this one function.
void BatchOverlay(const DrawList2D& list, std::vector<OverlayDraw>& draws);
int OverlayDrawCalls(const DrawList2D& list);

// The checks every backend makes of overlay texture requests; a refused one is logged
// ("Overlay texture WxH with N channels refused", "Overlay texture update outside
// texture ID") and false.
bool OverlayTextureAllowed(int width, int height, int channels);
bool OverlayUpdateInside(std::uint32_t texture, int x, int y, int width, int height,
                         int textureWidth, int textureHeight);

}  // namespace engine
