/*
 * Drives the UI's key navigation on a headless engine, one key and one frame at a time. The
 * fixture lays out the controls, Press() sends a key and steps, Focus() reads back which control
 * holds the focus, and clicked grid buttons add their letter to clicks. The first key only brings
 * up the focus, so tests that move or submit spend one press on that. Focus and the navigation
 * setting belong to UiSystem::Current().
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/ui/Widgets.h"

using namespace engine;

namespace {

// A 2 x 2 grid of buttons A B / C D and a switch E under them, on a 1280 x 720 screen.
class Navigation : public ::testing::Test {
protected:
    Navigation() : renderer(HeadlessRenderer::Install(eng)) {
        canvas = ui::CreateCanvas(eng.GetScene());
        const std::map<std::string, Vec2> at = {
            {"A", {-200, 150}}, {"B", {200, 150}}, {"C", {-200, 0}}, {"D", {200, 0}}};
        for (const auto& [name, pos] : at) {
            ui::Button* b = ui::CreateButton(canvas, name, name);
            b->Rect()->Place(Vec2(0.5f), pos, Vec2(300, 90));
            // The init-capture copies the name, because the map that the binding refers to is gone
            // after the constructor.
            b->OnClick.Subscribe([this, n = name] { clicks += n; });
            buttons[name] = b;
        }
        toggle = ui::CreateSwitch(canvas, "E", false);
        toggle->Rect()->Place(Vec2(0.5f), Vec2(0, -150), Vec2(120, 60));
        eng.Step();
    }
    void Press(NavKey key) {
        eng.Platform().PressNav(key);
        eng.Step();
    }
    std::string Focus() {
        ui::Selectable* s = ui::UiSystem::Current()->NavFocus();
        return s ? s->Object()->Name() : "";
    }

    // Declared before renderer, whose initialiser needs it, and so also destroyed after it.
    HeadlessEngine eng;
    std::shared_ptr<HeadlessRenderer> renderer;
    GameObject* canvas;
    std::map<std::string, ui::Button*> buttons;
    ui::Switch* toggle;
    std::string clicks;
};

TEST_F(Navigation, TheFirstKeyShowsTheFocusOnTheFirstControlWithoutPressing) {
    EXPECT_FALSE(ui::UiSystem::Current()->NavFocusShown());
    // At four vertices a quad, the frame's four quads are the 16 vertices added below.
    const std::size_t drawnBefore = ui::UiSystem::Current()->LastDrawList().Vertices.size();
    Press(NavKey::Submit);
    EXPECT_EQ(Focus(), "A");
    EXPECT_TRUE(ui::UiSystem::Current()->NavFocusShown());
    EXPECT_EQ(clicks, "");
    // The frame around it is drawn: four more quads.
    EXPECT_EQ(ui::UiSystem::Current()->LastDrawList().Vertices.size(), drawnBefore + 16);
}

TEST_F(Navigation, ArrowsMoveToTheNearestControlInThatDirection) {
    Press(NavKey::Down);  // shows A
    struct Step {
        NavKey key;
        const char* to;
    };
    // Right on D and the last Up on A find nothing and stay. Down from C reaches E, though it lies
    // to the side; Up from E is a tie between C and D, both 200 to the side, and goes to C.
    for (const Step s : {Step{NavKey::Right, "B"}, Step{NavKey::Down, "D"},
                         Step{NavKey::Right, "D"}, Step{NavKey::Left, "C"}, Step{NavKey::Down, "E"},
                         Step{NavKey::Up, "C"}, Step{NavKey::Up, "A"}, Step{NavKey::Up, "A"}}) {
        Press(s.key);
        EXPECT_EQ(Focus(), s.to);
    }
}

TEST_F(Navigation, TabCyclesInReadingOrderAndSubmitPresses) {
    Press(NavKey::Next);  // shows A
    std::string order = Focus();
    for (int i = 0; i < 5; ++i) {
        Press(NavKey::Next);
        order += Focus();
    }
    EXPECT_EQ(order, "ABCDEA");
    Press(NavKey::Previous);
    EXPECT_EQ(Focus(), "E");
    Press(NavKey::Submit);
    EXPECT_TRUE(toggle->IsOn());
    Press(NavKey::Previous);
    Press(NavKey::Submit);
    EXPECT_EQ(clicks, "D");
}

TEST_F(Navigation, ADialogOverTheMenuKeepsTheFocusToItself) {
    // Created after the grid and stretched over the canvas, so it lies on top and takes the five
    // controls below out of reach.
    ui::Image* dim = ui::CreateImage(canvas, "Dim", ui::Rgb(0, 0.5f));
    dim->Rect()->Stretch();
    ui::Button* yes = ui::CreateButton(dim->Object(), "Yes", "Yes");
    yes->Rect()->Place(Vec2(0.5f), Vec2(-120, 0), Vec2(200, 90));
    ui::Button* no = ui::CreateButton(dim->Object(), "No", "No");
    no->Rect()->Place(Vec2(0.5f), Vec2(120, 0), Vec2(200, 90));
    eng.Step();
    const auto controls = ui::UiSystem::Current()->NavigableControls();
    ASSERT_EQ(controls.size(), 2u);
    Press(NavKey::Next);
    EXPECT_EQ(Focus(), "Yes");
    Press(NavKey::Up);
    EXPECT_EQ(Focus(), "Yes");
    Press(NavKey::Right);
    EXPECT_EQ(Focus(), "No");
}

TEST_F(Navigation, HiddenControlsAreSkippedAndThePointerHidesTheFrame) {
    // B is shrunk to nothing and C is disabled, two different reasons to be passed over, which
    // leaves the cycle A, D, E.
    buttons["B"]->GetTransform().SetLocalScale(Vec3(0.0f));
    buttons["C"]->Interactable = false;
    eng.Step();
    Press(NavKey::Next);
    std::string order = Focus();
    for (int i = 0; i < 3; ++i) {
        Press(NavKey::Next);
        order += Focus();
    }
    EXPECT_EQ(order, "ADEA");
    // A corner with no control beneath, so the press hides the frame without clicking.
    eng.Platform().Pointer = Vec2(10, 10);
    eng.Platform().Fire1 = true;
    eng.Step();
    eng.Platform().Fire1 = false;
    eng.Step();
    EXPECT_FALSE(ui::UiSystem::Current()->NavFocusShown());
}

TEST_F(Navigation, SwitchedOffTheKeysDoNothing) {
    ui::UiSystem::Current()->NavigationEnabled = false;
    Press(NavKey::Down);
    Press(NavKey::Submit);
    EXPECT_FALSE(ui::UiSystem::Current()->NavFocusShown());
    EXPECT_EQ(clicks, "");
}

}  // namespace
