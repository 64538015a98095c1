// The camera on screens of every shape: portrait sees at least what 16:9 landscape
// sees around the squad and ahead of it, and a new game's first frame is framed at
// once. The camera's shake.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/render/Camera.h"
#include "presentation/CameraLens.h"
#include "presentation/CameraMover.h"

using namespace engine;

namespace {

// What the settled camera shows on the ground, measured on the real camera.
struct GroundView {
    float Around = 0.0f;  // radius of the largest disc about the target inside the view
    float Ahead = 0.0f;   // from the target to the top edge's middle, along +Z
    float Behind = 0.0f;  // from the target to the bottom edge's middle, along -Z
    sim::CamRect Rect;
    float ViewRadius = 0.0f;
};

float SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
    return glm::length(a + ab * t - p);
}

// The game's camera (36 degrees, the scene's offset) at an aspect, framing a squad
// spread `viewRadius` at `target`, after it has settled.
GroundView Settle(float aspect, float viewRadius, Vec2 target = Vec2(12.0f, -30.0f)) {
    HeadlessEngine eng;
    GameObject* obj = eng.GetScene().CreateObject("Camera");
    auto* cam = obj->AddComponent<Camera>();
    cam->FieldOfView = 36.0f;
    cam->FarClip = 400.0f;
    cam->SetAspect(aspect);
    auto* mover = obj->AddComponent<CameraMover>();
    mover->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);
    mover->FitAspect = true;
    mover->TargetPostion = target;
    eng.Step(1);
    mover->SetPose(target, viewRadius);
    for (int i = 0; i < 600; ++i) {
        mover->UpdateCamera(1.0f / 30.0f);
    }
    GroundView v;
    Vec2 corners[4];
    const Vec3 viewport[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        const Vec3 p = mover->GetPoint(cam->ViewportPointToRay(viewport[i]));
        corners[i] = Vec2(p.x, p.z);
    }
    v.Around = 1e9f;
    for (int i = 0; i < 4; ++i) {
        v.Around = std::min(v.Around, SegmentDistance(target, corners[i], corners[(i + 1) % 4]));
    }
    v.Ahead = mover->GetPoint(cam->ViewportPointToRay(Vec3(0.5f, 1.0f, 0.0f))).z - target.y;
    v.Behind = target.y - mover->GetPoint(cam->ViewportPointToRay(Vec3(0.5f, 0.0f, 0.0f))).z;
    v.Rect = mover->CamRect;
    v.ViewRadius = mover->ViewRadius;
    return v;
}

}  // namespace

TEST(CameraLens, LandscapeKeepsTheSceneOffsetAndNarrowScreensLookDownFurther) {
    const float scene = OffsetElevation(Vec3(0.0f, 1.2f, -1.0f));
    EXPECT_NEAR(scene, 50.19f, 0.01f);
    for (float aspect : {16.0f / 9.0f, 2.0f, 2.4f}) {
        const CameraLens lens = LensForAspect(aspect, scene);
        EXPECT_EQ(lens.Elevation, scene);
        EXPECT_EQ(lens.ZoomScale, 1.0f);
    }
    // Narrower never looks less steeply nor comes closer.
    CameraLens wider = LensForAspect(16.0f / 9.0f, scene);
    for (float aspect = 1.75f; aspect > 0.3f; aspect -= 0.05f) {
        const CameraLens lens = LensForAspect(aspect, scene);
        EXPECT_GE(lens.Elevation, wider.Elevation - 1e-4f) << aspect;
        EXPECT_GE(lens.ZoomScale, wider.ZoomScale - 1e-4f) << aspect;
        wider = lens;
    }
    const Vec3 turned = OffsetWithElevation(Vec3(0.0f, 1.2f, -1.0f), 65.0f);
    EXPECT_NEAR(OffsetElevation(turned), 65.0f, 1e-3f);
    EXPECT_NEAR(glm::length(turned), glm::length(Vec3(0.0f, 1.2f, -1.0f)), 1e-5f);
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_LT(turned.z, 0.0f);
}

TEST(CameraLens, EveryAspectSeesAtLeastWhatLandscapeSeesAroundAndAhead) {
    // Small and large squads: the zoom's wanted middle distance at both clamps and
    // between them.
    for (float viewRadius : {5.0f, 15.0f, 28.0f}) {
        const GroundView landscape = Settle(16.0f / 9.0f, viewRadius);
        ASSERT_GT(landscape.Around, 1.0f);
        // 720x1280, 1080x2400, a 4:3 tablet upright and across, a square window, 21:9.
        for (float aspect :
             {720.0f / 1280.0f, 1080.0f / 2400.0f, 0.75f, 4.0f / 3.0f, 1.0f, 21.0f / 9.0f}) {
            SCOPED_TRACE(testing::Message() << "aspect " << aspect << " radius " << viewRadius);
            const GroundView v = Settle(aspect, viewRadius);
            EXPECT_GE(v.Around, landscape.Around * 0.99f);
            EXPECT_GE(v.Ahead, landscape.Ahead * 0.99f);
            // The view is not pushed out of all proportion: the world's unit query and
            // the enemies' spawn ring follow the view radius.
            EXPECT_LT(v.ViewRadius, landscape.ViewRadius * 1.25f);
        }
    }
}

TEST(CameraLens, SnapFramesTheTargetAtOnce) {
    HeadlessEngine eng;
    GameObject* obj = eng.GetScene().CreateObject("Camera");
    auto* cam = obj->AddComponent<Camera>();
    cam->FieldOfView = 36.0f;
    cam->SetAspect(9.0f / 16.0f);
    auto* mover = obj->AddComponent<CameraMover>();
    mover->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);
    mover->FitAspect = true;
    eng.Step(1);
    // Close in on a small squad, then a new game with a big one far away.
    mover->SetPose(Vec2(0.0f), 5.0f);
    for (int i = 0; i < 300; ++i) {
        mover->UpdateCamera(1.0f / 30.0f);
    }
    const float closeIn = mover->Distance();
    mover->SetPose(Vec2(40.0f, 25.0f), 28.0f);
    mover->SnapToTarget();
    EXPECT_EQ(mover->LerpTarget(), Vec2(40.0f, 25.0f));
    EXPECT_GT(mover->Distance(), 2.0f * closeIn);
    EXPECT_NEAR(mover->ClaculateMidDst(), mover->WantedMidDistance(), 0.01f);
    // The rectangle was rebuilt around the new target.
    EXPECT_LT(mover->CamRect.MinX, 40.0f);
    EXPECT_GT(mover->CamRect.MaxX, 40.0f);
    EXPECT_LT(mover->CamRect.MinY, 25.0f);
    EXPECT_GT(mover->CamRect.MaxY, 25.0f);
    // Settled already: the next update hardly moves.
    const float snapped = mover->Distance();
    mover->UpdateCamera(1.0f / 30.0f);
    EXPECT_NEAR(mover->Distance(), snapped, 0.05f);
}

TEST(CameraShake, MovesOnlyTheViewDiesAwayAndFollowsTheSwitch) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "shake on" : "shake off");
        HeadlessEngine eng;
        GameObject* obj = eng.GetScene().CreateObject("Camera");
        auto* cam = obj->AddComponent<Camera>();
        cam->FieldOfView = 36.0f;
        auto* mover = obj->AddComponent<CameraMover>();
        mover->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);
        mover->ShakeEnabled = enabled;
        eng.Step(1);
        mover->SetPose(Vec2(3.0f, 4.0f), 20.0f);
        mover->SnapToTarget();
        const float dt = 1.0f / 60.0f;
        mover->UpdateCamera(dt);
        const Vec3 still = mover->GetTransform().Position();
        const sim::CamRect rect = mover->CamRect;
        const float radius = mover->ViewRadius;

        mover->Shake(0.8f);
        float largest = 0.0f;
        int frames = 0;
        for (; frames < 300 && (frames == 0 || mover->ShakeLevel() > 0.0f); ++frames) {
            mover->UpdateCamera(dt);
            largest = std::max(largest, glm::distance(mover->GetTransform().Position(), still));
            // What the world is told about the view does not shake.
            EXPECT_EQ(mover->CamRect.MinX, rect.MinX);
            EXPECT_EQ(mover->CamRect.MaxY, rect.MaxY);
            EXPECT_EQ(mover->ViewRadius, radius);
        }
        if (enabled) {
            EXPECT_GT(largest, 0.05f);
            EXPECT_LT(largest, 0.02f * mover->Distance());
            EXPECT_LE(frames, 60) << "a shake dies away within a second";
        } else {
            EXPECT_EQ(largest, 0.0f);
        }
        // At rest again: the camera stands where it stood.
        mover->UpdateCamera(dt);
        EXPECT_LT(glm::distance(mover->GetTransform().Position(), still), 1e-3f);
    }
}

TEST(CameraShake, FrequentSmallShakesStayLight) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    HeadlessEngine eng;
    GameObject* obj = eng.GetScene().CreateObject("Camera");
    obj->AddComponent<Camera>();
    auto* mover = obj->AddComponent<CameraMover>();
    eng.Step(1);
    // A blow every frame for two seconds: the level never passes the cap.
    for (int i = 0; i < 120; ++i) {
        mover->Shake(0.2f, 0.4f);
        EXPECT_LE(mover->ShakeLevel(), 0.4f);
        mover->UpdateCamera(1.0f / 60.0f);
    }
    // A big one on top is not cut down by a small one after it.
    mover->Shake(0.8f);
    const float big = mover->ShakeLevel();
    EXPECT_GT(big, 0.9f);
    mover->Shake(0.2f, 0.4f);
    EXPECT_EQ(mover->ShakeLevel(), big);
}
