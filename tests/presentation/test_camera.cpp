// The camera mover: zoom, follow, and the view rectangle on the ground.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/render/Camera.h"
#include "presentation/CameraMover.h"
#include "presentation/TerrainManager.h"

using namespace engine;

namespace {

struct CameraRig {
    HeadlessEngine eng;
    Camera* Cam = nullptr;
    CameraMover* Mover = nullptr;

    explicit CameraRig(Vec2 target = Vec2(0.0f), Vec3 offset = Vec3(0.0f, 1.0f, -1.0f)) {
        GameObject* obj = eng.GetScene().CreateObject("Camera");
        Cam = obj->AddComponent<Camera>();
        Cam->FieldOfView = 60.0f;
        Cam->SetAspect(16.0f / 9.0f);
        Mover = obj->AddComponent<CameraMover>();
        Mover->TargetPostion = target;
        Mover->CameraOffset = offset;
        eng.Step(1);  // scene start
    }
};

// The ground point seen through a viewport point, from the camera's pose and lens
// alone: the corner ray built from the field of view and the aspect, met with the
// plane at 0.7 x the ground height under the target.
bool GroundPoint(const Camera& cam, Vec2 viewport, float planeHeight, Vec3& hit) {
    const Transform& t = cam.GetTransform();
    const Vec3 forward = t.Forward(), right = t.Right(), up = t.Up();
    const float tanHalf = std::tan(glm::radians(cam.FieldOfView) * 0.5f);
    const Vec3 dir =
        glm::normalize(forward + right * ((viewport.x * 2 - 1) * tanHalf * cam.Aspect()) +
                       up * ((viewport.y * 2 - 1) * tanHalf));
    const Vec3 origin = t.Position();
    if (dir.y >= 0.0f) {
        return false;
    }
    const float d = (planeHeight - origin.y) / dir.y;
    hit = origin + dir * d;
    hit.y = 0.0f;
    return d > 0.0f;
}

}  // namespace

TEST(CameraMover, SceneStartLooksAtTheTargetFromTheOffset) {
    CameraRig rig(Vec2(5, 7));
    const Vec3 ground(5.0f, 0.7f * TerrainManager::GetHeight(Vec2(5, 7)), 7.0f);
    const Vec3 expect = ground + glm::normalize(Vec3(0, 1, -1)) * 20.0f;
    EXPECT_NEAR(glm::distance(rig.Mover->GetTransform().Position(), expect), 0.0f, 1e-4f);
    const Vec3 toLook = glm::normalize(ground + Vec3(0, 1, 0) - expect);
    EXPECT_NEAR(glm::dot(rig.Mover->GetTransform().Forward(), toLook), 1.0f, 1e-5f);
    EXPECT_EQ(rig.Mover->LerpTarget(), Vec2(5, 7));
    EXPECT_EQ(rig.Mover->StartTargetViewRadius(), 28.0f);
}

TEST(CameraMover, ZoomAimsAtAClampedMiddleDistance) {
    // TargetViewRadius -> wanted middle distance W (clamped to 3..10).
    const struct {
        float Radius;
        float Wanted;
    } cases[] = {{5.0f, 3.0f}, {28.0f, 10.0f}, {20.0f, 8.0f}, {0.0f, 3.0f}};
    for (const auto& c : cases) {
        CameraRig rig;
        rig.Mover->SetDistance(8.0f);
        rig.Mover->TargetViewRadius = c.Radius;
        rig.Mover->MoveTo(Vec2(0.0f));
        const float measured = rig.Mover->ClaculateMidDst();
        const float before = rig.Mover->Distance();
        const float dt = 0.05f;
        rig.Mover->UpdateCamera(dt);
        const float change = std::clamp(c.Wanted - measured, -5.0f, 5.0f) * dt * 2.0f;
        EXPECT_NEAR(rig.Mover->Distance() - before, change, 1e-5f) << "radius " << c.Radius;
    }
}

TEST(CameraMover, ZoomStepIsLimited) {
    CameraRig rig;
    rig.Mover->SetDistance(60.0f);  // far too far: the middle distance is way over 10
    rig.Mover->MoveTo(Vec2(0.0f));
    ASSERT_GT(rig.Mover->ClaculateMidDst() - 10.0f, 5.0f);
    rig.Mover->UpdateCamera(0.1f);
    EXPECT_NEAR(rig.Mover->Distance(), 60.0f - 5.0f * 0.1f * 2.0f, 1e-5f);

    rig.Mover->SetDistance(0.5f);  // far too near
    rig.Mover->MoveTo(Vec2(0.0f));
    rig.Mover->TargetViewRadius = 28.0f;
    ASSERT_GT(10.0f - rig.Mover->ClaculateMidDst(), 5.0f);
    rig.Mover->UpdateCamera(0.1f);
    EXPECT_NEAR(rig.Mover->Distance(), 0.5f + 5.0f * 0.1f * 2.0f, 1e-5f);
}

TEST(CameraMover, FollowRateGrowsWithTheSquareOfTheOffset) {
    const struct {
        Vec2 Target;
        float Dt;
        float Fraction;  // of the way covered in one frame
    } cases[] = {
        {Vec2(10, 0), 0.02f, 2.0f * 0.02f},                   // k = 1
        {Vec2(0.5f, 0), 0.02f, 0.25f / 1.5f * 2.0f * 0.02f},  // k = 0.25 / 1.5
        {Vec2(0, 3), 0.5f, 1.0f},                             // factor reaches 1: lands
        {Vec2(0, 3), 0.9f, 1.0f},
    };
    for (const auto& c : cases) {
        CameraRig rig;
        rig.Mover->SetPose(c.Target, 28.0f);
        rig.Mover->UpdateCamera(c.Dt);
        EXPECT_NEAR(glm::length(rig.Mover->LerpTarget()), glm::length(c.Target) * c.Fraction, 1e-5f)
            << c.Target.x << "," << c.Target.y << " dt " << c.Dt;
    }
}

TEST(CameraMover, ResetRestoresTheZoomTargetOfSceneStart) {
    CameraRig rig;
    rig.Mover->SetPose(Vec2(3, 3), 4.0f);
    EXPECT_EQ(rig.Mover->TargetViewRadius, 4.0f);
    EXPECT_EQ(rig.Mover->TargetPostion, Vec2(3, 3));
    rig.Mover->Reset();
    EXPECT_EQ(rig.Mover->TargetViewRadius, 28.0f);
    EXPECT_EQ(rig.Mover->TargetPostion, Vec2(3, 3));  // the position stays
}

TEST(CameraMover, WholePlaneUntilTheFirstUpdate) {
    HeadlessEngine eng;
    auto* mover = eng.GetScene().CreateObject("Camera")->AddComponent<CameraMover>();
    EXPECT_EQ(mover->CamRect.MinX, -3.4028235e38f);
    EXPECT_EQ(mover->CamRect.MaxY, 3.4028235e38f);
    EXPECT_EQ(mover->ViewRadius, 0.0f);
}

TEST(CameraMover, ViewRectangleOfAKnownPose) {
    CameraRig rig(Vec2(12, -7));
    rig.Mover->UpdateCamera(0.0f);  // no zoom, no move: the pose of scene start
    const float plane = 0.7f * TerrainManager::GetHeight(Vec2(12, -7));

    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f, radius = 0.0f;
    for (Vec2 corner : {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)}) {
        Vec3 p;
        ASSERT_TRUE(GroundPoint(*rig.Cam, corner, plane, p));
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
        radius = std::max(radius, glm::distance(p, Vec3(12, 0, -7)));
    }
    const sim::CamRect r = rig.Mover->CamRect;
    EXPECT_NEAR(r.MinX, minX - 2.0f, 1e-3f);
    EXPECT_NEAR(r.MaxX, maxX + 2.0f, 1e-3f);
    EXPECT_NEAR(r.MinY, minZ - 2.0f, 1e-3f);
    EXPECT_NEAR(r.MaxY, maxZ + 5.0f + 2.0f, 1e-3f);
    EXPECT_NEAR(rig.Mover->ViewRadius, radius, 1e-3f);
    // Looking toward +Z from behind: the far edge is wider than the near one.
    EXPECT_GT(r.MaxY - 12.0f, 0.0f);
}

TEST(CameraMover, ACornerAboveTheHorizonCountsAsTheOrigin) {
    // Nearly level: the top corners look over the horizon.
    CameraRig rig(Vec2(100, 100), Vec3(0.0f, 0.05f, -1.0f));
    rig.Mover->UpdateCamera(0.0f);
    const sim::CamRect r = rig.Mover->CamRect;
    EXPECT_LE(r.MinX, -2.0f);
    EXPECT_LE(r.MinY, -2.0f);
    EXPECT_NEAR(rig.Mover->ViewRadius, glm::length(Vec2(100, 100)), 1e-3f);
    // GetPoint itself: a ray pointing up meets nothing.
    Ray up;
    up.Origin = Vec3(0, 10, 0);
    up.Direction = Vec3(0, 1, 0);
    EXPECT_EQ(rig.Mover->GetPoint(up), Vec3(0, 0, 0));
}
