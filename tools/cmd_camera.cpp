// The game camera's view of the ground at a screen size: the settled camera over a
// squad of a given spread, with the game scene's lens settings.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ToolCommand.h"
#include "content/GameScene.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/render/Camera.h"
#include "presentation/CameraLens.h"
#include "presentation/CameraMover.h"

namespace {

// Builds a headless camera for each requested spread, lets it settle over a squad at the origin
// and casts viewport points onto the ground. Run gets the scene's lens settings from GameSettings
// and the rest from these options, and prints one line per spread. The mover must be posed,
// snapped and updated before any point is cast, since the figures are read from its final state.
struct CameraArgs {
    int Width = 1280;
    int Height = 720;
    std::vector<float> Spreads{5.0f, 28.0f};
    bool NoFit = false;
};

// Projects p onto the line and clamps to the segment, so past an end the distance is to that end:
// from (13, 4) to the segment (0, 0)-(10, 0), t is cut from 1.3 to 1 and the result is 5. The ends
// must differ, or t is 0 / 0.
float SegmentDistance(engine::Vec2 p, engine::Vec2 a, engine::Vec2 b) {
    const engine::Vec2 ab = b - a;
    const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
    return glm::length(a + ab * t - p);
}

int Run(const CameraArgs& a) {
    const content::GameSettings scene;
    for (float spread : a.Spreads) {
        // A new engine per spread, so no camera state carries over.
        engine::HeadlessEngine eng;
        engine::GameObject* obj = eng.GetScene().CreateObject("Camera");
        auto* cam = obj->AddComponent<engine::Camera>();
        cam->FieldOfView = scene.CameraFieldOfView;
        cam->FarClip = 400.0f;
        cam->SetAspect(static_cast<float>(a.Width) / static_cast<float>(a.Height));
        auto* mover = obj->AddComponent<CameraMover>();
        mover->CameraOffset = scene.CameraOffset;
        mover->FitAspect = !a.NoFit;
        eng.Step(1);
        mover->SetPose(engine::Vec2(0.0f), spread);
        mover->SnapToTarget();
        // Ten simulated seconds for whatever still eases after the snap.
        for (int i = 0; i < 300; ++i) {
            mover->UpdateCamera(1.0f / 30.0f);
        }
        auto ground = [&](float x, float y) {
            const engine::Vec3 p = mover->GetPoint(cam->ViewportPointToRay(engine::Vec3(x, y, 0)));
            return engine::Vec2(p.x, p.z);
        };
        // Listed around the outline, so neighbouring entries, with the last joined to the first,
        // form its edges.
        const engine::Vec2 c[4] = {ground(0, 0), ground(0, 1), ground(1, 1), ground(1, 0)};
        float around = 1e30f;
        for (int i = 0; i < 4; ++i) {
            around = std::min(around, SegmentDistance(engine::Vec2(0.0f), c[i], c[(i + 1) % 4]));
        }
        const sim::CamRect& r = mover->CamRect;
        // The origin is the squad, so the bottom edge's y is negated to print the view behind it
        // as a distance.
        std::printf(
            "%dx%d spread %.1f: elevation %.1f zoom x%.2f distance %.1f | CamRect x %.1f..%.1f "
            "y %.1f..%.1f (%.1f x %.1f) | around %.1f ahead %.1f behind %.1f | ViewRadius %.1f\n",
            a.Width, a.Height, spread, OffsetElevation(mover->CameraOffset), mover->ZoomScale,
            mover->Distance(), r.MinX, r.MaxX, r.MinY, r.MaxY, r.MaxX - r.MinX, r.MaxY - r.MinY,
            around, ground(0.5f, 1.0f).y, -ground(0.5f, 0.0f).y, mover->ViewRadius);
    }
    return 0;
}

ToolRegistration camera(
    "camera", "Prints the settled game camera's view of the ground at a screen size",
    [](CLI::App& cmd) {
        auto args = std::make_shared<CameraArgs>();
        cmd.add_option("--width", args->Width, "screen width")->check(CLI::PositiveNumber);
        cmd.add_option("--height", args->Height, "screen height")->check(CLI::PositiveNumber);
        cmd.add_flag("--no-fit", args->NoFit, "keep the landscape lens on every aspect");
        cmd.add_option("--spread", args->Spreads, "squad spreads (the frames' UnitRange)");
        return ToolRun([args] { return Run(*args); });
    });

}  // namespace
