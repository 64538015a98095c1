/*
 * Checks materials, meshes, camera projection and the headless backend by the values they return,
 * with no GL context. The material copy, camera and backend tests each build their own
 * HeadlessEngine, and where a result depends on a frame they step it explicitly. The mesh tests
 * and the shader-default test need no engine at all. Expected numbers are small enough to work out
 * by hand, so a failure points at a convention such as winding, axis direction or sharing.
 */
#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"
#include "engine/render/MeshBuilder.h"
#include "engine/render/MeshRenderer.h"

using namespace engine;

namespace {

// Centred on the origin, which the normals test relies on: there a vertex position doubles as the
// direction outward from the centre.
std::shared_ptr<Mesh> Cube() {
    MeshBuilder b;
    b.AddBox(Vec3(0.0f), Vec3(1.0f), Color(1.0f));
    return b.Build();
}

TEST(Material, StartsWithTheShaderDefaultsAndIgnoresUnknownNames) {
    auto m = Material::Create("Unit");
    EXPECT_FLOAT_EQ(m->GetFloat("_Health"), 1.0f);
    EXPECT_FLOAT_EQ(m->GetFloat("_PlayerOwned"), 0.0f);
    EXPECT_FLOAT_EQ(m->GetFloat("_DamageReceived"), 0.0f);
    EXPECT_TRUE(m->SetFloat("_DamageReceived", 0.5f));
    EXPECT_FLOAT_EQ(m->GetFloat("_DamageReceived"), 0.5f);
    // A name the shader does not declare is refused and not added. Reading it then gives 0, the
    // same as a declared property such as _PlayerOwned that happens to be 0, so only HasFloat
    // tells the two apart.
    EXPECT_FALSE(m->SetFloat("_NoSuchThing", 3.0f));
    EXPECT_FLOAT_EQ(m->GetFloat("_NoSuchThing"), 0.0f);
    EXPECT_FALSE(m->HasFloat("_NoSuchThing"));
    EXPECT_TRUE(m->SetColor("_PlayerColor", Color(0, 1, 0, 1)));
    EXPECT_EQ(m->GetColor("_PlayerColor"), Color(0, 1, 0, 1));
    // An unknown shader name throws, so callers do not get a null material to check for.
    EXPECT_THROW(Material::Create("NoShader"), std::invalid_argument);
}

TEST(Material, PerObjectCopyLeavesTheSharedMaterialAndOtherObjectsAlone) {
    HeadlessEngine eng;
    auto shared = Material::Create("Unit");
    auto mesh = Cube();
    auto* a = eng.GetScene().CreateObject("a")->AddComponent<MeshRenderer>(mesh, shared);
    auto* b = eng.GetScene().CreateObject("b")->AddComponent<MeshRenderer>(mesh, shared);
    EXPECT_FALSE(a->HasOwnMaterial());

    // The first GetMaterial call gives this renderer its own copy, and later calls return that
    // same pointer. Code that only wants to read should use SharedMaterial, which leaves the
    // object on the shared one.
    Material* own = a->GetMaterial();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(a->HasOwnMaterial());
    EXPECT_EQ(a->GetMaterial(), own);  // made once
    own->SetFloat("_Health", 0.25f);

    EXPECT_FLOAT_EQ(shared->GetFloat("_Health"), 1.0f);
    EXPECT_FLOAT_EQ(b->SharedMaterial()->GetFloat("_Health"), 1.0f);
    EXPECT_EQ(b->SharedMaterial(), shared);
    // Later changes to the shared material no longer reach the copy.
    shared->SetFloat("_PlayerOwned", 1.0f);
    // The copy was taken while _PlayerOwned was 0 and keeps that value; b still points at the
    // shared material and sees 1.
    EXPECT_FLOAT_EQ(own->GetFloat("_PlayerOwned"), 0.0f);
    EXPECT_FLOAT_EQ(b->SharedMaterial()->GetFloat("_PlayerOwned"), 1.0f);
}

TEST(Mesh, BoundsVersionAndValidity) {
    Mesh m;
    const auto v0 = m.Version();
    m.SetVertices(std::vector<Vec3>{{-1, 0, 2}, {3, 4, 2}, {0, -2, 5}});
    EXPECT_GT(m.Version(), v0);
    // Bounds are taken per axis, so a corner need not be a vertex: x spans -1 to 3, y spans -2 to
    // 4 and z spans 2 to 5, each from different points.
    EXPECT_EQ(m.GetBounds().Min(), Vec3(-1, -2, 2));
    EXPECT_EQ(m.GetBounds().Max(), Vec3(3, 4, 5));
    m.SetIndices(std::vector<std::uint32_t>{0, 1, 2});
    EXPECT_TRUE(m.IsValid());
    // Index 3 is one past the last of three vertices. The setter accepts it and IsValid reports
    // it, so validity has to be asked for after the data is set.
    m.SetIndices(std::vector<std::uint32_t>{0, 1, 3});
    EXPECT_FALSE(m.IsValid());
    // Good indices go back first, so that the normal count alone makes the next check fail.
    m.SetIndices(std::vector<std::uint32_t>{0, 1, 2});
    m.SetNormals(std::vector<Vec3>{{0, 1, 0}});
    EXPECT_FALSE(m.IsValid());  // one normal for three vertices
}

TEST(Mesh, RecalculatedNormalsPointOutOfClockwiseFaces) {
    // The ground-plane triangle (0,0) (0,1) (1,0) in (x, z) is clockwise seen from above.
    Mesh m;
    // The edges from the first vertex are (0,0,1) and (1,0,0), whose cross product is (0,1,0),
    // straight up. Swapping two indices would turn the normal to face down.
    m.SetVertices(std::vector<Vec3>{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}});
    m.SetIndices(std::vector<std::uint32_t>{0, 1, 2});
    m.RecalculateNormals();
    EXPECT_NEAR(m.Normals()[0].y, 1.0f, 1e-6f);
    // Every face of a built box points away from its centre.
    auto cube = Cube();
    for (std::size_t i = 0; i < cube->VertexCount(); ++i) {
        EXPECT_GT(glm::dot(cube->Normals()[i], cube->Vertices()[i]), 0.0f);
    }
}

TEST(Camera, RaysAndProjectionFollowItsTransform) {
    HeadlessEngine eng;
    eng.Platform().ScreenWidth = 800;
    eng.Platform().ScreenHeight = 400;
    eng.Step(1);
    auto* cam = eng.GetScene().CreateObject("cam")->AddComponent<Camera>();
    cam->GetTransform().SetPosition(Vec3(0, 10, -10));
    cam->LookAt(Vec3(0, 0, 0));
    // 800 / 400, taken from the screen size set above.
    EXPECT_FLOAT_EQ(cam->Aspect(), 2.0f);

    const Ray center = cam->ViewportPointToRay(Vec3(0.5f, 0.5f, 0.0f));
    // The direction from (0,10,-10) to the origin. For two unit vectors a dot product of 1 means
    // the same direction.
    const Vec3 forward = glm::normalize(Vec3(0, -10, 10));
    EXPECT_NEAR(glm::dot(center.Direction, forward), 1.0f, 1e-5f);
    // The ray starts on the near plane.
    EXPECT_NEAR(glm::length(center.Origin - Vec3(0, 10, -10)), cam->NearClip, 1e-4f);

    // It meets the ground at the looked-at point.
    float enter = 0.0f;
    const Plane ground(Vec3(0, 1, 0), Vec3(0, 0, 0));
    ASSERT_TRUE(ground.Raycast(center, enter));
    // Raycast writes the distance from the ray's origin, here the near plane and not the camera,
    // so GetPoint must be used on the same ray.
    EXPECT_NEAR(glm::length(center.GetPoint(enter)), 0.0f, 1e-3f);
    // A ray that points away never meets it.
    Ray up{Vec3(0, 1, 0), Vec3(0, 1, 0)};
    EXPECT_FALSE(ground.Raycast(up, enter));

    // World +X is on the right of the screen, the far side of the ground is up.
    const Vec3 right = cam->WorldToViewportPoint(Vec3(3, 0, 0));
    EXPECT_GT(right.x, 0.5f);
    EXPECT_NEAR(right.y, 0.5f, 1e-4f);
    const Vec3 far = cam->WorldToViewportPoint(Vec3(0, 0, 3));
    EXPECT_GT(far.y, 0.5f);
    const Vec3 middle = cam->WorldToViewportPoint(Vec3(0, 0, 0));
    EXPECT_NEAR(middle.x, 0.5f, 1e-4f);
    EXPECT_NEAR(middle.y, 0.5f, 1e-4f);
    // The z of a viewport point is the distance in world units, here the square root of 200 or
    // about 14.14, not a depth scaled to 0..1.
    EXPECT_NEAR(middle.z, glm::length(Vec3(0, 10, -10)), 1e-3f);

    // Viewport corners: the ray through a viewport point projects back to it.
    for (Vec3 vp :
         {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(1, 0, 0), Vec3(0.5f, 0.3f, 0)}) {
        // Any point along the ray should project back to where it began; 7 is an arbitrary
        // distance. The point at y = 0.3 would come back as 0.7 if the vertical axis were flipped.
        const Ray r = cam->ViewportPointToRay(vp);
        const Vec3 back = cam->WorldToViewportPoint(r.GetPoint(7.0f));
        EXPECT_NEAR(back.x, vp.x, 1e-4f);
        EXPECT_NEAR(back.y, vp.y, 1e-4f);
    }
    EXPECT_EQ(Camera::Main(), cam);
    cam->Object()->SetActive(false);
    // With its only camera inactive, Main gives null, so callers must allow for having none.
    EXPECT_EQ(Camera::Main(), nullptr);
}

TEST(HeadlessRenderer, KeepsTheOverlayOfTheFrameItWasSubmittedFor) {
    HeadlessEngine eng;
    auto r = HeadlessRenderer::Install(eng);
    // Install registers one object both as the overlay service and as the global renderer.
    ASSERT_EQ(eng.GetEngine().GetService<IOverlayRenderer>(), r.get());
    ASSERT_EQ(Graphics::Renderer(), r.get());

    const std::uint8_t glyph[4] = {0, 64, 128, 255};
    const std::uint32_t tex = r->CreateTexture(2, 2, 1, glyph);
    ASSERT_NE(tex, 0u);
    const std::uint8_t one = 7;
    // Writes one texel at column 1, row 1. In a texture 2 wide that is index 1 * 2 + 1 = 3,
    // replacing 255.
    r->UpdateTexture(tex, 1, 1, 1, 1, &one);
    EXPECT_EQ(r->FindTexture(tex)->Pixels[3], 7);
    EXPECT_EQ(r->CreateTexture(2, 2, 3, nullptr), 0u);  // only 1 or 4 channels

    DrawList2D list;
    list.Vertices = {{Vec2(0, 0), Vec2(0, 0), 0xffffffffu},
                     {Vec2(10, 0), Vec2(1, 0), 0xffffffffu},
                     {Vec2(10, 10), Vec2(1, 1), 0xffffffffu}};
    list.Indices = {0, 1, 2};
    list.Commands = {{tex, 0, 3, true}};
    r->SubmitOverlay(list);
    eng.Step(1);
    EXPECT_EQ(r->LastOverlay().Commands.size(), 1u);
    EXPECT_EQ(r->LastFrameStats().DrawCalls, 1);  // no camera: only the overlay
    eng.Step(1);
    // A submission lasts one frame. Nothing was submitted before this step, so the list is empty
    // again.
    EXPECT_TRUE(r->LastOverlay().Commands.empty());

    r->DestroyTexture(tex);
    EXPECT_EQ(r->FindTexture(tex), nullptr);
    EXPECT_FALSE(r->SaveScreenshot("never.png"));
}

// Requests go in through the engine's platform interface and show up in the headless platform's
// own field, so tests can see them without a real keyboard.
TEST(HeadlessPlatform, RecordsTextInputRequests) {
    HeadlessEngine eng;
    EXPECT_FALSE(eng.GetEngine().Platform().IsTextInputActive());
    eng.GetEngine().Platform().StartTextInput();
    EXPECT_TRUE(eng.Platform().TextInputActive);
    eng.GetEngine().Platform().StopTextInput();
    EXPECT_FALSE(eng.GetEngine().Platform().IsTextInputActive());
}

}  // namespace
