// The user interface through the real OpenGL overlay under the offscreen video
// driver: what reaches the screen.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "scenes/DemoUi.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/ui/Widgets.h"
#include "support/GlTestUtil.h"

using namespace engine;
using namespace engine::ui;

namespace {

struct ScreenPixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgba;  // top row first

    // x right, y up from the bottom-left corner.
    const std::uint8_t* At(int x, int y) const {
        // Rows are stored from the top, so y is flipped: with a height of 540, y = 0 reads row
        // 539. Four bytes make a pixel. x and y must lie inside the picture, as there is no range
        // check.
        return &Rgba[(static_cast<std::size_t>(Height - 1 - y) * Width + x) * 4];
    }
};

// ReadPixels fills the bytes and both sizes. A failed read is recorded but does not stop the
// caller, which still gets the struct.
ScreenPixels Grab(SdlGlEngine& sdl) {
    ScreenPixels s;
    EXPECT_TRUE(sdl.Platform->Renderer().ReadPixels(s.Rgba, s.Width, s.Height));
    return s;
}

// Events as the window system would deliver them (window coordinates, y down).
void TypeText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event starts zeroed and the last byte is left out of the copy, so the text stays
    // terminated even when it is cut to fit.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

void PressKey(SDL_Scancode code) {
    // Both halves of the key press are queued together, so they are waiting when the next frame
    // runs.
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&e);
    }
}

// Half the canvas's 1080 reference height, so a reference pixel is half a screen pixel. VSync is
// off so that frames do not wait for a display.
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
    // Black fails both colour tests below, so the pixels counted come from the label.
    CreateImage(canvas, "Backdrop", Colors::Black)->Rect()->Stretch();
    Label* label = CreateLabel(canvas, "Title", "Throng <color=#FF0000>Толпа</color> go", 120);
    // 1900 reference units are 950 pixels here, which just fits the 960-pixel window.
    label->Rect()->Place({0.5f, 0.5f}, {0, 0}, {1900, 300});
    for (int i = 0; i < 3; ++i) {
        eng.Frame(1.0f / 60.0f);
    }
    const ScreenPixels s = Grab(sdl);
    // Stops here if the read failed and left the sizes at zero.
    ASSERT_GT(s.Width, 0);
    // Saves a picture for a person to look at when the variable names a directory; the checks do
    // not depend on it.
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        sdl.Platform->Renderer().SaveScreenshot(std::string(dir) + "/offscreen_colour_run.png");
    }
    // The minimums start past the right edge and the maximums at -1, so the first matching pixel
    // sets both.
    int redMin = s.Width, redMax = -1, whiteMin = s.Width, whiteMax = -1, red = 0, white = 0;
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = s.At(x, y);
            // The gap between the limits leaves out blended glyph edges: a dim red such as (120,
            // 0, 0) counts as neither colour.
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
    // The counts must be checked before the positions: with no red at all, redMin would be 960 and
    // redMax -1, and both position checks could pass.
    ASSERT_GT(red, 300);
    ASSERT_GT(white, 300);
    EXPECT_GT(redMin, whiteMin + 50);  // the red word sits between the white ones
    EXPECT_LT(redMax, whiteMax - 20);
}

TEST(OffscreenUi, TheDemoLayerDrawsAndAnswersMouseAndKeyboard) {
    SdlGlEngine sdl(SmallWindow());
    Engine& eng = *sdl.EnginePtr;
    auto audio = std::make_shared<HeadlessAudio>();
    // Registered before the interface is built, and kept here as well so that the recorded plays
    // can be read later.
    eng.SetService<IAudioService>(audio);
    BuildDemoUi(eng.GetScene());
    for (int i = 0; i < 3; ++i) {
        eng.Frame(1.0f / 60.0f);
    }
    const ScreenPixels s = Grab(sdl);
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        sdl.Platform->Renderer().SaveScreenshot(std::string(dir) + "/offscreen_demo_ui.png");
    }
    // The title's orange run, and the switch's green track.
    int orange = 0;
    int green = 0;
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = s.At(x, y);
            // The green limits part orange from pure red below and from yellow or white above.
            orange += (p[0] > 200 && p[1] > 130 && p[1] < 200 && p[2] < 60) ? 1 : 0;
            green += (p[0] < 80 && p[1] > 150 && p[2] < 100) ? 1 : 0;
        }
    }
    EXPECT_GT(orange, 100);
    EXPECT_GT(green, 300);

    // A click on the button through SDL's mouse events plays the click.
    GameObject* panel = eng.GetScene().Find("DemoUi")->FindChild("Panel");
    // The position is read after frames have run, since the bounds come from the layout.
    const Vec2 button =
        panel->FindChild("SoundButton")->GetComponent<RectTransform>()->ScreenBounds().Center();
    // Press and release get a frame each, so the interface sees the button held before it is let
    // go. The height goes along because the bounds count y up and window events count it down.
    testutil::PushMouseButton(true, button, s.Height);
    eng.Frame(1.0f / 60.0f);
    testutil::PushMouseButton(false, button, s.Height);
    eng.Frame(1.0f / 60.0f);
    // One click must give exactly one play; the check is fatal because the next line indexes the
    // list.
    ASSERT_EQ(audio->Plays().size(), 1u);
    EXPECT_EQ(audio->Plays()[0].Clip->Name(), "ui_click");

    // A click on the field starts SDL text input; typed text and Return reach it.
    auto* field = panel->FindChild("NameField")->GetComponent<InputField>();
    const Vec2 at = field->Rect()->ScreenBounds().Center();
    testutil::PushMouseButton(true, at, s.Height);
    eng.Frame(1.0f / 60.0f);
    testutil::PushMouseButton(false, at, s.Height);
    eng.Frame(1.0f / 60.0f);
    EXPECT_TRUE(field->IsFocused());
    EXPECT_TRUE(eng.Platform().IsTextInputActive());
    // Sent once the field has focus and text input is on.
    TypeText("Ёжик");
    eng.Frame(1.0f / 60.0f);
    // Backspace must take a whole letter: the last one is two bytes in UTF-8, and removing one
    // byte would leave a broken sequence.
    PressKey(SDL_SCANCODE_BACKSPACE);
    eng.Frame(1.0f / 60.0f);
    EXPECT_EQ(field->Text(), "Ёжи");
    // Return gives up the focus, turns text input off and puts the shortened name into the
    // greeting.
    PressKey(SDL_SCANCODE_RETURN);
    eng.Frame(1.0f / 60.0f);
    EXPECT_FALSE(field->IsFocused());
    EXPECT_FALSE(eng.Platform().IsTextInputActive());
    EXPECT_EQ(panel->FindChild("Greeting")->GetComponent<Label>()->Text(),
              "Привет, Ёжи!\nHello, Ёжи!");
}

// A mouse press and release that SDL delivers before the same frame are a click.
TEST(OffscreenUi, APressAndReleaseInOneFrameIsAClick) {
    SdlGlEngine sdl(SmallWindow());
    Engine& eng = *sdl.EnginePtr;
    GameObject* canvas = CreateCanvas(eng.GetScene());
    Button* button = CreateButton(canvas, "Quick", "Quick");
    button->Rect()->Place({0.5f, 0.5f}, {0, 0}, {300, 100});
    int clicks = 0;
    button->OnClick.Subscribe([&] { ++clicks; });
    for (int i = 0; i < 3; ++i) {
        eng.Frame(1.0f / 60.0f);
    }
    int width = 0, height = 0;
    sdl.Platform->DrawableSize(width, height);
    const Vec2 at = button->Rect()->ScreenBounds().Center();
    testutil::PushMouseButton(true, at, height);
    testutil::PushMouseButton(false, at, height);
    eng.Frame(1.0f / 60.0f);
    eng.Frame(1.0f / 60.0f);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->IsPressed());
}
