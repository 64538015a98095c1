#include <gtest/gtest.h>

#include "scenes/Demo.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/render/MeshBuilder.h"

using namespace engine;

namespace {

// A scene with a camera above and behind the origin, looking down at it, and a slanting sun. The
// headless renderer is installed on the engine, so eng must stay declared before renderer: members
// are initialised in that order.
struct Field {
    HeadlessEngine eng;
    std::shared_ptr<HeadlessRenderer> renderer = HeadlessRenderer::Install(eng);
    Camera* camera = nullptr;
    Light* sun = nullptr;

    Field() {
        GameObject* cam = eng.GetScene().CreateObject("cam");
        camera = cam->AddComponent<Camera>();
        cam->GetTransform().SetPosition(Vec3(0, 40, -40));
        camera->LookAt(Vec3(0, 0, 0));
        sun = eng.GetScene().CreateObject("sun")->AddComponent<Light>();
        sun->GetTransform().SetRotation(LookRotation(Vec3(0.3f, -1.0f, 0.4f)));
    }
};

// n fighters of the demo model in a square around the origin, with tiles under them.
std::vector<throng::demo::Fighter> Crowd(Field& f, int n) {
    // One model for the whole crowd: fighters that share its mesh can be drawn as one batch.
    const auto model = throng::demo::MakeFighterModel();
    std::vector<throng::demo::Fighter> out;
    // The side is rounded up so that every fighter has a place: 9 give 3 columns with a spacing of
    // 10, and fighter 4 stands at (-5, 0, -5). The square keeps its width of 30 for any n, so a
    // larger crowd is denser but still in view.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    const float spacing = 30.0f / static_cast<float>(side);
    for (int i = 0; i < n; ++i) {
        const Vec3 p(-15.0f + (i % side) * spacing, 0, -15.0f + (i / side) * spacing);
        out.push_back(
            throng::demo::SpawnFighter(f.eng.GetScene(), model, "u", p, 0.0f, i % 2 == 0));
        // Every fighter gets a different health, i / n, by which a test can tell the instances
        // apart.
        out.back().Renderer->GetMaterial()->SetFloat("_Health", static_cast<float>(i) / n);
    }
    return out;
}

TEST(FramePrep, UnitsThatShareMeshAndShaderAreOneBatchWhateverTheirNumber) {
    int drawCalls[2] = {0, 0};
    const int counts[2] = {500, 2000};
    for (int k = 0; k < 2; ++k) {
        // A new scene for each count, so the 500 fighters of the first round are not part of the
        // second.
        Field f;
        auto units = Crowd(f, counts[k]);
        f.eng.Step(1);
        const RenderFrame& frame = f.renderer->LastFrame();
        ASSERT_EQ(frame.Batches.size(), 1u);
        EXPECT_EQ(frame.Batches[0].InstanceCount, static_cast<std::uint32_t>(counts[k]));
        EXPECT_EQ(frame.Instances.size(), static_cast<std::size_t>(counts[k]));
        // Every fighter brings its 8 bones (3 rows each).
        EXPECT_EQ(frame.BoneRows.size(), static_cast<std::size_t>(counts[k]) * 8 * 3);
        drawCalls[k] = f.renderer->LastFrameStats().DrawCalls;
        EXPECT_EQ(drawCalls[k], 2);  // shadow pass + scene
    }
    // Four times the units for the same number of draws.
    EXPECT_EQ(drawCalls[0], drawCalls[1]);
}

TEST(FramePrep, EachInstanceCarriesItsOwnMaterialValuesAndPose) {
    Field f;
    auto units = Crowd(f, 9);
    // One fighter alone gets this value. If materials were shared, or instances took their values
    // from the batch, more than one would flash.
    units[4].Renderer->GetMaterial()->SetFloat("_DamageReceived", 0.75f);
    f.eng.Step(1);
    const RenderFrame& frame = f.renderer->LastFrame();
    ASSERT_EQ(frame.Instances.size(), 9u);
    // _Health, _PlayerOwned, _DamageReceived are float slots 0, 1, 2.
    std::vector<float> healths;
    int flashing = 0;
    for (const InstanceData& inst : frame.Instances) {
        healths.push_back(inst.Floats0.x);
        flashing += inst.Floats0.z == 0.75f ? 1 : 0;
        EXPECT_EQ(inst.Skin.y, 8.0f);
        // Skin.x is where the instance's bone rows begin. With 8 bones of 3 rows each, every start
        // is a multiple of 24.
        EXPECT_EQ(static_cast<int>(inst.Skin.x) % 24, 0);
    }
    // The order of instances within the frame is not promised, so the values are sorted before
    // they are compared with 0/9 to 8/9.
    std::sort(healths.begin(), healths.end());
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(healths[i], static_cast<float>(i) / 9);
    }
    EXPECT_EQ(flashing, 1);
    // Model matrices are the objects' world matrices.
    const Vec3 p = units[4].Root->GetTransform().Position();
    bool found = false;
    for (const InstanceData& inst : frame.Instances) {
        // The fourth column of a model matrix is its translation. The instance is searched for by
        // position, since its index is not known.
        found = found || glm::length(Vec3(inst.Model[3]) - p) < 1e-4f;
    }
    EXPECT_TRUE(found);
}

TEST(FramePrep, LeavesOutWhatIsInactiveOrOutOfView) {
    Field f;
    auto units = Crowd(f, 4);
    // Three ways of not being drawn, but only the fighter outside the view counts as culled; the
    // inactive object and the disabled renderer never get as far as the view test.
    units[0].Root->SetActive(false);
    units[1].Root->GetTransform().SetPosition(Vec3(0, 0, -200));  // behind the camera
    units[2].Renderer->SetEnabled(false);
    f.eng.Step(1);
    const RenderFrame& frame = f.renderer->LastFrame();
    EXPECT_EQ(frame.Instances.size(), 1u);
    EXPECT_EQ(frame.Culled, 1u);
}

TEST(FramePrep, ShadowsSwitchAtRunTime) {
    Field f;
    auto units = Crowd(f, 10);
    MeshBuilder b;
    b.AddGrid(
        Vec2(-20, -20), 40, 8, [](float, float) { return 0.0f; },
        [](float, float, float) { return Color(0.5f, 0, 0, 0); });
    auto* ground = f.eng.GetScene().CreateObject("ground")->AddComponent<MeshRenderer>(
        b.Build(), Material::Create("Ground"));
    // This keeps the ground out of the shadow pass, so it costs one draw instead of two.
    ground->CastShadows = false;

    f.eng.Step(1);
    EXPECT_TRUE(f.renderer->LastFrame().Shadows);
    EXPECT_EQ(f.renderer->LastFrameStats().DrawCalls, 3);  // unit shadows, units, ground
    // A copy, taken from the frame drawn before the light is changed below.
    const Mat4 lightVp = f.renderer->LastFrame().LightViewProjection;
    // The shadow map covers the units.
    for (const auto& u : units) {
        // After division by w, a point inside the light's view lies between -1 and 1 on each axis;
        // a unit outside would get no entry in the shadow map.
        const Vec4 c = lightVp * Vec4(u.Root->GetTransform().Position(), 1.0f);
        EXPECT_LE(std::abs(c.x / c.w), 1.0f);
        EXPECT_LE(std::abs(c.y / c.w), 1.0f);
        EXPECT_LE(std::abs(c.z / c.w), 1.0f);
    }

    // Without shadows only the two scene draws remain, units and ground. Switching back must bring
    // the third draw back, so the setting is read anew for each frame.
    f.sun->Shadows = LightShadows::None;
    f.eng.Step(1);
    EXPECT_FALSE(f.renderer->LastFrame().Shadows);
    EXPECT_EQ(f.renderer->LastFrameStats().DrawCalls, 2);
    f.sun->Shadows = LightShadows::Hard;
    f.eng.Step(1);
    EXPECT_EQ(f.renderer->LastFrameStats().DrawCalls, 3);
}

TEST(FramePrep, ParticlesOfEveryEffectShareOneDrawPerBlendMode) {
    Field f;
    for (int i = 0; i < 5; ++i) {
        auto* ps = f.eng.GetScene().CreateObject("fx")->AddComponent<ParticleSystem>();
        // Ten particles at time 0, so a single frame is enough for them to appear.
        ps->Bursts = {{0.0f, 10}};
        // One effect is alpha blended and four are additive: 10 and 40 particles, 50 in two
        // batches.
        ps->Blend = i == 0 ? BlendMode::Alpha : BlendMode::Additive;
        ps->Restart();
    }
    f.eng.Step(1);
    const RenderFrame& frame = f.renderer->LastFrame();
    EXPECT_EQ(frame.Particles.size(), 50u);
    ASSERT_EQ(frame.ParticleBatches.size(), 2u);
    EXPECT_EQ(frame.ParticleBatches[0].Count + frame.ParticleBatches[1].Count, 50u);
    // Nothing in this scene casts a shadow, so no shadow draw is added.
    EXPECT_EQ(f.renderer->LastFrameStats().DrawCalls, 2);
}

TEST(FramePrep, DemoSceneIsDrawnInAFewBatches) {
    HeadlessEngine eng;
    auto renderer = HeadlessRenderer::Install(eng);
    auto demo = throng::demo::BuildDemoScene(eng.GetScene());
    eng.StepSeconds(2.0f);
    const RenderFrame& frame = renderer->LastFrame();
    EXPECT_TRUE(frame.HasCamera);
    EXPECT_TRUE(frame.Shadows);
    // All fighters in one batch, the nine tiles one each.
    std::size_t fighters = 0, tiles = 0;
    // Instances are summed per shader for the fighters, while for the ground the batches are
    // counted.
    for (const DrawBatch& b : frame.Batches) {
        if (b.ShaderPtr->Name() == "Unit") {
            fighters += b.InstanceCount;
            EXPECT_TRUE(b.CastShadows);
        } else if (b.ShaderPtr->Name() == "Ground") {
            ++tiles;
            EXPECT_FALSE(b.CastShadows);
        }
    }
    EXPECT_EQ(fighters, 5u + demo.Crowd.size());
    EXPECT_EQ(tiles, 9u);
    // Hits is a counter kept by the demo scene. The two seconds stepped above give both fighters
    // time to strike.
    EXPECT_GE(*demo.Hits, 2);  // the attacker and the archer have struck
}

}  // namespace

namespace {

// Overlay commands join into one draw while texture, alpha flag and index ranges run
// on; empty runs and runs past the indices draw nothing.
TEST(OverlayBatching, NeighbouringCommandsOfOneTextureAreOneDraw) {
    // The two lists use different field orders: a command is texture, first index, index count,
    // alpha flag, while a draw is texture, alpha flag, first index, index count. Commands are
    // joined only with their direct neighbour, so a texture that returns later starts a new draw
    // and the painting order is kept.
    struct Case {
        const char* What;
        std::vector<DrawCommand2D> Commands;
        std::vector<OverlayDraw> Draws;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one run", {{0, 0, 6, false}, {0, 6, 6, false}, {0, 12, 3, false}}, {{0, false, 0, 15}}},
        {"texture changes",
         {{0, 0, 6, false}, {2, 6, 6, false}, {0, 12, 6, false}},
         {{0, false, 0, 6}, {2, false, 6, 6}, {0, false, 12, 6}}},
        {"alpha flag changes",
         {{2, 0, 6, false}, {2, 6, 6, true}},
         {{2, false, 0, 6}, {2, true, 6, 6}}},
        {"gap in the indices",
         {{0, 0, 6, false}, {0, 9, 3, false}},
         {{0, false, 0, 6}, {0, false, 9, 3}}},
        {"empty run left out", {{0, 0, 0, false}, {2, 0, 6, false}}, {{2, false, 0, 6}}},
        {"past the indices left out", {{0, 0, 6, false}, {3, 12, 12, false}}, {{0, false, 0, 6}}},
    };
    for (const Case& c : cases) {
        DrawList2D list;
        // All cases share 18 indices. A run from 12 of length 6 just fits, while one from 12 of
        // length 12 would end at 24 and is dropped.
        list.Indices.resize(18);
        list.Commands = c.Commands;
        // A leftover entry that no case expects: it would spoil the count if BatchOverlay appended
        // to the list.
        std::vector<OverlayDraw> draws = {{9, true, 9, 9}};  // cleared first
        BatchOverlay(list, draws);
        ASSERT_EQ(draws.size(), c.Draws.size()) << c.What;
        for (std::size_t i = 0; i < draws.size(); ++i) {
            EXPECT_EQ(draws[i].Texture, c.Draws[i].Texture) << c.What << " draw " << i;
            EXPECT_EQ(draws[i].AlphaTexture, c.Draws[i].AlphaTexture) << c.What << " draw " << i;
            EXPECT_EQ(draws[i].FirstIndex, c.Draws[i].FirstIndex) << c.What << " draw " << i;
            EXPECT_EQ(draws[i].IndexCount, c.Draws[i].IndexCount) << c.What << " draw " << i;
        }
        // The separate counting function must agree with the batching, or the reported draw calls
        // would be wrong.
        EXPECT_EQ(OverlayDrawCalls(list), static_cast<int>(c.Draws.size())) << c.What;
    }
}

}  // namespace

namespace {

// What both backends refuse of overlay textures, and say so.
TEST(OverlayTextures, BadSizesChannelsAndUpdatesAreRefusedAndLogged) {
    // Width and height must be at least 1, and three channels are refused even when the size is
    // fine.
    struct Size {
        int W, H, Channels;
        bool Allowed;
    };
    for (const Size s : {Size{4, 4, 4, true}, Size{1, 1, 1, true}, Size{0, 4, 4, false},
                         Size{4, -1, 4, false}, Size{4, 4, 3, false}}) {
        // A new capture for each case, so a message from an earlier refusal cannot satisfy a later
        // check.
        LogCapture log;
        EXPECT_EQ(OverlayTextureAllowed(s.W, s.H, s.Channels), s.Allowed)
            << s.W << "x" << s.H << "x" << s.Channels;
        EXPECT_EQ(log.ContainsSubstring("refused"), !s.Allowed);
    }
    struct Update {
        int X, Y, W, H;
        bool Inside;
    };
    // The texture is 8 by 4. An update may touch the edge, as 6 + 2 = 8 and 3 + 1 = 4 do, but 7 +
    // 2 = 9 and 3 + 2 = 5 go past it. Negative corners and empty areas are refused as well.
    for (const Update u :
         {Update{0, 0, 8, 4, true}, Update{6, 3, 2, 1, true}, Update{7, 0, 2, 1, false},
          Update{0, -1, 1, 1, false}, Update{0, 0, 0, 1, false}, Update{0, 3, 1, 2, false}}) {
        LogCapture log;
        EXPECT_EQ(OverlayUpdateInside(5, u.X, u.Y, u.W, u.H, 8, 4), u.Inside)
            << u.X << "," << u.Y << " " << u.W << "x" << u.H;
        EXPECT_EQ(log.Contains("Overlay texture update outside texture 5"), !u.Inside);
    }
    // The headless backend answers a refused texture with 0 and keeps nothing.
    HeadlessRenderer r;
    EXPECT_EQ(r.CreateTexture(4, 4, 2, nullptr), 0u);
    EXPECT_EQ(r.TextureCount(), 0u);
}

}  // namespace
