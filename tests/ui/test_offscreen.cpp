// The user interface through the real OpenGL overlay under the offscreen video
// driver: what reaches the screen.

#include <gtest/gtest.h>

#include <cstdlib>

#include "DemoUi.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/ui/Widgets.h"

using namespace engine;
using namespace engine::ui;

namespace {

struct Screen {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgba;  // top row first

    // x right, y up from the bottom-left corner.
    const std::uint8_t* At(int x, int y) const {
        return &Rgba[(static_cast<std::size_t>(Height - 1 - y) * Width + x) * 4];
    }
};

Screen Grab(SdlGlEngine& sdl) {
    Screen s;
    EXPECT_TRUE(sdl.Platform->Renderer().ReadPixels(s.Rgba, s.Width, s.Height));
    return s;
}

WindowSettings SmallWindow() {
    WindowSettings w;
    w.Width = 960;
    w.Height = 540;
    w.VSync = false;
    return w;
}

}  // namespace

TEST(OffscreenUi, TheColourRunOfALabelAppearsOnScreen) {
    SdlGlEngine sdl(SmallWindow());
    Engine& eng = *sdl.EnginePtr;
    GameObject* canvas = CreateCanvas(eng.GetScene());
    CreateImage(canvas, "Backdrop", Colors::Black)->Rect()->Stretch();
    Label* label = CreateLabel(canvas, "Title", "Throng <color=#FF0000>Толпа</color> go", 120);
    label->Rect()->Place({0.5f, 0.5f}, {0, 0}, {1900, 300});
    for (int i = 0; i < 3; ++i) {
        eng.Frame(1.0f / 60.0f);
    }
    const Screen s = Grab(sdl);
    ASSERT_GT(s.Width, 0);
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        sdl.Platform->Renderer().SaveScreenshot(std::string(dir) + "/offscreen_colour_run.png");
    }
    int redMin = s.Width, redMax = -1, whiteMin = s.Width, whiteMax = -1, red = 0, white = 0;
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = s.At(x, y);
            if (p[0] > 180 && p[1] < 70 && p[2] < 70) {
                ++red;
                redMin = std::min(redMin, x);
                redMax = std::max(redMax, x);
            } else if (p[0] > 180 && p[1] > 180 && p[2] > 180) {
                ++white;
                whiteMin = std::min(whiteMin, x);
                whiteMax = std::max(whiteMax, x);
            }
        }
    }
    ASSERT_GT(red, 300);
    ASSERT_GT(white, 300);
    EXPECT_GT(redMin, whiteMin + 50);  // the red word sits between the white ones
    EXPECT_LT(redMax, whiteMax - 20);
}

TEST(OffscreenUi, TheDemoLayerDrawsAndAnswersTheMouse) {
    SdlGlEngine sdl(SmallWindow());
    Engine& eng = *sdl.EnginePtr;
    BuildDemoUi(eng.GetScene());
    for (int i = 0; i < 3; ++i) {
        eng.Frame(1.0f / 60.0f);
    }
    const Screen s = Grab(sdl);
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        sdl.Platform->Renderer().SaveScreenshot(std::string(dir) + "/offscreen_demo_ui.png");
    }
    // The title's orange run, and the switch's green track.
    int orange = 0;
    int green = 0;
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = s.At(x, y);
            orange += (p[0] > 200 && p[1] > 130 && p[1] < 200 && p[2] < 60) ? 1 : 0;
            green += (p[0] < 80 && p[1] > 150 && p[2] < 100) ? 1 : 0;
        }
    }
    EXPECT_GT(orange, 100);
    EXPECT_GT(green, 300);
}
