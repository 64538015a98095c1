// The ground under the game camera through the real OpenGL renderer: no frame shows the
// sky past the terrain's edge, whatever the screen's shape, while the menu's camera
// settles (it backs off for some 600 frames) and across the jumps the controller makes
// (a co-op game moves the camera's target far away at once; a new game snaps to it).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content/GameScene.h"
#include "engine/core/Preferences.h"
#include "engine/render/Camera.h"
#include "engine/ui/Canvas.h"
#include "presentation/CameraMover.h"
#include "scores/SaveData.h"
#include "support/GlTestUtil.h"

using namespace engine;
using testutil::Pixels;

namespace {

// Pixels of the sky: the camera's clear colour, give or take a little filtering.
int SkyPixels(const Pixels& shot, Color sky) {
    const int r = static_cast<int>(sky.x * 255.0f + 0.5f);
    const int g = static_cast<int>(sky.y * 255.0f + 0.5f);
    const int b = static_cast<int>(sky.z * 255.0f + 0.5f);
    int n = 0;
    for (int y = 0; y < shot.Height; ++y) {
        for (int x = 0; x < shot.Width; ++x) {
            const std::uint8_t* c = shot.At(x, y);
            n += std::abs(c[0] - r) <= 6 && std::abs(c[1] - g) <= 6 && std::abs(c[2] - b) <= 6;
        }
    }
    return n;
}

struct Screen {
    int Width, Height;
};

class TerrainEdge : public ::testing::TestWithParam<Screen> {};

TEST_P(TerrainEdge, NoFrameShowsPastTheGround) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    const Screen screen = GetParam();
    auto eng = testutil::OpenGlEngine(screen.Width, screen.Height);
    content::GameSettings settings;
    const content::GameScene g = content::BuildGameScene(eng->EnginePtr->GetScene(), settings);
    const Color sky = g.Camera->ClearColor;
    // Only the ground is looked at: the screens (the fading logo, the menu) are not drawn.
    eng->EnginePtr->GetScene().ForEachActive<ui::Canvas>(
        [](ui::Canvas& c) { c.SetEnabled(false); });

    std::string skies;  // the frames that showed sky, and how much
    int skyFrames = 0;
    const auto check = [&](const std::string& when) {
        const int n = SkyPixels(Pixels::Grab(eng->Platform->Renderer()), sky);
        if (n > 0 && ++skyFrames <= 6) {
            skies += when + ": " + std::to_string(n) + " pixels; ";
        }
        return true;
    };
    // The menu: the camera backs off to its widest view and stays.
    bool clean = true;
    for (int frame = 1; frame <= 720 && clean; ++frame) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
        if (frame == 1 || frame % 30 == 0) {
            clean = check("menu frame " + std::to_string(frame));
        }
    }
    // A co-op game's start: the target moves far at once and the view glides after it.
    g.Mover->TargetPostion = Vec2(50.0f, 50.0f);
    for (int frame = 1; frame <= 90 && clean; ++frame) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
        clean = check("frame " + std::to_string(frame) + " after the co-op jump");
    }
    // A new game's first frame snaps the view to its squad, wherever it stands.
    g.Mover->TargetPostion = Vec2(-413.0f, 257.0f);
    g.Mover->SnapToTarget();
    for (int frame = 1; frame <= 3 && clean; ++frame) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
        clean = check("frame " + std::to_string(frame) + " after the snap");
    }
    EXPECT_EQ(skyFrames, 0) << skies;
}

INSTANTIATE_TEST_SUITE_P(Screens, TerrainEdge,
                         ::testing::Values(Screen{640, 360}, Screen{360, 640}, Screen{960, 400}),
                         [](const auto& info) {
                             return std::to_string(info.param.Width) + "x" +
                                    std::to_string(info.param.Height);
                         });

}  // namespace
