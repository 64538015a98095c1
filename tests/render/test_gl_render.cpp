// The OpenGL renderer under the offscreen video driver: what lands on screen.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/render/MeshBuilder.h"
#include "scenes/Demo.h"
#include "support/GlTestUtil.h"

using namespace engine;
using testutil::OpenGlEngine;
using testutil::Pixels;

namespace {

// Every test in this file opens its engine at this size, so the pixel loops and fixed coordinates
// depend on it: the overlay quads reach x = 700, for one, and must stay inside W.
constexpr int W = 960;
constexpr int H = 540;

// Drops the depth from WorldToScreenPoint. The x and y that remain are used directly as Pixels
// coordinates, so both must count in pixels with row 0 at the bottom.
Vec2 ScreenOf(const Camera& cam, Vec3 world) {
    const Vec3 p = cam.WorldToScreenPoint(world);
    return Vec2(p.x, p.y);
}

// Grabs the same frozen moment with shadows on, off and on again. Since zero-length frames
// separate the grabs, a pixel difference can only come from the light's shadow setting.
TEST(GlRender, ShadowsOnDarkenTheGroundUnderTheModelsAndOffDoNot) {
    auto eng = OpenGlEngine(W, H);
    auto demo = throng::demo::BuildDemoScene(eng->EnginePtr->GetScene());
    for (int i = 0; i < 40; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
    }
    // Frames of zero length: nothing moves, only the shadow switch differs.
    eng->EnginePtr->Frame(0.0f);
    const Pixels on = Pixels::Grab(eng->Platform->Renderer());
    // Read before the next Frame, because the stats describe only the last frame drawn.
    const int callsOn = eng->Platform->Renderer().LastFrameStats().DrawCalls;
    demo.Sun->Shadows = LightShadows::None;
    eng->EnginePtr->Frame(0.0f);
    const Pixels off = Pixels::Grab(eng->Platform->Renderer());
    const int callsOff = eng->Platform->Renderer().LastFrameStats().DrawCalls;
    ASSERT_EQ(on.Width, W);
    ASSERT_EQ(on.Height, H);
    EXPECT_LT(callsOff, callsOn);  // no shadow pass

    int darker = 0, brighter = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Negative where shadows made the pixel darker. The two limits are uneven on purpose:
            // 90 against 120 gives -30 and counts as darker, 121 against 120 gives 1 and counts as
            // neither, yet a gain of more than 3 anywhere on screen fails the test.
            const float d = on.Luma(x, y) - off.Luma(x, y);
            darker += d < -15.0f ? 1 : 0;
            brighter += d > 3.0f ? 1 : 0;
        }
    }
    EXPECT_GT(darker, 3000);
    EXPECT_EQ(brighter, 0);  // shadows only take light away

    // Near the feet of each standing fighter some ground is in its shadow.
    for (const auto* f : {&demo.Attacker, &demo.Defender, &demo.Archer, &demo.Walker}) {
        // Searches a window of up to 120 x 120 pixels around the feet. The clamps keep the indices
        // on screen when a fighter stands near an edge: feet.y = 30 scans rows 0 to 89 rather than
        // starting at -30.
        const Vec2 feet = ScreenOf(*demo.Camera, f->Root->GetTransform().Position());
        int near = 0;
        for (int y = std::max(0, static_cast<int>(feet.y) - 60);
             y < std::min(H, static_cast<int>(feet.y) + 60); ++y) {
            for (int x = std::max(0, static_cast<int>(feet.x) - 60);
                 x < std::min(W, static_cast<int>(feet.x) + 60); ++x) {
                near += on.Luma(x, y) < off.Luma(x, y) - 15.0f ? 1 : 0;
            }
        }
        EXPECT_GT(near, 80) << f->Root->Name();
    }
    // Back on: the same picture as before.
    demo.Sun->Shadows = LightShadows::Hard;
    eng->EnginePtr->Frame(0.0f);
    const Pixels again = Pixels::Grab(eng->Platform->Renderer());
    // Compared byte for byte, which shows that drawing a frame without shadows left no state
    // behind that changes later frames.
    EXPECT_EQ(again.Rgba, on.Rgba);
}

// Three grabs: two of the same moment must be identical, and a third 0.25 s later must differ at
// the model but not in a far corner. The first pair matters because any noise between equal frames
// would make the later count meaningless.
TEST(GlRender, AnAnimatedModelsPixelsMoveBetweenFrames) {
    auto eng = OpenGlEngine(W, H);
    Scene& scene = eng->EnginePtr->GetScene();
    auto* cam = scene.CreateObject("cam")->AddComponent<Camera>();
    cam->GetTransform().SetPosition(Vec3(0, 2.5f, -4.0f));
    cam->LookAt(Vec3(0, 1.0f, 0));
    scene.CreateObject("sun")->AddComponent<Light>()->GetTransform().SetRotation(
        LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
    MeshBuilder ground;
    ground.AddGrid(
        Vec2(-10, -10), 20, 10, [](float, float) { return 0.0f; },
        [](float, float, float) { return Color(0.5f, 0, 0, 0); });
    scene.CreateObject("ground")->AddComponent<MeshRenderer>(ground.Build(),
                                                             Material::Create("Ground"));
    const auto model = throng::demo::MakeFighterModel();
    auto f = throng::demo::SpawnFighter(scene, model, "f", Vec3(0.0f), 90.0f, true);
    f.Animator->SetBool("Attack", true);

    eng->EnginePtr->Frame(1.0f / 60.0f);
    eng->EnginePtr->Frame(0.0f);
    const Pixels a = Pixels::Grab(eng->Platform->Renderer());
    eng->EnginePtr->Frame(0.0f);
    const Pixels same = Pixels::Grab(eng->Platform->Renderer());
    EXPECT_EQ(a.Rgba, same.Rgba);  // the same moment draws the same picture

    const Vec3 standing = f.Root->GetTransform().Position();
    eng->EnginePtr->Frame(0.25f);  // the sword arm goes up
    const Pixels b = Pixels::Grab(eng->Platform->Renderer());
    // With the root fixed, the changed pixels must come from the animated pose and not from the
    // model having moved.
    EXPECT_EQ(f.Root->GetTransform().Position(), standing);  // the model stays put
    int changed = 0;
    // Walks whole RGBA pixels and adds the changes in red and green only. Bytes are promoted to
    // int before subtracting, so a drop does not wrap: red 100 to 120 and green 80 to 95 sum to
    // 35, which is over 30 and counts once.
    for (std::size_t i = 0; i < a.Rgba.size(); i += 4) {
        changed +=
            std::abs(a.Rgba[i] - b.Rgba[i]) + std::abs(a.Rgba[i + 1] - b.Rgba[i + 1]) > 30 ? 1 : 0;
    }
    EXPECT_GT(changed, 500);
    // A corner of the ground far from the model is unchanged.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ(a.Luma(x, y), b.Luma(x, y));
        }
    }
}

TEST(GlRender, ScreenshotIsAPngOfTheLastFrame) {
    auto eng = OpenGlEngine(W, H);
    throng::demo::BuildDemoScene(eng->EnginePtr->GetScene());
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const std::string path = (std::filesystem::path(::testing::TempDir()) /
                              ("throng_shot_" + std::to_string(::getpid()) + ".png"))
                                 .string();
    EXPECT_FALSE(Graphics::SaveScreenshot(path));  // nothing rendered yet
    for (int i = 0; i < 5; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
    }
    ASSERT_TRUE(Graphics::SaveScreenshot(path));
    int w = 0, h = 0, n = 0;
    // The final 4 asks stb_image for RGBA whatever the file holds, so the loops below can step 4
    // bytes per pixel. The file's own channel count goes to n.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    std::set<std::uint32_t> colours;
    // Looks at every 7th pixel, about 74,000 of 518,400. Copying the four bytes into an integer
    // avoids an unaligned read, and byte order does not matter because only distinct values are
    // counted.
    for (int i = 0; i < w * h; i += 7) {
        std::uint32_t c;
        std::memcpy(&c, data + i * 4, 4);
        colours.insert(c);
    }
    EXPECT_GT(colours.size(), 200u);  // sky, lit and shaded ground, models
    // The image's top row is the top of the screen: sky there, ground at the bottom.
    const Pixels live = Pixels::Grab(eng->Platform->Renderer());
    // Grabbed pixels start with the bottom row and the PNG with the top one, so the file's first
    // pixel must equal the live pixel in row H - 1. A missing flip would put ground here.
    EXPECT_EQ(std::memcmp(data, live.At(0, H - 1), 4), 0);
    EXPECT_GT(data[2], data[1]);  // sky: more blue than green
    stbi_image_free(data);
    std::filesystem::remove(path);
    // An unwritable path is reported through the return value, not by an exception.
    EXPECT_FALSE(Graphics::SaveScreenshot("/nonexistent-dir/shot.png"));
}

TEST(GlRender, OverlayIsDrawnOverTheSceneInScreenPixelsFromTheBottomLeft) {
    auto eng = OpenGlEngine(W, H);
    Scene& scene = eng->EnginePtr->GetScene();
    auto* cam = scene.CreateObject("cam")->AddComponent<Camera>();
    // A black background makes the blended colours below easy to predict.
    cam->ClearColor = Color(0, 0, 0, 1);
    auto* overlay = eng->EnginePtr->GetService<IOverlayRenderer>();
    ASSERT_NE(overlay, nullptr);
    const std::uint8_t clear = 0, full = 255;
    const std::uint32_t empty = overlay->CreateTexture(1, 1, 1, &clear);
    const std::uint32_t solid = overlay->CreateTexture(1, 1, 1, &full);
    DrawList2D list;
    // Appends four corners, two triangles and one command. Indices count from the start of the
    // shared vertex list, so the second quad has base 4 and first 6 and adds 4, 5, 6, 4, 6, 7.
    // Passing 0 for tex gives a plain fill and also clears the command's last field.
    auto quad = [&list](float x0, float y0, float x1, float y1, std::uint32_t color,
                        std::uint32_t tex) {
        const auto base = static_cast<std::uint32_t>(list.Vertices.size());
        const auto first = static_cast<std::uint32_t>(list.Indices.size());
        list.Vertices.push_back({Vec2(x0, y0), Vec2(0, 0), color});
        list.Vertices.push_back({Vec2(x1, y0), Vec2(1, 0), color});
        list.Vertices.push_back({Vec2(x1, y1), Vec2(1, 1), color});
        list.Vertices.push_back({Vec2(x0, y1), Vec2(0, 1), color});
        list.Indices.insert(list.Indices.end(),
                            {base, base + 1, base + 2, base, base + 2, base + 3});
        list.Commands.push_back({tex, first, 6, tex != 0});
    };
    // Colours are packed with alpha in the top byte, then blue, green and red lowest, so
    // 0xff0000ff is opaque red and 0xffff0000 opaque blue.
    quad(0, 0, 100, 50, 0xff0000ffu, 0);        // red, plain
    quad(200, 0, 300, 50, 0xff00ff00u, empty);  // green, zero coverage
    quad(400, 0, 500, 50, 0xffff0000u, solid);  // blue, full coverage
    quad(600, 0, 700, 50, 0x800000ffu, 0);      // half-transparent red
    overlay->SubmitOverlay(list);
    eng->EnginePtr->Frame(1.0f / 60.0f);
    const Pixels p = Pixels::Grab(eng->Platform->Renderer());
    auto rgb = [&p](int x, int y) {
        const std::uint8_t* c = p.At(x, y);
        return std::array<int, 3>{c[0], c[1], c[2]};
    };
    EXPECT_EQ(rgb(50, 25), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(50, 100), (std::array<int, 3>{0, 0, 0}));  // above the quad
    EXPECT_EQ(rgb(250, 25), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(450, 25), (std::array<int, 3>{0, 0, 255}));
    // Alpha 0x80 is 128 of 255, so full red over black leaves about 128. The tolerance of 2 allows
    // for rounding in the blend.
    EXPECT_NEAR(rgb(650, 25)[0], 128, 2);
    // One call for each submitted command, including the quad with zero coverage. The scene holds
    // no meshes that could add more.
    EXPECT_EQ(eng->Platform->Renderer().LastFrameStats().DrawCalls, 4);
    // Only for the frame it was submitted for.
    eng->EnginePtr->Frame(1.0f / 60.0f);
    EXPECT_EQ(rgb(50, 25), (std::array<int, 3>{255, 0, 0}));  // old grab
    EXPECT_EQ(Pixels::Grab(eng->Platform->Renderer()).At(50, 25)[0], 0);
    overlay->DestroyTexture(empty);
    overlay->DestroyTexture(solid);
}

TEST(GlRender, DrawCallsAreThoseThePreparedFramePlans) {
    auto eng = OpenGlEngine(W, H);
    throng::demo::BuildDemoScene(eng->EnginePtr->GetScene());
    for (int i = 0; i < 100; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
        const auto& r = eng->Platform->Renderer();
        // Stops at the first mismatch and names the frame. Checking all 100 frames covers the plan
        // while the demo is moving, not just its opening state.
        ASSERT_EQ(r.LastFrameStats().DrawCalls, r.LastFrame().PlannedDrawCalls(0)) << "frame " << i;
    }
}

// Many animated models: the bone data of the later ones lies past the first line of
// the bone texture, and they must look exactly as a model drawn alone.
TEST(GlRender, ModelsLateInALargeBatchAreSkinnedLikeTheFirst) {
    // Renders the "last" fighter behind the given number of others and returns the pixels around
    // it. Each call builds its own engine, so the two results share no state.
    auto render = [](int others) {
        auto eng = OpenGlEngine(W, H);
        Scene& scene = eng->EnginePtr->GetScene();
        auto* cam = scene.CreateObject("cam")->AddComponent<Camera>();
        cam->GetTransform().SetPosition(Vec3(0, 12, -14));
        cam->LookAt(Vec3(0, 0, 0));
        scene.CreateObject("sun")->AddComponent<Light>()->GetTransform().SetRotation(
            LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
        const auto model = throng::demo::MakeFighterModel();
        for (int i = 0; i < others; ++i) {
            // Rows of ten, 0.8 apart, starting at x = -9. The rightmost stands at -9 + 9 * 0.8 =
            // -1.8, well away from the measured fighter at x = 6, which is spawned after all of
            // them.
            auto f = throng::demo::SpawnFighter(
                scene, model, "other", Vec3(-9.0f + (i % 10) * 0.8f, 0, -2.0f + (i / 10) * 0.8f),
                0.0f, false);
            f.Animator->SetBool("Walk", true);
        }
        auto f = throng::demo::SpawnFighter(scene, model, "last", Vec3(6.0f, 0, 0), 90.0f, true);
        f.Animator->SetBool("Attack", true);
        for (int i = 0; i < 20; ++i) {
            eng->EnginePtr->Frame(1.0f / 60.0f);
        }
        // Confirms that every fighter is in the frame's instance list. If some were left out, the
        // last one's bone data might not lie far enough in to test anything.
        EXPECT_EQ(eng->Platform->Renderer().LastFrame().Instances.size(),
                  static_cast<std::size_t>(others + 1));
        const Vec3 p = cam->WorldToScreenPoint(Vec3(6.0f, 1.0f, 0.0f));
        const Pixels px = Pixels::Grab(eng->Platform->Renderer());
        std::vector<std::uint8_t> crop;
        // A crop of 100 x 140 pixels with alpha left out, 42,000 bytes. It is not clamped, so the
        // projected point must stay at least 50 pixels from the sides and 70 from the top and
        // bottom.
        for (int y = static_cast<int>(p.y) - 70; y < static_cast<int>(p.y) + 70; ++y) {
            for (int x = static_cast<int>(p.x) - 50; x < static_cast<int>(p.x) + 50; ++x) {
                crop.insert(crop.end(), px.At(x, y), px.At(x, y) + 3);
            }
        }
        return crop;
    };
    const auto alone = render(0);
    const auto late = render(59);  // 59 x 8 bones x 3 rows: past the first 1024 rows
    EXPECT_EQ(alone, late);
}

TEST(GlRender, ShadersCompileAsGlslEs300) {
    auto eng = OpenGlEngine(W, H, true);
    gl::GlRenderer& r = eng->Platform->Renderer();
    // Must hold before the loop, or the shaders would be compiled in another dialect and the test
    // would prove nothing about ES 3.00.
    ASSERT_EQ(r.Dialect(), gl::GlslDialect::Es300) << eng->Platform->Describe();
    for (const char* name : {"Lit", "Unit", "Ground"}) {
        std::string log;
        EXPECT_TRUE(r.Prepare(*Shader::Find(name), log)) << name << ": " << log;
    }
    // And the demo draws with them.
    throng::demo::BuildDemoScene(eng->EnginePtr->GetScene());
    for (int i = 0; i < 3; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
    }
    const Pixels p = Pixels::Grab(r);
    std::set<std::uint8_t> greens;
    // Starts at the green byte and takes every 13th pixel. A blank frame would give a single
    // value, so more than 30 distinct greens show that a shaded scene was drawn.
    for (std::size_t i = 1; i < p.Rgba.size(); i += 4 * 13) {
        greens.insert(p.Rgba[i]);
    }
    EXPECT_GT(greens.size(), 30u);
}

// Linking is slow on software rasterisers: a shader's programs can be made ahead of the
// first frame that draws with it, once; the others are made on first use.
TEST(GlRender, AShaderPreparedAheadIsMadeOnceAndTheOthersOnFirstUse) {
    for (const bool es : {false, true}) {
        auto eng = OpenGlEngine(W, H, es);
        gl::GlRenderer& r = eng->Platform->Renderer();
        const Shader& lit = *Shader::Find("Lit");
        const Shader& unit = *Shader::Find("Unit");
        EXPECT_FALSE(r.IsPrepared(lit)) << "es=" << es;
        static_cast<IRenderer&>(r).PrepareShader(lit);
        EXPECT_TRUE(r.IsPrepared(lit)) << "es=" << es;
        r.PrepareShader(lit);  // made already: nothing to do
        EXPECT_TRUE(r.IsPrepared(lit));
        EXPECT_FALSE(r.IsPrepared(unit));
        // A frame that draws with a shader makes its programs.
        Scene& scene = eng->EnginePtr->GetScene();
        scene.CreateObject("cam")->AddComponent<Camera>()->GetTransform().SetPosition(
            Vec3(0, 0, -5));
        MeshBuilder b;
        b.AddBox(Vec3(0.0f), Vec3(1.0f), Color(1.0f));
        scene.CreateObject("box")->AddComponent<MeshRenderer>(b.Build(), Material::Create("Unit"));
        eng->EnginePtr->Frame(1.0f / 60.0f);
        EXPECT_TRUE(r.IsPrepared(unit)) << "es=" << es;
    }
}

// The vertex stage uses an undeclared name. Prepare must return false with a message, and a later
// Frame that meets the same shader must carry on without drawing its mesh.
TEST(GlRender, ABrokenShaderIsReportedAndSkipped) {
    auto eng = OpenGlEngine(W, H);
    auto broken = std::make_shared<Shader>("Broken", "void VertexMain() { gl_Position = nope; }",
                                           "void FragmentMain() { o_Color = vec4(1.0); }",
                                           std::vector<ShaderFloat>{}, std::vector<ShaderColor>{});
    std::string log;
    EXPECT_FALSE(eng->Platform->Renderer().Prepare(*broken, log));
    EXPECT_FALSE(log.empty());
    Scene& scene = eng->EnginePtr->GetScene();
    scene.CreateObject("cam")->AddComponent<Camera>()->GetTransform().SetPosition(Vec3(0, 0, -5));
    MeshBuilder b;
    b.AddBox(Vec3(0.0f), Vec3(1.0f), Color(1.0f));
    scene.CreateObject("box")->AddComponent<MeshRenderer>(b.Build(),
                                                          std::make_shared<Material>(broken));
    eng->EnginePtr->Frame(1.0f / 60.0f);  // draws the rest, does not crash
    // The box is the only mesh and no overlay was submitted, so skipping it leaves no draw calls.
    EXPECT_EQ(eng->Platform->Renderer().LastFrameStats().DrawCalls, 0);
}

}  // namespace
