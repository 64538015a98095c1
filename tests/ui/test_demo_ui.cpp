#include <gtest/gtest.h>

#include <cstdlib>

#include "scenes/DemoUi.h"
#include "UiTest.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"

using namespace engine;
using namespace engine::ui;

class DemoUiTest : public UiTest {
protected:
    void SetUp() override {
        // Registered before the interface is built and stepped, so whatever it plays lands in this
        // recorder.
        eng.GetEngine().SetService<IAudioService>(audio);
        BuildDemoUi(eng.GetScene());
        // Clicks aim at the layout of the last frame, so one frame has to run before the tests.
        eng.Step();
        root = eng.GetScene().Find("DemoUi");
        ASSERT_NE(root, nullptr);
        panel = root->FindChild("Panel");
        ASSERT_NE(panel, nullptr);
    }
    GameObject* Part(const std::string& name) {
        GameObject* o = panel->FindChild(name);
        // ASSERT_NE needs a function returning void, so a missing part is reported by name and
        // null is returned.
        EXPECT_NE(o, nullptr) << name;
        return o;
    }
    std::shared_ptr<HeadlessAudio> audio = std::make_shared<HeadlessAudio>();
    GameObject* root = nullptr;
    GameObject* panel = nullptr;
};

TEST_F(DemoUiTest, TheButtonPlaysItsClick) {
    Click(Part("SoundButton"));
    Click(Part("SoundButton"));
    ASSERT_EQ(audio->Plays().size(), 2u);
    EXPECT_EQ(audio->Plays()[0].Clip->Name(), "ui_click");
    EXPECT_FLOAT_EQ(audio->Plays()[0].Volume, 1.0f);
    EXPECT_FALSE(audio->Plays()[0].Positional);
}

TEST_F(DemoUiTest, TheSwitchMutesTheClickByVolume) {
    auto* toggle = Part("SoundSwitch")->GetComponent<Switch>();
    ASSERT_TRUE(toggle->IsOn());
    Click(toggle->Object());
    EXPECT_FALSE(toggle->IsOn());
    Click(Part("SoundButton"));
    ASSERT_EQ(audio->Plays().size(), 1u);
    // A muted click is still played, at volume 0, so the count is 1 and not 0.
    EXPECT_FLOAT_EQ(audio->Plays()[0].Volume, 0.0f);
    Click(toggle->Object());
    Click(Part("SoundButton"));
    EXPECT_FLOAT_EQ(audio->Plays().back().Volume, 1.0f);
}

TEST_F(DemoUiTest, TheNameFieldGreetsWhatWasTyped) {
    Click(Part("NameField"));
    eng.Platform().Type("Маша");
    eng.Step();
    eng.Platform().PressReturn();
    eng.Step();
    EXPECT_EQ(Part("Greeting")->GetComponent<Label>()->Text(), "Привет, Маша!\nHello, Маша!");
    const SoftwareImage img = Screen();
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        img.WritePng(std::string(dir) + "/demo_ui.png");
    }
    // The title's orange run is on screen.
    int orange = 0;
    for (int y = 0; y < img.Height; ++y) {
        for (int x = 0; x < img.Width; ++x) {
            const Pixel p = img.At(x, y);
            // The low blue limit keeps white text out, and the green range keeps out red and
            // yellow.
            orange += (p.R > 200 && p.G > 130 && p.G < 200 && p.B < 60) ? 1 : 0;
        }
    }
    EXPECT_GT(orange, 300);
}

TEST(DemoClick, IsAShortFallingTone) {
    const AudioClipPtr clip = MakeDemoClickSound();
    EXPECT_NEAR(clip->Length(), 0.08f, 0.001f);
    float peak = 0.0f;
    for (float s : clip->Samples()) {
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 0.3f);
    EXPECT_LE(peak, 0.6f);
    // It fades: the last 10 ms are far quieter than the first.
    const auto& s = clip->Samples();
    float head = 0.0f;
    float tail = 0.0f;
    // The head window covers samples 100 to 540, past the very start of the tone; the tail window
    // covers the last 441.
    for (std::size_t i = 0; i < 441; ++i) {
        head = std::max(head, std::abs(s[i + 100]));
        tail = std::max(tail, std::abs(s[s.size() - 1 - i]));
    }
    // With a head peak of 0.5 the tail has to stay under 0.05.
    EXPECT_LT(tail, head * 0.1f);
}
