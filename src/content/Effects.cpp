/*
 * Builds the battle's particle bursts and its arrow as small object trees under a given parent,
 * and keeps a moving arrow pointed along its path. The burst makers fill in particle settings and
 * return the root system, leaving placing and triggering to the caller. The arrow comes back
 * inactive and has to be activated before use; from then on its facing component turns it by
 * comparing positions between consecutive frames. All arrows share one mesh and one material.
 */
#include "content/Effects.h"

#include <memory>

#include "engine/core/Time.h"
#include "engine/render/Material.h"
#include "engine/render/MeshBuilder.h"
#include "engine/render/MeshRenderer.h"

namespace content {

using namespace engine;

namespace {

ParticleSystem* AddPart(Scene& scene, GameObject* parent, const char* name) {
    GameObject* o = scene.CreateObject(name, parent);
    return o->AddComponent<ParticleSystem>();
}

}  // namespace

// The clods and sparks hang under the dust's object, so moving the returned root moves the whole
// burst.
ParticleSystem* MakeAreaBurst(Scene& scene, GameObject* parent) {
    // Root: dust thrown out flat along the ground, alpha-blended.
    ParticleSystem* dust = AddPart(scene, parent, "AreaBurst");
    // Duration outlasts the particles: the burst comes at time 0 and the longest-lived dust is
    // gone by 0.9. The other bursts here keep the same margin.
    dust->Duration = 1.0f;
    dust->Bursts = {{0.0f, 36}};
    dust->StartLifetimeMin = 0.55f;
    dust->StartLifetimeMax = 0.9f;
    dust->StartSpeedMin = 2.5f;
    dust->StartSpeedMax = 4.5f;
    dust->ConeAngle = 82.0f;
    dust->ShapeRadius = 0.25f;
    dust->Drag = 3.2f;
    dust->Gravity = Vec3(0, -0.6f, 0);
    dust->StartSize = 0.45f;
    dust->EndSize = 1.1f;
    dust->StartColor = Color(0.78f, 0.7f, 0.55f, 0.8f);
    // Alpha ends at 0, so the dust thins out as it grows instead of vanishing at full size.
    dust->EndColor = Color(0.72f, 0.66f, 0.55f, 0.0f);
    dust->Blend = BlendMode::Alpha;

    // Clods of earth thrown up and falling back.
    ParticleSystem* clods = AddPart(scene, dust->Object(), "Clods");
    clods->Duration = 1.0f;
    clods->Bursts = {{0.0f, 14}};
    clods->StartLifetimeMin = 0.45f;
    clods->StartLifetimeMax = 0.7f;
    clods->StartSpeedMin = 3.0f;
    clods->StartSpeedMax = 5.5f;
    clods->ConeAngle = 40.0f;
    // Strong gravity brings the clods down within their short lives: thrown straight up at 3 one
    // is back at its starting height after 2 * 3 / 16 = 0.38 s, at 5.5 after 0.69 s, against
    // lifetimes of 0.45 to 0.7.
    clods->Gravity = Vec3(0, -16.0f, 0);
    clods->StartSize = 0.18f;
    clods->EndSize = 0.12f;
    clods->StartColor = Color(0.36f, 0.26f, 0.16f, 1.0f);
    clods->EndColor = Color(0.3f, 0.22f, 0.14f, 0.6f);
    clods->Blend = BlendMode::Alpha;

    // A short bright flash of sparks at the point of impact.
    ParticleSystem* sparks = AddPart(scene, dust->Object(), "Sparks");
    sparks->Duration = 0.5f;
    sparks->Bursts = {{0.0f, 24}};
    sparks->StartLifetimeMin = 0.15f;
    sparks->StartLifetimeMax = 0.35f;
    sparks->StartSpeedMin = 3.0f;
    sparks->StartSpeedMax = 6.0f;
    sparks->ConeAngle = 70.0f;
    sparks->Gravity = Vec3(0, -9.0f, 0);
    sparks->StartSize = 0.3f;
    sparks->EndSize = 0.02f;
    sparks->StartColor = Color(1.0f, 0.9f, 0.5f, 1.0f);
    sparks->EndColor = Color(1.0f, 0.35f, 0.05f, 0.0f);
    return dust;
}

// A single system with half the sparks of the area burst, slower and shorter-lived. Cone, radius
// and blend stay at the particle system's defaults.
ParticleSystem* MakeHitSparks(Scene& scene, GameObject* parent) {
    ParticleSystem* sparks = AddPart(scene, parent, "HitSparks");
    sparks->Duration = 0.4f;
    sparks->Bursts = {{0.0f, 12}};
    sparks->StartLifetimeMin = 0.12f;
    sparks->StartLifetimeMax = 0.28f;
    sparks->StartSpeedMin = 1.5f;
    sparks->StartSpeedMax = 3.5f;
    sparks->Gravity = Vec3(0, -6.0f, 0);
    sparks->StartSize = 0.22f;
    sparks->EndSize = 0.02f;
    sparks->StartColor = Color(1.0f, 0.95f, 0.7f, 1.0f);
    sparks->EndColor = Color(1.0f, 0.5f, 0.1f, 0.0f);
    return sparks;
}

GameObject* MakeArrow(Scene& scene, GameObject* parent) {
    // Made on the first call and reused, so a change to this mesh would show on every arrow. It is
    // modelled along +Z, the axis that ArrowFacing turns toward the flight.
    static const std::shared_ptr<Mesh> mesh = [] {
        const Color shaft(0.6f, 0.45f, 0.28f, 1.0f);
        const Color head(0.8f, 0.82f, 0.88f, 1.0f);
        const Color feather(0.95f, 0.95f, 0.92f, 1.0f);
        MeshBuilder b;
        b.AddBox(Vec3(0, 0, 0), Vec3(0.05f, 0.05f, 0.75f), shaft);
        // The quarter turn about X tips the pyramid from +Y to +Z. Its base at 0.37 lies just
        // inside the shaft's end at 0.375, which leaves no gap.
        b.AddPyramid(Vec3(0, 0, 0.37f), 0.11f, 0.18f, head, 0, Euler(90.0f, 0, 0));
        b.AddBox(Vec3(0, 0.04f, -0.3f), Vec3(0.015f, 0.08f, 0.16f), feather);
        b.AddBox(Vec3(0.04f, 0, -0.3f), Vec3(0.08f, 0.015f, 0.16f), feather);
        return b.Build();
    }();
    static const std::shared_ptr<Material> material = Material::Create("Lit");
    GameObject* arrow = scene.CreateObject("Arrow", parent);
    auto* r = arrow->AddComponent<MeshRenderer>(mesh, material);
    r->CastShadows = false;
    arrow->AddComponent<ArrowFacing>();
    GameObject* trailObject = scene.CreateObject("Trail", arrow);
    auto* trail = trailObject->AddComponent<ParticleSystem>();
    trail->Duration = 1.0f;
    // Looping keeps the trail going on flights longer than Duration. Emission by distance puts a
    // particle about every 0.07 units at any speed, close enough for sizes of 0.32 to merge into a
    // streak.
    trail->Looping = true;
    trail->RateOverDistance = 14.0f;
    trail->StartLifetimeMin = 0.22f;
    trail->StartLifetimeMax = 0.32f;
    trail->StartSpeedMin = 0.0f;
    trail->StartSpeedMax = 0.2f;
    trail->ShapeRadius = 0.05f;
    trail->StartSize = 0.32f;
    trail->EndSize = 0.04f;
    trail->StartColor = Color(1.0f, 1.0f, 0.85f, 0.85f);
    trail->EndColor = Color(1.0f, 0.6f, 0.2f, 0.0f);
    arrow->SetActive(false);
    return arrow;
}

// Turns the arrow only if this also ran in the frame just before. An arrow last seen in frame 100
// and reactivated in frame 180 just records its position, so the jump to its new start is not
// taken for flight; it turns from frame 181 on.
void ArrowFacing::LateUpdate() {
    const std::uint64_t frame = Time::frameCount();
    const Vec3 p = GetTransform().Position();
    if (_seen && frame == _lastFrame + 1) {
        const Vec3 d = p - _last;
        // Moves shorter than 0.0001 units keep the old rotation, since a nearly zero vector gives
        // no usable direction.
        if (glm::dot(d, d) > 1e-8f) {
            GetTransform().SetRotation(LookRotation(d));
        }
    }
    _seen = true;
    _last = p;
    _lastFrame = frame;
}

}  // namespace content
