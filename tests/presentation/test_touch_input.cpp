// The floating steering stick.

#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/RectTransform.h"
#include "ui/TouchInput.h"

using namespace engine;

namespace {

// Each test drives a TouchInput through whole engine frames: the fixture sets pointer and keys on
// the platform, steps, then reads the static MoveInput and the two rectangles.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // MoveInput is static and outlives the engine of a single test, so it is cleared both here
        // and in TearDown; otherwise one test's steering would show up in the next.
        TouchInput::MoveInput = Vec2(0.0f);
        GameObject* panel = eng.GetScene().CreateObject("Steering");
        GameObject* bg = eng.GetScene().CreateObject("JoystickBG", panel);
        // The knob is a child of the base, so the knob positions expected below are offsets from
        // the base and not screen positions.
        GameObject* knob = eng.GetScene().CreateObject("Joystick", bg);
        stick = panel->AddComponent<TouchInput>();
        stick->JoystickBG = bg->AddComponent<ui::RectTransform>();
        stick->Joystick = knob->AddComponent<ui::RectTransform>();
        // At a height of 1080 one screen pixel equals one reference pixel, so most tests can use
        // the same numbers for both.
        eng.Platform().ScreenHeight = 1080;
        eng.Platform().ScreenWidth = 1920;
    }
    void TearDown() override { TouchInput::MoveInput = Vec2(0.0f); }

    // Holds the pointer at a screen pixel for one frame.
    void Hold(Vec2 screen) {
        eng.Platform().Fire1 = true;
        eng.Platform().Pointer = screen;
        eng.Step(1);
    }
    void Release() {
        eng.Platform().Fire1 = false;
        eng.Step(1);
    }
    static void ExpectNear(Vec2 a, Vec2 b) {
        EXPECT_NEAR(a.x, b.x, 1e-5f);
        EXPECT_NEAR(a.y, b.y, 1e-5f);
    }

    HeadlessEngine eng;
    TouchInput* stick = nullptr;
};

}  // namespace

TEST_F(TouchTest, SizesFollowTheScale) {
    eng.Step(1);
    EXPECT_EQ(stick->JoystickBG->SizeDelta, Vec2(400, 400));
    EXPECT_EQ(stick->Joystick->SizeDelta, Vec2(50, 50));
    // The base is twice Scale wide and the knob a quarter of it: 100 gives 200 and 25. The new
    // value has to take effect on the next frame, not just at start-up.
    stick->Scale = 100.0f;
    eng.Step(1);
    EXPECT_EQ(stick->JoystickBG->SizeDelta, Vec2(200, 200));
    EXPECT_EQ(stick->Joystick->SizeDelta, Vec2(25, 25));
}

TEST_F(TouchTest, AFingerHeldWhereItLandedSteersNothing) {
    Hold(Vec2(600, 300));
    Hold(Vec2(600, 300));
    ExpectNear(TouchInput::MoveInput, Vec2(0, 0));
    EXPECT_EQ(stick->JoystickBG->AnchoredPosition, Vec2(600, 300));
    EXPECT_EQ(stick->Joystick->AnchoredPosition, Vec2(0, 0));
}

TEST_F(TouchTest, DragsScaleToTheKnobRadius) {
    // The radius of 175 equals half the base less half the knob, 200 - 25. The drag (300, 400) is
    // 500 long, so it is cut to its direction (0.6, 0.8), which puts the knob at 175 times that,
    // (105, 140).
    const struct {
        Vec2 Drag;
        Vec2 Move;
        Vec2 Knob;
    } cases[] = {
        {Vec2(350, 0), Vec2(1, 0), Vec2(175, 0)},         // beyond the radius: clamped
        {Vec2(0, 87.5f), Vec2(0, 0.5f), Vec2(0, 87.5f)},  // half way up
        {Vec2(-175, 0), Vec2(-1, 0), Vec2(-175, 0)},
        {Vec2(300, 400), Vec2(0.6f, 0.8f), Vec2(105, 140)},
    };
    for (const auto& c : cases) {
        // Lifting the finger first makes the next Hold a new touch that sets the base; without it
        // the drag would still be measured from the previous case's landing point.
        Release();
        Hold(Vec2(800, 500));
        Hold(Vec2(800, 500) + c.Drag);
        ExpectNear(TouchInput::MoveInput, c.Move);
        ExpectNear(stick->Joystick->AnchoredPosition, c.Knob);
        EXPECT_EQ(stick->JoystickBG->AnchoredPosition, Vec2(800, 500));
    }
}

TEST_F(TouchTest, ATallerScreenHalvesEveryPixelDistance) {
    eng.Platform().ScreenHeight = 2160;
    eng.Platform().ScreenWidth = 3840;
    Hold(Vec2(1000, 1000));
    Hold(Vec2(1700, 1000));  // 700 screen pixels: 350 reference pixels
    ExpectNear(TouchInput::MoveInput, Vec2(1, 0));
    EXPECT_EQ(stick->JoystickBG->AnchoredPosition, Vec2(500, 500));
    ExpectNear(stick->Joystick->AnchoredPosition, Vec2(175, 0));
    // The finger was never lifted, so the drag still counts from (1000, 1000): 175 screen pixels
    // are 87.5 reference pixels, half the radius.
    Hold(Vec2(1000, 1175));  // 87.5 reference pixels up
    ExpectNear(TouchInput::MoveInput, Vec2(0, 0.5f));
}

TEST_F(TouchTest, ReleasingHidesTheBaseAndANewTouchMovesIt) {
    Hold(Vec2(100, 100));
    Hold(Vec2(200, 100));
    Release();
    EXPECT_GT(stick->JoystickBG->AnchoredPosition.x, 1e30f);  // far off screen
    EXPECT_GT(stick->JoystickBG->AnchoredPosition.y, 1e30f);
    ExpectNear(TouchInput::MoveInput, Vec2(0, 0));
    Hold(Vec2(900, 700));
    EXPECT_EQ(stick->JoystickBG->AnchoredPosition, Vec2(900, 700));
    ExpectNear(TouchInput::MoveInput, Vec2(0, 0));
}

TEST_F(TouchTest, KeysSteerOnlyWithoutATouch) {
    // The key stays down for the rest of the test, so the last check would see an x of 1 if keys
    // were added to the touch.
    eng.Platform().Horizontal = 1.0f;
    eng.Step(1);
    ExpectNear(TouchInput::MoveInput, Vec2(1, 0));
    eng.Platform().Vertical = -0.5f;
    eng.Step(1);
    ExpectNear(TouchInput::MoveInput, Vec2(1, -0.5f));
    Hold(Vec2(400, 400));
    Hold(Vec2(400, 487.5f));
    ExpectNear(TouchInput::MoveInput, Vec2(0, 0.5f));  // only the touch counts
}

// Screen pixels become the reference pixels of the canvas that holds the stick,
// whatever reference height that canvas has.
TEST_F(TouchTest, TheStickTakesTheReferenceHeightOfItsCanvas) {
    GameObject* canvas = eng.GetScene().CreateObject("Hud");
    canvas->AddComponent<ui::Canvas>()->ReferenceHeight = 540.0f;
    stick->Object()->SetParent(canvas, false);
    EXPECT_EQ(ui::CanvasReferenceHeight(stick->Joystick->Object()), 540.0f);
    Hold(Vec2(600, 300));
    EXPECT_EQ(stick->JoystickBG->AnchoredPosition, Vec2(300, 150));
    EXPECT_EQ(ui::CanvasReferenceHeight(eng.GetScene().CreateObject("Loose")), 1080.0f);
}
