// The house-ad card through the real OpenGL overlay under the offscreen video
// driver, in landscape and portrait: what reaches the screen, and a real mouse click
// on its skip button.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/platform/HouseAds.h"
#include "engine/ui/Widgets.h"
#include "localization/LangData.h"
#include "localization/Localization.h"
#include "support/GlTestUtil.h"

using namespace engine;

namespace {

struct Pixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgba;               // top row first
    // There is no bounds check: x must be below Width and y below Height. In an image 720 high, y
    // = 0 reads the last stored row, 719.
    const std::uint8_t* At(int x, int y) const {  // y up from the bottom
        return &Rgba[(static_cast<std::size_t>(Height - 1 - y) * Width + x) * 4];
    }
};

// Each channel may differ by the tolerance, inclusive, and alpha is ignored. For 0x1B2430 the red
// value is 27, so 15 to 39 passes.
bool Near(const std::uint8_t* p, std::uint32_t rgb, int tolerance = 12) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

// The rectangle is half open, so 0, 0, w, h covers the whole image once. It is not clamped, and
// the caller must keep it inside the image.
int Count(const Pixels& s, std::uint32_t rgb, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            n += Near(s.At(x, y), rgb) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

TEST(HouseAdCardGl, DrawsTheCardInBothOrientationsAndLanguagesAndTheSkipButtonAnswersTheMouse) {
    // Loaded once and kept outside the loop, because every service's text callback refers to it.
    const LangData table = LoadLangData(LangDataPath());
    struct Size {
        int Width;
        int Height;
        const char* Png;
        SystemLanguage Language;
    };
    for (const Size size : {Size{1280, 720, "ad_card_1280x720.png", SystemLanguage::English},
                            Size{720, 1280, "ad_card_720x1280.png", SystemLanguage::English},
                            Size{720, 1280, "ad_card_ru_720x1280.png", SystemLanguage::Russian}}) {
        SCOPED_TRACE(size.Png);
        // Each size gets its own window, engine and scene, all gone at the end of the pass, so no
        // card or button carries over to the next.
        WindowSettings window;
        window.Width = size.Width;
        window.Height = size.Height;
        window.VSync = false;
        SdlGlEngine sdl(window);
        Engine& eng = *sdl.EnginePtr;
        // Something bright under the card, which the backing must cover.
        GameObject* canvas = ui::CreateCanvas(eng.GetScene(), "Game");
        ui::CreateImage(canvas, "Field", ui::Rgb(0x40C040))->Rect()->Stretch();

        auto ads = std::make_shared<HouseAdService>();
        // The language is copied into the callback, while the table is taken by reference since it
        // outlives the service.
        ads->Texts = [&table, language = size.Language](const std::string& name) {
            return Localization::Lookup(&table.WordList, language, name);
        };
        eng.SetService<IAdsService>(ads);
        ads->Initialize("1234567", false);
        // 70 frames give the service about 1.17 seconds of engine time before it must report the
        // placement ready.
        for (int i = 0; i < 70; ++i) {
            eng.Frame(1.0f / 60.0f);
        }
        ASSERT_TRUE(ads->IsReady("video"));
        int results = 0;
        // Starts as a value the test does not expect, so Skipped can come only from the callback.
        // The counter beside it catches a callback that runs twice.
        ShowResult result = ShowResult::Failed;
        ads->Show(ads->GetPlacementContent("video"), [&](ShowResult r) {
            ++results;
            result = r;
        });
        for (int i = 0; i < 4; ++i) {
            eng.Frame(1.0f / 60.0f);
        }
        Pixels s;
        ASSERT_TRUE(sdl.Platform->Renderer().ReadPixels(s.Rgba, s.Width, s.Height));
        ASSERT_EQ(s.Width, size.Width);
        // Saving the picture is optional, for looking at the card by eye, and its outcome does not
        // affect the test.
        if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
            sdl.Platform->Renderer().SaveScreenshot(std::string(dir) + "/" + size.Png);
        }

        const int w = s.Width, h = s.Height;
        // The card fills the middle; the field under it is covered everywhere.
        EXPECT_GT(Count(s, 0x1B2430, w / 2 - 20, h / 2 - 20, w / 2 + 20, h / 2 + 20), 100);
        // Not one pixel near the field's green may remain, at the edges either, so the backing has
        // to reach all four sides in both orientations.
        EXPECT_EQ(Count(s, 0x40C040, 0, 0, w, h), 0);
        // Gold title and progress bar, and the three squads' colours.
        EXPECT_GT(Count(s, 0xFFC53D, 0, h / 2, w, h), 200);
        EXPECT_GT(Count(s, 0x3A7BFF, 0, 0, w, h), 200);
        EXPECT_GT(Count(s, 0xFFB000, 0, 0, w, h), 200);
        EXPECT_GT(Count(s, 0xE5413B, 0, 0, w, h), 200);

        // The skip button lies inside the screen and a click on it skips.
        GameObject* skip = eng.GetScene().Find("SkipBtn");
        ASSERT_NE(skip, nullptr);
        const ui::Rect2D bounds = skip->GetComponent<ui::RectTransform>()->ScreenBounds();
        EXPECT_GE(bounds.Min.x, 0.0f);
        EXPECT_GE(bounds.Min.y, 0.0f);
        EXPECT_LE(bounds.Max.x, static_cast<float>(w));
        // The minimum height is 48 units on a screen 1080 high, scaled to the real one: 32 pixels
        // at 720 and about 57 at 1280.
        EXPECT_GE(bounds.Size().y, 48.0f * h / 1080.0f);
        // Press and release each get a frame of their own, so the button sees the mouse go down
        // and then up. The window height is passed along because the bounds count y from the
        // bottom.
        testutil::PushMouseButton(true, bounds.Center(), h);
        eng.Frame(1.0f / 60.0f);
        testutil::PushMouseButton(false, bounds.Center(), h);
        eng.Frame(1.0f / 60.0f);
        EXPECT_EQ(results, 1);
        EXPECT_EQ(result, ShowResult::Skipped);
        // The callback has already run by now; one more frame is stepped before the card is
        // expected to have left the scene.
        eng.Frame(1.0f / 60.0f);
        EXPECT_EQ(eng.GetScene().Find("HouseAd"), nullptr);
    }
}
