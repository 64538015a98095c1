/*
 * Turns a scene into a flat description of one frame: camera and light values, instanced mesh
 * batches, bone rows and particle batches. PrepareFrame does this in two passes over the mesh
 * renderers, first counting instances per batch, then culling and writing them into ranges sized
 * by those counts, which are finally packed together. The helpers before it supply frustum planes,
 * visibility tests and the shadow view. The overlay functions stand apart: they merge 2D draw
 * commands and check texture sizes and updates.
 */
#include "engine/render/RenderFrame.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"

namespace engine {

// Resets the flags, lists and counters, while matrices and light values keep those of the previous
// frame. Readers must therefore check HasCamera, HasLight and Shadows first.
void RenderFrame::Clear() {
    HasCamera = false;
    HasLight = false;
    Shadows = false;
    Batches.clear();
    Instances.clear();
    BoneRows.clear();
    Particles.clear();
    ParticleBatches.clear();
    Culled = 0;
    Triangles = 0;
}

// Counts one call per non-empty batch, plus a second for the shadow pass if the batch casts. Three
// batches of which two cast, with shadows on, one particle batch and 4 overlay commands make 3 + 2
// + 1 + 4 = 10.
int RenderFrame::PlannedDrawCalls(int overlayCommands) const {
    int calls = 0;
    for (const DrawBatch& b : Batches) {
        if (b.InstanceCount == 0) {
            continue;
        }
        ++calls;
        if (Shadows && b.CastShadows) {
            ++calls;
        }
    }
    for (const ParticleBatch& p : ParticleBatches) {
        calls += p.Count > 0 ? 1 : 0;
    }
    return calls + overlayCommands;
}

RenderStats StatsOf(const RenderFrame& frame, int overlayCommands) {
    RenderStats s;
    s.DrawCalls = frame.PlannedDrawCalls(overlayCommands);
    s.Batches = static_cast<int>(frame.Batches.size());
    s.Instances = static_cast<int>(frame.Instances.size());
    s.Culled = static_cast<int>(frame.Culled);
    s.Particles = static_cast<int>(frame.Particles.size());
    s.Triangles = frame.Triangles;
    s.Shadows = frame.Shadows;
    return s;
}

// Joins neighbouring commands that use the same textures and whose index ranges follow on from
// each other. Ranges (0, 6), (6, 6) and (18, 6) with equal textures become (0, 12) and (18, 6).
// Only neighbours are joined, so the drawing order is kept.
void BatchOverlay(const DrawList2D& list, std::vector<OverlayDraw>& draws) {
    draws.clear();
    std::size_t i = 0;
    while (i < list.Commands.size()) {
        const DrawCommand2D& c = list.Commands[i];
        std::uint32_t count = c.IndexCount;
        std::size_t j = i + 1;
        while (j < list.Commands.size() && list.Commands[j].Texture == c.Texture &&
               list.Commands[j].AlphaTexture == c.AlphaTexture &&
               list.Commands[j].FirstIndex == c.FirstIndex + count) {
            count += list.Commands[j].IndexCount;
            ++j;
        }
        i = j;
        // Empty runs and runs reaching past the index list are skipped whole. The cast makes the
        // sum in std::size_t, which with 64 bits cannot wrap here.
        if (count > 0 && static_cast<std::size_t>(c.FirstIndex) + count <= list.Indices.size()) {
            draws.push_back({c.Texture, c.AlphaTexture, c.FirstIndex, count});
        }
    }
}

bool OverlayTextureAllowed(int width, int height, int channels) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 4)) {
        Log::Error("Overlay texture {}x{} with {} channels refused", width, height, channels);
        return false;
    }
    return true;
}

bool OverlayUpdateInside(std::uint32_t texture, int x, int y, int width, int height,
                         int textureWidth, int textureHeight) {
    // The rectangle may touch the far edge: x 192 with width 64 fits a texture 256 wide, x 193
    // does not. Empty rectangles are refused as well.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > textureWidth ||
        y + height > textureHeight) {
        Log::Error("Overlay texture update outside texture {}", texture);
        return false;
    }
    return true;
}

int OverlayDrawCalls(const DrawList2D& list) {
    std::vector<OverlayDraw> draws;
    BatchOverlay(list, draws);
    return static_cast<int>(draws.size());
}

namespace {

// The six planes of a view-projection matrix, pointing inward (a, b, c, d with
// a x + b y + c z + d >= 0 inside).
std::array<Vec4, 6> FrustumPlanes(const Mat4& m) {
    // glm stores columns, so m[column][row] is read across to get the rows. A point's clip x is
    // its product with r0 and its clip w that with r3.
    const Vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const Vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const Vec4 r2(m[0][2], m[1][2], m[2][2], m[3][2]);
    const Vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    // Inside means -w <= x <= w, and the same for y and z. The lower limit on x rewrites to (r3 +
    // r0) * p >= 0 and the upper one to (r3 - r0) * p >= 0.
    std::array<Vec4, 6> planes{r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (Vec4& p : planes) {
        const float len = glm::length(Vec3(p));
        if (len > 0.0f) {
            // With normals of length 1 the plane equation gives a distance in world units, which
            // SphereVisible needs to compare it with a radius.
            p /= len;
        }
    }
    return planes;
}

// Rejects a sphere only if it lies wholly behind one plane. One just outside a corner of the view
// can pass, which costs a needless draw but never hides a visible object.
bool SphereVisible(const std::array<Vec4, 6>& planes, Vec3 center, float radius) {
    for (const Vec4& p : planes) {
        if (glm::dot(Vec3(p), center) + p.w < -radius) {
            return false;
        }
    }
    return true;
}

// Length of the longest axis column. Squares are compared and one root is taken at the end: scales
// 1, 3 and 2 give 3.
float MaxScale(const Mat4& m) {
    return std::sqrt(std::max({glm::dot(Vec3(m[0]), Vec3(m[0])), glm::dot(Vec3(m[1]), Vec3(m[1])),
                               glm::dot(Vec3(m[2]), Vec3(m[2]))}));
}

// Orthographic sun view that covers the camera's view up to the shadow distance,
// snapped to whole shadow-map texels so that shadow edges do not crawl as the
// camera moves.
Mat4 FitShadow(const Camera& camera, const Light& light, float aspect) {
    // The shadowed range reaches at least 1 unit past the near plane, but no further than the
    // camera's far plane.
    const float farClip =
        std::min(camera.FarClip, std::max(light.ShadowDistance, camera.NearClip + 1.0f));
    const Mat4 proj =
        glm::perspective(glm::radians(camera.FieldOfView), aspect, camera.NearClip, farClip);
    const Mat4 inv = glm::inverse(proj * camera.ViewMatrix());
    std::array<Vec3, 8> corners;
    int n = 0;
    for (int x = -1; x <= 1; x += 2) {
        for (int y = -1; y <= 1; y += 2) {
            for (int z = -1; z <= 1; z += 2) {
                const Vec4 w = inv * Vec4(static_cast<float>(x), static_cast<float>(y),
                                          static_cast<float>(z), 1.0f);
                // Undoing a perspective projection leaves w different from 1, so the division is
                // needed to get the world position.
                corners[n++] = Vec3(w) / w.w;
            }
        }
    }
    const Vec3 dir = glm::normalize(light.Direction());
    // lookAt needs an up vector that is not parallel to the view direction, so a nearly vertical
    // sun uses z instead of y.
    const Vec3 up = std::abs(dir.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    // The light view stays at the world origin and only rotates. The texel grid is therefore fixed
    // in the world for a given sun direction, which the snapping below relies on.
    const Mat4 lightView = glm::lookAt(Vec3(0.0f), dir, up);
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Vec3& c : corners) {
        const Vec3 p = Vec3(lightView * Vec4(c, 1.0f));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // Casters up to 40 units toward the sun from the view still throw shadows into it.
    constexpr float CasterMargin = 40.0f;
    // One square size for both axes, rounded up to whole units so that tiny changes of the extent
    // do not rescale the texels: extents 61.3 and 48 give 63. The added unit also leaves a margin
    // for the snapped centre.
    const float size = std::ceil(std::max(hi.x - lo.x, hi.y - lo.y) + 1.0f);
    const float texel = size / static_cast<float>(RenderFrame::ShadowMapSize);
    // The centre moves in whole texels, so a moving camera shifts the map by full texels instead
    // of resampling the edges.
    const float cx = std::floor((lo.x + hi.x) * 0.5f / texel) * texel;
    const float cy = std::floor((lo.y + hi.y) * 0.5f / texel) * texel;
    // The light looks along -z, so the corner nearest the sun has the largest z and distances are
    // negated. With z from -30 to 5, near is -45 and far is 31.
    const Mat4 ortho = glm::ortho(cx - size * 0.5f, cx + size * 0.5f, cy - size * 0.5f,
                                  cy + size * 0.5f, -hi.z - CasterMargin, -lo.z + 1.0f);
    return ortho * lightView;
}

// Appends the upper three rows of the matrix. The fourth is 0, 0, 0, 1 for an affine transform and
// is left out, so a bone takes three entries.
void WriteRows(const Mat4& m, std::vector<Vec4>& rows) {
    rows.emplace_back(m[0][0], m[1][0], m[2][0], m[3][0]);
    rows.emplace_back(m[0][1], m[1][1], m[2][1], m[3][1]);
    rows.emplace_back(m[0][2], m[1][2], m[2][2], m[3][2]);
}

}  // namespace

void PrepareFrame(Scene& scene, int width, int height, RenderFrame& frame) {
    frame.Clear();
    frame.Width = width;
    frame.Height = height;
    // A window without area, such as a minimized one, gets 1 to avoid dividing by zero.
    const float aspect =
        (width > 0 && height > 0) ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;

    Camera* camera = nullptr;
    // Takes the first active camera of this scene in registry order. That order can change when a
    // camera is destroyed, so a scene with several active ones should not rely on which is picked.
    for (Camera* c : Registry<Camera>::All()) {
        if (c->IsActiveAndEnabled() && &c->Object()->GetScene() == &scene) {
            camera = c;
            break;
        }
    }
    if (camera == nullptr) {
        return;
    }
    camera->SetAspect(aspect);
    frame.HasCamera = true;
    frame.View = camera->ViewMatrix();
    frame.Projection = camera->ProjectionMatrix();
    frame.ViewProjection = frame.Projection * frame.View;
    frame.CameraPosition = camera->GetTransform().Position();
    frame.ClearColor = camera->ClearColor;

    Light* light = nullptr;
    for (Light* l : Registry<Light>::All()) {
        if (l->IsActiveAndEnabled() && &l->Object()->GetScene() == &scene) {
            light = l;
            break;
        }
    }
    if (light != nullptr) {
        frame.HasLight = true;
        frame.ToLight = -glm::normalize(light->Direction());
        frame.LightColor = light->LightColor * light->Intensity;
        // The intensity has scaled the fourth component too, so it is set back to 1.
        frame.LightColor.w = 1.0f;
        frame.Ambient = light->Ambient;
        frame.Shadows = light->Shadows == LightShadows::Hard && light->ShadowStrength > 0.0f;
        frame.ShadowStrength = std::clamp(light->ShadowStrength, 0.0f, 1.0f);
        if (frame.Shadows) {
            frame.LightViewProjection = FitShadow(*camera, *light, aspect);
        }
    } else {
        // Without a light, full white ambient and a black light colour take the place of lighting.
        frame.Ambient = Color(1.0f);
        frame.LightColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    }

    // Pass 1: visible renderers, each with its batch (opaque batches first).
    const auto planes = FrustumPlanes(frame.ViewProjection);
    auto& pending = frame.Scratch;
    pending.clear();
    // Two rounds over the renderers, opaque first and blended second, put the opaque batches at
    // the front of the list.
    for (int blended = 0; blended < 2; ++blended) {
        std::uint64_t lastMesh = 0, lastShader = 0;
        bool lastCasts = false;
        std::uint32_t lastBatch = 0;
        for (MeshRenderer* r : MeshRenderer::All()) {
            const Mesh* mesh = r->GetMesh().get();
            const Material* material = r->SharedMaterial().get();
            if (mesh == nullptr || material == nullptr || mesh->IndexCount() == 0) {
                continue;
            }
            const Shader& shader = material->GetShader();
            if ((shader.Blend() != BlendMode::Opaque) != (blended == 1)) {
                continue;
            }
            if (!r->IsActiveAndEnabled() || &r->Object()->GetScene() != &scene) {
                continue;
            }
            const bool casts = r->CastShadows && shader.CastsShadows();
            std::uint32_t batch;
            // Neighbouring renderers often share mesh and shader, so the last batch is tried
            // before the linear search. The material is not part of the key, as its values are
            // stored per instance.
            if (mesh->Id() == lastMesh && shader.Id() == lastShader && casts == lastCasts &&
                !frame.Batches.empty()) {
                batch = lastBatch;
            } else {
                batch = static_cast<std::uint32_t>(frame.Batches.size());
                for (std::uint32_t i = 0; i < frame.Batches.size(); ++i) {
                    const DrawBatch& b = frame.Batches[i];
                    if (b.MeshPtr == mesh && b.ShaderPtr == &shader && b.CastShadows == casts) {
                        batch = i;
                        break;
                    }
                }
                if (batch == frame.Batches.size()) {
                    DrawBatch b;
                    // The batch borrows mesh and shader by raw pointer, so the frame must be used
                    // while their owners keep them alive.
                    b.MeshPtr = mesh;
                    b.ShaderPtr = &shader;
                    b.CastShadows = casts;
                    frame.Batches.push_back(b);
                }
                lastMesh = mesh->Id();
                lastShader = shader.Id();
                lastCasts = casts;
                lastBatch = batch;
            }
            pending.push_back({r, batch});
            // Nothing is culled yet, so this count is the most the batch can need.
            ++frame.Batches[batch].InstanceCount;
        }
    }

    // Pass 2: write the instances batch by batch.
    std::uint32_t first = 0;
    // Turns the counts into start positions: 3, 1 and 2 give starts 0, 3 and 4 and a total of 6.
    // The count then goes back to 0 and serves as the write position within the batch.
    for (DrawBatch& b : frame.Batches) {
        b.FirstInstance = first;
        first += b.InstanceCount;
        b.InstanceCount = 0;
    }
    frame.Instances.resize(first);
    for (const auto& p : pending) {
        MeshRenderer* r = p.Renderer;
        DrawBatch& b = frame.Batches[p.Batch];
        const Mesh& mesh = *b.MeshPtr;
        const Mat4 model = r->GetTransform().LocalToWorldMatrix();
        const std::vector<Mat4>* skin = r->SkinMatrices();
        const Bounds& bounds = mesh.GetBounds();
        // Animation can move parts past the bind-pose bounds: a skinned mesh gets room.
        const float slack = skin ? 1.5f : 1.0f;
        const Vec3 center = Vec3(model * Vec4(bounds.Center, 1.0f));
        // Scaling by the longest axis keeps the sphere large enough under uneven scale.
        const float radius = glm::length(bounds.Extents) * MaxScale(model) * slack;
        if (!SphereVisible(planes, center, radius)) {
            ++frame.Culled;
            continue;
        }
        InstanceData& inst = frame.Instances[b.FirstInstance + b.InstanceCount];
        ++b.InstanceCount;
        inst.Model = model;
        const MaterialValues& v = r->SharedMaterial()->Values();
        inst.Floats0 = Vec4(v.Floats[0], v.Floats[1], v.Floats[2], v.Floats[3]);
        inst.Floats1 = Vec4(v.Floats[4], v.Floats[5], v.Floats[6], v.Floats[7]);
        for (std::size_t c = 0; c < Shader::MaxColors; ++c) {
            inst.Colors[c] = v.Colors[c];
        }
        if (skin) {
            // Holds the first bone row and the number of bones. Rows of bone i start at the first
            // value plus 3 * i, so after a skeleton of 20 bones the next one begins at row 60.
            // This must be read before the rows are appended.
            inst.Skin = Vec4(static_cast<float>(frame.BoneRows.size()),
                             static_cast<float>(skin->size()), 0.0f, 0.0f);
            for (const Mat4& m : *skin) {
                WriteRows(m, frame.BoneRows);
            }
        } else {
            inst.Skin = Vec4(0.0f);
        }
        frame.Triangles += mesh.IndexCount() / 3;
    }
    // Culled instances leave holes at the end of their batch's range: close them up.
    std::uint32_t write = 0;
    for (std::size_t bi = 0; bi < frame.Batches.size(); ++bi) {
        DrawBatch& b = frame.Batches[bi];
        // With starts 0, 3, 4 and 2, 0, 2 visible instances, the third batch moves from 4 to 2 and
        // 4 entries remain. The target lies before the source, so a forward copy is correct even
        // where they overlap.
        if (b.FirstInstance != write) {
            std::copy(frame.Instances.begin() + b.FirstInstance,
                      frame.Instances.begin() + b.FirstInstance + b.InstanceCount,
                      frame.Instances.begin() + write);
            b.FirstInstance = write;
        }
        write += b.InstanceCount;
    }
    frame.Instances.resize(write);
    // Erasing shifts the batch positions, so the batch numbers kept in Scratch are no longer valid
    // after this line.
    std::erase_if(frame.Batches, [](const DrawBatch& b) { return b.InstanceCount == 0; });

    // Particles, additive then alpha-blended.
    for (BlendMode mode : {BlendMode::Additive, BlendMode::Alpha}) {
        ParticleBatch pb;
        pb.Blend = mode;
        pb.First = static_cast<std::uint32_t>(frame.Particles.size());
        for (ParticleSystem* ps : ParticleSystem::All()) {
            // Any mode other than Alpha counts as additive, so each system falls into exactly one
            // of the two rounds.
            const BlendMode psMode =
                ps->Blend == BlendMode::Alpha ? BlendMode::Alpha : BlendMode::Additive;
            if (psMode != mode || ps->Particles().empty() || !ps->IsActiveAndEnabled() ||
                &ps->Object()->GetScene() != &scene) {
                continue;
            }
            for (const Particle& p : ps->Particles()) {
                // Share of the life that has passed, used for size and colour alike: sizes 0.3 to
                // 0 at age 0.25 of 1 give 0.225.
                const float t = std::clamp(p.Age / p.Lifetime, 0.0f, 1.0f);
                const float size = ps->StartSize + (ps->EndSize - ps->StartSize) * t;
                // Skipped particles do not add to Culled, which counts mesh instances.
                if (!SphereVisible(planes, p.Position, size)) {
                    continue;
                }
                ParticleInstance pi;
                pi.PositionSize = Vec4(p.Position, size);
                pi.Tint = ps->StartColor + (ps->EndColor - ps->StartColor) * t;
                frame.Particles.push_back(pi);
            }
        }
        pb.Count = static_cast<std::uint32_t>(frame.Particles.size()) - pb.First;
        if (pb.Count > 0) {
            frame.ParticleBatches.push_back(pb);
        }
    }
}

}  // namespace engine
