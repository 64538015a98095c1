/*
 * Checks where interface rectangles land on the screen and when they count as visible. The fixture
 * tests hang RectTransforms under a canvas, set their fields, run eng.Step() and then read the
 * result, so a change to a field is judged after the step that follows it. Expected values are
 * screen pixels with y running up from the bottom-left corner. The last test exercises the
 * Affine2D arithmetic by itself, with no engine.
 */
#include <gtest/gtest.h>

#include "UiTest.h"

using namespace engine;
using namespace engine::ui;

namespace {

// Non-fatal checks, so one bad edge does not hide the other three.
void ExpectRect(const Rect2D& r, Vec2 min, Vec2 max) {
    EXPECT_NEAR(r.Min.x, min.x, 1e-3f);
    EXPECT_NEAR(r.Min.y, min.y, 1e-3f);
    EXPECT_NEAR(r.Max.x, max.x, 1e-3f);
    EXPECT_NEAR(r.Max.y, max.y, 1e-3f);
}

}  // namespace

using LayoutTest = UiTest;

// Where an element lands on a 1920 x 1080 screen (one reference pixel per pixel).
TEST_F(LayoutTest, AnchorsPivotPositionAndSize) {
    struct Case {
        const char* Name;
        Vec2 AnchorMin, AnchorMax, Pivot, Position, Size;
        Vec2 ScreenMin, ScreenMax;
    };
    // Size is added to the span between the anchors, so it is a plain size when they coincide and
    // an inset when it is negative. In "stretched with inset" the span is 1920 x 1080 and -40
    // leaves 1880 x 1040, centred, hence 20 to 1900 across. In the last case the anchors span x
    // 960 to 1920 and the shift of 100 gives 1060 to 2020: nothing is clamped to the screen.
    const Case cases[] = {
        {"centre",
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0, 0},
         {200, 100},
         {860, 490},
         {1060, 590}},
        {"bottom-left corner", {0, 0}, {0, 0}, {0, 0}, {10, 20}, {200, 100}, {10, 20}, {210, 120}},
        {"top-right, pivot top-right",
         {1, 1},
         {1, 1},
         {1, 1},
         {-10, -10},
         {100, 50},
         {1810, 1020},
         {1910, 1070}},
        {"pivot centre at a corner",
         {0, 1},
         {0, 1},
         {0.5f, 0.5f},
         {0, 0},
         {100, 100},
         {-50, 1030},
         {50, 1130}},
        {"stretched with inset",
         {0, 0},
         {1, 1},
         {0.5f, 0.5f},
         {0, 0},
         {-40, -40},
         {20, 20},
         {1900, 1060}},
        {"top bar", {0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 120}, {0, 960}, {1920, 1080}},
        {"right half, shifted",
         {0.5f, 0},
         {1, 1},
         {0.5f, 0.5f},
         {100, 0},
         {0, 0},
         {1060, 0},
         {2020, 1080}},
    };
    GameObject* canvas = CreateCanvas(eng.GetScene());
    for (const Case& c : cases) {
        // ExpectRect reports its own lines on failure, so the trace is what names the case.
        SCOPED_TRACE(c.Name);
        RectTransform* r = CreateRect(canvas, c.Name);
        r->AnchorMin = c.AnchorMin;
        r->AnchorMax = c.AnchorMax;
        r->Pivot = c.Pivot;
        r->AnchoredPosition = c.Position;
        r->SizeDelta = c.Size;
        eng.Step();
        ExpectRect(r->ScreenBounds(), c.ScreenMin, c.ScreenMax);
    }
}

TEST_F(LayoutTest, ChildrenLayOutInsideTheirParent) {
    GameObject* canvas = CreateCanvas(eng.GetScene());
    RectTransform* panel = CreateRect(canvas, "panel");
    // The panel covers (100, 100) to (500, 400). The child's top-right corner sits 10 in from the
    // panel's, at (490, 390), and its 50 x 50 size puts the other corner at (440, 340).
    panel->Place({0, 0}, {0, 0}, {100, 100}, {400, 300});
    RectTransform* child = CreateRect(panel->Object(), "child");
    child->Place({1, 1}, {1, 1}, {-10, -10}, {50, 50});
    eng.Step();
    ExpectRect(child->ScreenBounds(), {440, 340}, {490, 390});
}

// The canvas is 1080 reference pixels high whatever the screen: a 2160-pixel screen
// doubles every length, and the reference width follows the aspect.
TEST_F(LayoutTest, CanvasScalesByScreenHeight) {
    struct Case {
        int Width, Height;
        Vec2 Min, Max;
    };
    // The scale is height / 1080: 720 gives 2/3, so x = 10 lands at 6.67, while the portrait
    // screen gives 2 although it is narrow.
    const Case cases[] = {
        {1920, 1080, {10, 20}, {210, 120}},
        {3840, 2160, {20, 40}, {420, 240}},
        {1280, 720, {10 * 2 / 3.0f, 20 * 2 / 3.0f}, {140, 80}},
        {1080, 2160, {20, 40}, {420, 240}},  // portrait
    };
    GameObject* canvas = CreateCanvas(eng.GetScene());
    RectTransform* r = CreateRect(canvas, "r");
    r->Place({0, 0}, {0, 0}, {10, 20}, {200, 100});
    RectTransform* right = CreateRect(canvas, "right");
    // Pinned to the right edge, this shows that the reference width follows the aspect: at 1080 x
    // 2160 the canvas is 540 units wide, and 540 * 2 is the full 1080 pixels.
    right->Place({1, 0}, {1, 0}, {0, 0}, {100, 100});
    for (const Case& c : cases) {
        // The same canvas is kept while the screen changes, so the next step must pick up the new
        // size.
        eng.Platform().ScreenWidth = c.Width;
        eng.Platform().ScreenHeight = c.Height;
        eng.Step();
        ExpectRect(r->ScreenBounds(), c.Min, c.Max);
        EXPECT_NEAR(right->ScreenBounds().Max.x, static_cast<float>(c.Width), 1e-2f);
        EXPECT_NEAR(canvas->GetComponent<Canvas>()->ScaleFactor(), c.Height / 1080.0f, 1e-6f);
    }
}

TEST_F(LayoutTest, ScaleAndRotationAreAboutThePivot) {
    GameObject* canvas = CreateCanvas(eng.GetScene());
    RectTransform* r = CreateRect(canvas, "r");
    r->Place({0, 0}, {0, 0}, {100, 100}, {200, 100});  // pivot bottom-left
    // The pivot stays at (100, 100) while the box becomes 200 * 0.5 = 100 wide and 100 * 2 = 200
    // high.
    r->SetLocalScale({0.5f, 2.0f, 1.0f});
    eng.Step();
    ExpectRect(r->ScreenBounds(), {100, 100}, {200, 300});

    r->SetLocalScale({1, 1, 1});
    // The anchored position is untouched, so the new pivot takes the old one's place at (100, 100)
    // and the box moves to be centred there.
    r->Pivot = {0.5f, 0.5f};
    r->GetTransform().SetLocalRotation(RotationZ(90.0f));
    eng.Step();
    // The 200 x 100 box turned a quarter round its centre (100, 100).
    ExpectRect(r->ScreenBounds(), {50, 0}, {150, 200});
    // The bounds are the same for a quarter turn either way, so a corner is followed to prove the
    // direction: (100, 50) from the pivot turns into (-50, 100), which is (50, 200) on the canvas.
    const Vec2 corner = Affine2D::Scale(1.0f).Apply(r->ToCanvas().Apply(r->LocalRect().Max));
    EXPECT_NEAR(corner.x, 50.0f, 1e-3f);  // the top-right corner went to the top-left
    EXPECT_NEAR(corner.y, 200.0f, 1e-3f);
}

TEST_F(LayoutTest, AtScaleZeroAPanelAndItsChildrenAreNotVisible) {
    GameObject* canvas = CreateCanvas(eng.GetScene());
    RectTransform* panel = CreateRect(canvas, "panel");
    RectTransform* child = CreateRect(panel->Object(), "child");
    eng.Step();
    EXPECT_TRUE(panel->Visible());
    EXPECT_TRUE(child->Visible());
    // The child's own scale is left alone, so it can be hidden only through its parent.
    panel->SetLocalScale(Vec3(0.0f));
    eng.Step();
    EXPECT_FALSE(panel->Visible());
    EXPECT_FALSE(child->Visible());
    // A tiny scale that is not zero shows the child again, so hiding is not permanent.
    panel->SetLocalScale(Vec3(0.01f));
    eng.Step();
    EXPECT_TRUE(child->Visible());
}

TEST(Affine2D, InverseUndoesTheTransform) {
    const Affine2D m = Affine2D::Translation({3, -4}) * Affine2D::RotationScale(0.7f, {2.0f, 0.5f});
    const Vec2 p(12.5f, -3.0f);
    const Vec2 back = m.Inverse().Apply(m.Apply(p));
    EXPECT_NEAR(back.x, p.x, 1e-4f);
    EXPECT_NEAR(back.y, p.y, 1e-4f);
    // The determinant is the area factor: 2 * 0.5 = 1, which turning and moving leave unchanged.
    EXPECT_NEAR(m.Determinant(), 1.0f, 1e-5f);
}
