#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Time.h"
#include "engine/ui/Widgets.h"
#include "ui/LogoMask.h"
#include "ui/MessageBox.h"
#include "ui/UIShower.h"

using namespace engine;

namespace {

struct Panel {
    explicit Panel(HeadlessEngine& eng, bool isShow = true) {
        GameObject* canvas = ui::CreateCanvas(eng.GetScene());
        rect = ui::CreateRect(canvas, "Panel");
        shower = rect->Object()->AddComponent<UIShower>(isShow);
    }
    float Scale() const { return rect->GetTransform().LocalScale().x; }
    ui::RectTransform* rect;
    UIShower* shower;
};

TEST(UIShower, StartsInItsFinalStateWithoutAnimating) {
    for (const bool isShow : {true, false}) {
        HeadlessEngine eng{1.0f / 60.0f};
        Panel p(eng, isShow);
        EXPECT_EQ(p.Scale(), isShow ? 1.0f : 0.0f);
        eng.Step();
        EXPECT_EQ(p.Scale(), isShow ? 1.0f : 0.0f) << "no easing toward where it already is";
        EXPECT_TRUE(p.shower->Settled());
    }
}

TEST(UIShower, EasesByTwelveTimesTheSmoothedFrameTimeEachFrame) {
    HeadlessEngine eng{1.0f / 60.0f};
    Panel p(eng, false);
    eng.Step();
    p.shower->Show();
    // Remaining difference shrinks by (1 - 12 dt) per frame: 0.8 at 60 Hz.
    float expected = 0.0f;
    for (int frame = 0; frame < 25; ++frame) {
        eng.Step();
        // Read after the step, so this is the smoothed time of the frame just run. At t = 0.2 the
        // scale goes 0.2, 0.36, 0.488.
        const float t = 12.0f * Time::smoothDeltaTime();
        expected += (1.0f - expected) * t;
        EXPECT_NEAR(p.Scale(), expected, 1e-5f) << frame;
    }
    EXPECT_GT(p.Scale(), 0.99f);
    EXPECT_LT(p.Scale(), 1.0f) << "an exponential approach never quite ends below factor 1";
    // Turning around mid-ease goes back from where it is.
    p.shower->Hide();
    const float before = p.Scale();
    eng.Step();
    EXPECT_NEAR(p.Scale(), before * 0.8f, 1e-4f);
}

TEST(UIShower, ShowAndHideInOneFrameLeavesAHiddenPanelUnchanged) {
    HeadlessEngine eng{1.0f / 60.0f};
    Panel p(eng, false);
    eng.Step();
    p.shower->Show();
    p.shower->Hide();
    eng.Step(3);
    EXPECT_EQ(p.Scale(), 0.0f);
    EXPECT_FALSE(p.shower->IsShow);
}

TEST(UIShower, ALongSmoothedFrameReachesTheTargetInOneFrame) {
    // 12 times 1/12 makes the factor 1, so the whole difference is covered in one frame and the
    // scale is exactly 1.
    HeadlessEngine eng{1.0f / 12.0f};
    Panel p(eng, false);
    eng.Step();
    p.shower->Show();
    eng.Step();
    EXPECT_GE(Time::smoothDeltaTime(), 1.0f / 12.0f - 1e-6f);
    EXPECT_EQ(p.Scale(), 1.0f);
    EXPECT_TRUE(p.shower->Settled());
}

TEST(UIShower, AShrunkPanelStaysActiveAndIsNotTouchable) {
    HeadlessEngine eng{1.0f / 60.0f};
    GameObject* canvas = ui::CreateCanvas(eng.GetScene());
    ui::Button* b = ui::CreateButton(canvas, "Btn", "x");
    auto* shower = b->Object()->AddComponent<UIShower>(true);
    int clicks = 0;
    b->OnClick.Subscribe([&] { ++clicks; });
    shower->Hide();
    // Two seconds at 60 Hz are 120 frames, which leave 0.8^120, some 2e-12: tiny, but reached by
    // easing and not by switching the object off.
    eng.StepSeconds(2.0f);
    EXPECT_TRUE(b->Object()->ActiveSelf());
    EXPECT_LT(b->GetTransform().LocalScale().x, 1e-6f);
    eng.Platform().Pointer = Vec2(640.0f, 360.0f);  // where the button was
    eng.Platform().Fire1 = true;
    eng.Step();
    eng.Platform().Fire1 = false;
    eng.Step();
    EXPECT_EQ(clicks, 0);
}

// Puts a closed UIShower and a MessageBox on one object; TextBox has to be wired by hand.
struct Dialog {
    explicit Dialog(HeadlessEngine& eng) {
        GameObject* canvas = ui::CreateCanvas(eng.GetScene());
        ui::Image* panel = ui::CreateImage(canvas, "MessageBox");
        panel->Object()->AddComponent<UIShower>(false);
        box = panel->Object()->AddComponent<MessageBox>();
        box->TextBox = ui::CreateLabel(panel->Object(), "Text", "");
        shower = panel->Object()->GetComponent<UIShower>();
    }
    MessageBox* box;
    UIShower* shower;
};

TEST(MessageBox, ShowsTheTextAndRunsExactlyOneActionPerQuestion) {
    HeadlessEngine eng;
    Dialog d(eng);
    std::vector<std::string> ran;
    d.box->Show(
        "Quit?", [&] { ran.push_back("yes"); }, [&] { ran.push_back("no"); });
    EXPECT_EQ(d.box->TextBox->Text(), "Quit?");
    EXPECT_TRUE(d.shower->IsShow);
    // Yes and no in the same frame (two fingers): the first answer only.
    d.box->YesClick();
    // Both actions must be given up at the first answer, or this No and the second Yes would run
    // them. No frame is stepped: IsShow changes within the call.
    d.box->NoClick();
    d.box->YesClick();
    EXPECT_EQ(ran, std::vector<std::string>{"yes"});
    EXPECT_FALSE(d.shower->IsShow);
    // A later Show replaces text and actions.
    d.box->Show("Again?", {}, [&] { ran.push_back("no2"); });
    EXPECT_EQ(d.box->TextBox->Text(), "Again?");
    d.box->NoClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"yes", "no2"}));
}

TEST(MessageBox, AnAnswerWithoutActionOnlyCloses) {
    struct Case {
        bool yes;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        HeadlessEngine eng;
        Dialog d(eng);
        int other = 0;
        if (c.yes) {
            // An empty std::function throws when called, so a missing action must not be called at
            // all; other belongs to the button that is not clicked.
            d.box->Show("q", {}, [&] { ++other; });
            d.box->YesClick();
        } else {
            d.box->Show("q", [&] { ++other; }, {});
            d.box->NoClick();
        }
        EXPECT_FALSE(d.shower->IsShow);
        EXPECT_EQ(other, 0);
    }
}

TEST(MessageBox, AnActionMayAskTheNextQuestion) {
    HeadlessEngine eng;
    Dialog d(eng);
    int second = 0;
    // The inner Show() runs inside YesClick() and replaces the stored actions while the first one
    // is still executing. The box must therefore be closed before the action runs; closing it
    // afterwards would hide the second question.
    d.box->Show("first", [&] { d.box->Show("second", [&] { ++second; }, {}); }, {});
    d.box->YesClick();
    EXPECT_TRUE(d.shower->IsShow);
    EXPECT_EQ(d.box->TextBox->Text(), "second");
    d.box->YesClick();
    EXPECT_EQ(second, 1);
}

// Runs a logo at a fixed frame time; frame numbers count from 1 for the scene's first.
TEST(LogoMask, KeepsItsColourFiveFramesThenFadesOverASecondAndIsGone) {
    for (const float frameTime : {1.0f / 60.0f, 1.0f / 30.0f, 0.25f}) {
        SCOPED_TRACE(frameTime);
        HeadlessEngine eng{frameTime};
        GameObject* canvas = ui::CreateCanvas(eng.GetScene());
        GameObject* logo = BuildLogo(canvas);
        Ref<ui::Image> image(logo->GetComponent<ui::Image>());
        const ui::Color start = image->Color;
        // 0 stands for "not yet", which works because frames count from 1.
        int firstChange = 0, destroyedAt = 0, expectedEnd = 0;
        float accumulated = 0.0f;  // smoothed frame time summed from the fifth frame on
        for (int frame = 1; frame <= 400 && !destroyedAt; ++frame) {
            eng.Step();
            if (frame >= 5 && !expectedEnd) {
                accumulated += Time::smoothDeltaTime();
                // With 0.25 s frames the sum is 0.25 at frame 5 and 1.0 at frame 8, which is not
                // above 1, so the end is expected at frame 9.
                if (accumulated > 1.0f) {
                    expectedEnd = frame;
                }
            }
            if (!image) {
                destroyedAt = frame;
            } else if (!firstChange && image->Color != start) {
                firstChange = frame;
                EXPECT_EQ(image->Color.x, start.x);
                EXPECT_LT(image->Color.w, start.w);
            }
        }
        EXPECT_EQ(firstChange, 6) << "the colour set in the fifth frame is still the start colour";
        EXPECT_EQ(destroyedAt, expectedEnd);
        // The end falls on a whole frame, so it may miss one second by up to a frame, with a
        // little room for rounding.
        EXPECT_NEAR(static_cast<float>(destroyedAt - 5) * frameTime, 1.0f, frameTime * 1.01f);
    }
}

// A tap on the logo does not press the menu button hidden under it; once the cover is
// gone the button answers.
TEST(LogoMask, InputUnderTheCoverReachesTheMenuOnlyOnceItIsGone) {
    HeadlessEngine eng{1.0f / 60.0f};
    GameObject* canvas = ui::CreateCanvas(eng.GetScene());
    ui::Button* play = ui::CreateButton(canvas, "PlayBtn", "Play");
    int clicks = 0;
    play->OnClick.Subscribe([&] { ++clicks; });
    Ref<GameObject> logo(BuildLogo(canvas));
    eng.Platform().Pointer = Vec2(640.0f, 360.0f);  // the middle of the screen
    const auto tap = [&] {
        eng.Platform().Fire1 = true;
        eng.Step(3);
        eng.Platform().Fire1 = false;
        eng.Step(3);
    };
    for (int frame = 0; frame < 400 && logo; frame += 6) {
        tap();
    }
    ASSERT_FALSE(logo) << "the cover is gone";
    EXPECT_EQ(clicks, 0);
    tap();
    EXPECT_EQ(clicks, 1);
}

TEST(LogoMask, TheLogoOnTheCoverFadesWithIt) {
    HeadlessEngine eng{1.0f / 60.0f};
    GameObject* canvas = ui::CreateCanvas(eng.GetScene());
    GameObject* logo = BuildLogo(canvas);
    Ref<ui::Label> title(logo->FindChild("Title")->GetComponent<ui::Label>());
    Ref<ui::Image> cover(logo->GetComponent<ui::Image>());
    // Roughly 30 frames into a fade of about 60, so alpha is near one half: a title that stayed
    // opaque or vanished at once would miss the bounds.
    eng.Step(35);
    ASSERT_TRUE(cover);
    EXPECT_NEAR(title->Tint.w, cover->Color.w / 1.0f, 0.05f);
    EXPECT_GT(title->Tint.w, 0.2f);
    EXPECT_LT(title->Tint.w, 0.8f);
}

}  // namespace
