// The screens through the real OpenGL renderer under the offscreen video driver: the
// main menu of a Russian desktop speaks Russian, in Cyrillic glyphs on screen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "content/GameScene.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/platform/Application.h"
#include "engine/ui/Label.h"
#include "localization/Localization.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "ui/GameUI.h"

using namespace engine;

namespace {

// Bright pixels (the white label text) inside a screen rectangle (origin bottom-left).
int BrightPixels(const std::vector<std::uint8_t>& rgba, int w, int h, const ui::Rect2D& r) {
    // The rectangle is clamped to the image, so a button partly off screen is counted only where
    // it is visible, and one wholly outside gives 0 without reading past the buffer.
    int n = 0;
    for (int y = std::max(0, static_cast<int>(r.Min.y)); y < std::min(h, static_cast<int>(r.Max.y));
         ++y) {
        for (int x = std::max(0, static_cast<int>(r.Min.x));
             x < std::min(w, static_cast<int>(r.Max.x)); ++x) {
            // The pixel rows are stored top first while y counts up from the bottom, hence the
            // flip: with h = 720, y = 0 reads row 719. The size_t cast keeps the row product out
            // of int arithmetic.
            const std::uint8_t* c = &rgba[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
            // All three channels must pass 200, so a saturated colour such as pure yellow does not
            // count as text.
            n += c[0] > 200 && c[1] > 200 && c[2] > 200 ? 1 : 0;
        }
    }
    return n;
}

bool HasCyrillic(const std::string& utf8) {
    // The test i + 1 < size() also holds up for an empty string, where size() - 1 would wrap
    // around. A lead byte with nothing after it is not counted.
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == 0xD0 || b == 0xD1) {  // lead bytes of U+0400..U+047F
            return true;
        }
    }
    return false;
}

TEST(ScreensGl, TheMainMenuOfARussianDesktopShowsCyrillic) {
    // These variables take precedence over LANG in the usual locale lookup, so one left over from
    // the host would hide the Russian setting below.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        ::unsetenv(name);
    }
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    // The store is replaced before the cache is dropped, so that values read from here on come
    // from the empty store and not from an earlier test.
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    // A loopback address keeps score requests on this machine.
    ScoreClient::Host = "127.0.0.1:1";
    {
        WindowSettings window;
        window.Width = 1280;
        window.Height = 720;
        window.VSync = false;
        SdlGlEngine eng(window);
        eng.EnginePtr->SetService<IPlatformServices>(std::make_shared<DesktopPlatformServices>());
        content::GameSettings settings;
        settings.AnalyticsEnabled = false;
        content::InstallServices(*eng.EnginePtr, settings);
        const content::GameScene g = content::BuildGameScene(eng.EnginePtr->GetScene(), settings);
        // 90 frames of 1/60 s make 1.5 seconds of engine time.
        for (int i = 0; i < 90; ++i) {  // past the logo's fade
            eng.EnginePtr->Frame(1.0f / 60.0f);
        }
        ASSERT_EQ(Application::GetSystemLanguage(), SystemLanguage::Russian);
        GameObject* play = eng.EnginePtr->GetScene().Find("PlayBtn");
        ASSERT_NE(play, nullptr);
        ui::Label* label = play->FindChild("Label")->GetComponent<ui::Label>();
        EXPECT_EQ(label->Text(), Localize("play"));
        EXPECT_TRUE(HasCyrillic(label->Text())) << label->Text();
        EXPECT_TRUE(HasCyrillic(g.Ui->BestScoreTextbox->Object()
                                    ->Parent()
                                    ->FindChild("BestLabel")
                                    ->GetComponent<ui::Label>()
                                    ->Text()));
        // The community button is for Russian speakers: it shows here.
        GameObject* vk = eng.EnginePtr->GetScene().Find("VkBtn");
        ASSERT_NE(vk, nullptr);
        EXPECT_TRUE(vk->ActiveInHierarchy());

        // The glyphs are on screen: the button's white text goes when the text does.
        const ui::Rect2D bounds = play->GetComponent<ui::RectTransform>()->ScreenBounds();
        std::vector<std::uint8_t> shot;
        int w = 0, h = 0;
        eng.Platform->Renderer().ReadPixels(shot, w, h);
        const int withText = BrightPixels(shot, w, h, bounds);
        const std::string text = label->Text();
        // Only the text changes between the two shots and the same rectangle is measured, so the
        // difference is the glyphs alone. More than 300 bright pixels are needed first; with 400,
        // fewer than 20 may remain.
        label->SetText("");
        eng.EnginePtr->Frame(1.0f / 60.0f);
        eng.Platform->Renderer().ReadPixels(shot, w, h);
        const int without = BrightPixels(shot, w, h, bounds);
        EXPECT_GT(withText, 300) << text;
        EXPECT_LT(without, withText / 20);
    }
    // The inner block has already destroyed the engine here, so nothing of its scene can fill the
    // cache again before the next test.
    SaveData::ResetCache();
}

}  // namespace
