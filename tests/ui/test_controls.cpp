#include <gtest/gtest.h>

#include <stdexcept>

#include "UiTest.h"
#include "engine/core/Log.h"

using namespace engine;
using namespace engine::ui;

class ControlsTest : public UiTest {
protected:
    void SetUp() override {
        canvas = CreateCanvas(eng.GetScene());
        button = CreateButton(canvas, "Play", "Play");
        button->Rect()->Place({0.5f, 0.5f}, {0, 0}, {300, 100});
        button->OnClick.Subscribe([this] { ++clicks; });
        eng.Step();
    }
    GameObject* canvas = nullptr;
    Button* button = nullptr;
    int clicks = 0;
};

TEST_F(ControlsTest, PressAndReleaseOverAButtonClicksItOnce) {
    Click(button->Object());
    EXPECT_EQ(clicks, 1);
    eng.Step(3);
    EXPECT_EQ(clicks, 1);
    // The label on the button does not get in the way: it is no raycast target.
    Click(CentreOf(button->Object()) + Vec2(-140, 0));
    EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, APressThatLeavesTheButtonOrStartsBesideItDoesNotClick) {
    const Vec2 on = CentreOf(button->Object());
    const Vec2 off = on + Vec2(400, 0);
    Click(on, off);
    Click(off, on);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->IsPressed());
}

TEST_F(ControlsTest, APressedButtonIsTintedUntilReleased) {
    auto* image = button->GetComponent<Image>();
    eng.Platform().Pointer = CentreOf(button->Object());
    eng.Platform().Fire1 = true;
    eng.Step();
    EXPECT_TRUE(button->IsPressed());
    EXPECT_EQ(image->Tint, button->PressedColor);
    eng.Platform().Fire1 = false;
    eng.Step();
    EXPECT_EQ(image->Tint, button->HighlightedColor);  // the mouse still hovers it
    eng.Platform().Pointer = {5, 5};
    eng.Step();
    EXPECT_EQ(image->Tint, button->NormalColor);
}

TEST_F(ControlsTest, WhatLiesOnTopTakesThePress) {
    // A later sibling is drawn over the button and catches the pointer.
    Image* cover = CreateImage(canvas, "Cover", Color(0, 0, 0, 0.5f));
    cover->Rect()->Stretch();
    eng.Step();
    Click(button->Object());
    EXPECT_EQ(clicks, 0);

    // A cover that is not a raycast target lets the press through.
    cover->RaycastTarget = false;
    Click(button->Object());
    EXPECT_EQ(clicks, 1);

    // Canvases with a higher sort order lie on top of lower ones.
    Destroy(cover->Object());
    GameObject* back = CreateCanvas(eng.GetScene(), "Back", -1);
    CreateImage(back, "Backdrop")->Rect()->Stretch();
    eng.Step();
    Click(button->Object());
    EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, AShrunkPanelIsNeitherTouchedNorDrawn) {
    Image* panel = CreateImage(canvas, "Panel", Rgb(0x202020));
    panel->Rect()->Place({0.5f, 0.5f}, {0, 0}, {800, 600});
    Button* inner = CreateButton(panel->Object(), "Inner", "Inner");
    int innerClicks = 0;
    inner->OnClick.Subscribe([&] { ++innerClicks; });
    eng.Step();
    const Vec2 at = CentreOf(inner->Object());
    Click(at);
    EXPECT_EQ(innerClicks, 1);
    const std::size_t drawnShown = renderer->LastOverlay().Vertices.size();

    panel->Rect()->SetLocalScale(Vec3(0.0f));
    eng.Step();
    EXPECT_LT(renderer->LastOverlay().Vertices.size(), drawnShown);
    Click(at);
    EXPECT_EQ(innerClicks, 1);
    EXPECT_EQ(clicks, 1);  // with the panel gone the press reaches the button beneath

    // Half grown, the inner button sits at the same centre and is half as big.
    panel->Rect()->SetLocalScale(Vec3(0.5f));
    eng.Step();
    Click(at);
    EXPECT_EQ(innerClicks, 2);
}

TEST_F(ControlsTest, InactiveOrNonInteractableButtonsDoNotClick) {
    button->Interactable = false;
    Click(button->Object());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->GetComponent<Image>()->Tint, button->DisabledColor);
    button->Interactable = true;
    button->Object()->SetActive(false);
    Click(Vec2(960, 540));
    EXPECT_EQ(clicks, 0);
    button->Object()->SetActive(true);
    eng.Step();
    Click(button->Object());
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, FingersClickLikeTheMouseAndEachOnItsOwn) {
    const Vec2 on = CentreOf(button->Object());
    auto touch = [&](long long id, Vec2 p, TouchPhase phase) {
        eng.Platform().Touches.push_back({id, p, phase});
    };
    // Finger 1 steers elsewhere the whole time; finger 2 taps the button.
    touch(1, {100, 100}, TouchPhase::Began);
    eng.Step();
    eng.Platform().Touches.clear();
    touch(1, {150, 120}, TouchPhase::Moved);
    touch(2, on, TouchPhase::Began);
    eng.Step();
    eng.Platform().Touches.clear();
    touch(1, {150, 120}, TouchPhase::Stationary);
    touch(2, on, TouchPhase::Ended);
    eng.Step();
    EXPECT_EQ(clicks, 1);
    // A cancelled touch does not click, nor one that disappears without an end.
    eng.Platform().Touches = {{3, on, TouchPhase::Began}};
    eng.Step();
    eng.Platform().Touches = {{3, on, TouchPhase::Canceled}};
    eng.Step();
    eng.Platform().Touches = {{4, on, TouchPhase::Began}};
    eng.Step();
    eng.Platform().Touches.clear();
    eng.Step();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->IsPressed());
}

// A tap that begins and ends between two frames arrives as one ended touch: a click
// however short (one that ends beside the button is not).
TEST_F(ControlsTest, ATapWithinOneFrameIsAClick) {
    const Vec2 on = CentreOf(button->Object());
    eng.Platform().Touches = {{7, on, TouchPhase::Ended}};
    eng.Step();
    eng.Platform().Touches.clear();
    eng.Step();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->IsPressed());
    eng.Platform().Touches = {{8, on + Vec2(400, 0), TouchPhase::Ended}};
    eng.Step();
    eng.Platform().Touches.clear();
    eng.Step();
    EXPECT_EQ(clicks, 1);
}

namespace {
struct Thrower : Component {
    int Updates = 0;
    void Update() override {
        ++Updates;
        throw std::runtime_error("update went wrong");
    }
};
struct Counter : Component {
    int Updates = 0;
    void Update() override { ++Updates; }
};
}  // namespace

// An error out of a click handler or a component is logged where the engine calls
// them; the frame loop, the other components and the other buttons go on.
TEST_F(ControlsTest, AThrowingHandlerOrComponentDoesNotEndTheFrameLoop) {
    LogCapture log;
    Button* bad = CreateButton(canvas, "Bad", "Bad");
    bad->Rect()->Place({0.5f, 0.5f}, {0, 300}, {300, 100});
    bad->OnClick.Subscribe([] { throw std::runtime_error("click went wrong"); });
    auto* thrower = eng.GetScene().CreateObject("Faulty")->AddComponent<Thrower>();
    auto* counter = eng.GetScene().CreateObject("Later")->AddComponent<Counter>();
    eng.Step(2);
    Click(bad->Object());
    EXPECT_TRUE(log.ContainsSubstring("click went wrong"));
    Click(button->Object());
    EXPECT_EQ(clicks, 1) << "the other button still clicks";
    eng.Step(3);
    EXPECT_GE(thrower->Updates, 5);
    EXPECT_EQ(counter->Updates, thrower->Updates) << "the components after it still update";
    EXPECT_TRUE(log.ContainsSubstring("Component error in Faulty.Update: update went wrong"));
}

TEST_F(ControlsTest, PointerOverUi) {
    auto* ui = UiSystem::Current();
    eng.Platform().Pointer = CentreOf(button->Object());
    eng.Step();
    EXPECT_TRUE(ui->IsPointerOverUi());
    eng.Platform().Pointer = {5, 5};
    eng.Step();
    EXPECT_FALSE(ui->IsPointerOverUi());

    // Asked between frames, after what was under the pointer has been freed: it was
    // destroyed after this frame's layout and freed at the frame's end.
    struct DestroyLate : Component {
        GameObject* Victim = nullptr;
        void LateUpdate() override {
            if (Victim) {
                Destroy(Victim);
                Victim = nullptr;
            }
        }
    };
    eng.Platform().Pointer = CentreOf(button->Object());
    eng.Step();
    EXPECT_TRUE(ui->IsPointerOverUi());
    eng.GetScene().CreateObject("late")->AddComponent<DestroyLate>()->Victim = button->Object();
    eng.Step();
    EXPECT_FALSE(ui->IsPointerOverUi());
}

TEST_F(ControlsTest, ASwitchFlipsOnClickAndReportsChanges) {
    Switch* toggle = CreateSwitch(canvas, "Music", true);
    toggle->Rect()->Place({0.2f, 0.2f}, {0, 0}, {120, 60});
    std::vector<bool> changes;
    toggle->OnValueChanged.Subscribe([&](bool on) { changes.push_back(on); });
    eng.Step();
    Click(toggle->Object());
    EXPECT_FALSE(toggle->IsOn());
    Click(toggle->Object());
    EXPECT_TRUE(toggle->IsOn());
    toggle->SetIsOn(true);  // no change: no event
    toggle->SetIsOn(false);
    toggle->SetIsOnWithoutNotify(true);
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));

    // The knob sits at the right end when on, at the left when off; the track shows it.
    eng.Step();
    const Rect2D track = toggle->Rect()->ScreenBounds();
    const Rect2D knob = toggle->Knob->ScreenBounds();
    EXPECT_NEAR(knob.Max.x, track.Max.x - toggle->KnobInset, 1e-3f);
    EXPECT_EQ(toggle->Track->Color, toggle->OnColor);
    toggle->SetIsOn(false);
    eng.Step();
    EXPECT_NEAR(toggle->Knob->ScreenBounds().Min.x, track.Min.x + toggle->KnobInset, 1e-3f);
    EXPECT_EQ(toggle->Track->Color, toggle->OffColor);
    // A press on the knob is a press on the switch.
    Click(toggle->Knob->Object());
    EXPECT_TRUE(toggle->IsOn());
}

class InputFieldTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        field = CreateInputField(canvas, "Name", "Your name");
        field->Rect()->Place({0.5f, 0.8f}, {0, 0}, {500, 80});
        field->OnValueChanged.Subscribe([this](const std::string& t) { changes.push_back(t); });
        field->OnSubmit.Subscribe([this](const std::string& t) { submitted.push_back(t); });
        field->OnEndEdit.Subscribe([this](const std::string& t) { ended.push_back(t); });
        eng.Step();
    }
    void Type(const std::string& text) {
        eng.Platform().Type(text);
        eng.Step();
    }
    InputField* field = nullptr;
    std::vector<std::string> changes, submitted, ended;
};

TEST_F(InputFieldTest, FocusTypeBackspaceAndConfirm) {
    Type("ignored");  // no focus yet
    EXPECT_EQ(field->Text(), "");
    EXPECT_TRUE(field->Placeholder->Enabled());

    Click(field->Object());
    EXPECT_TRUE(field->IsFocused());
    EXPECT_TRUE(textInput->Active);
    EXPECT_EQ(textInput->Starts, 1);
    const Rect2D bounds = field->Rect()->ScreenBounds();
    EXPECT_EQ(textInput->LastMin, bounds.Min);
    EXPECT_EQ(textInput->LastMax, bounds.Max);
    EXPECT_FALSE(field->Placeholder->Enabled());

    Type("Вася");
    Type(" P");
    EXPECT_EQ(field->Text(), "Вася P");
    EXPECT_EQ(field->TextComponent->Text(), "Вася P");
    eng.Platform().PressBackspace();
    eng.Step();
    eng.Platform().PressBackspace();
    eng.Step();
    eng.Platform().PressBackspace();
    eng.Step();
    EXPECT_EQ(field->Text(), "Вас");  // whole Cyrillic letters, not bytes

    eng.Platform().PressReturn();
    eng.Step();
    EXPECT_EQ(submitted, std::vector<std::string>{"Вас"});
    EXPECT_EQ(ended, std::vector<std::string>{"Вас"});
    EXPECT_FALSE(field->IsFocused());
    EXPECT_FALSE(textInput->Active);
    Type("more");
    EXPECT_EQ(field->Text(), "Вас");
    EXPECT_EQ(changes.front(), "Вася");
    EXPECT_EQ(changes.back(), "Вас");
}

TEST_F(InputFieldTest, APressElsewhereEndsTheEditWithoutSubmitting) {
    Click(field->Object());
    Type("abc");
    Click(Vec2(10, 10));
    EXPECT_FALSE(field->IsFocused());
    EXPECT_FALSE(textInput->Active);
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(ended, std::vector<std::string>{"abc"});
    // A press on a button also takes the focus (and still clicks the button).
    Click(field->Object());
    Click(button->Object());
    EXPECT_FALSE(field->IsFocused());
    EXPECT_EQ(clicks, 1);
}

TEST_F(InputFieldTest, TagsControlCharactersAndTheLimit) {
    field->CharacterLimit = 7;
    Click(field->Object());
    Type("<b>\x01\n\tё</b>");
    EXPECT_EQ(field->Text(), "<b>ё</b");
    eng.Step();
    // The field shows what was typed, markup included.
    EXPECT_FALSE(field->TextComponent->RichText);
    field->SetText("");
    Type("12345678");
    EXPECT_EQ(field->Text(), "1234567");
    field->SetText("Длинное имя игрока");
    EXPECT_EQ(field->Text(), "Длинное");
}

TEST_F(InputFieldTest, DestroyingTheFocusedFieldStopsTextInput) {
    Click(field->Object());
    ASSERT_TRUE(textInput->Active);
    Destroy(field->Object());
    EXPECT_FALSE(textInput->Active);
    EXPECT_TRUE(ended.empty());  // going away is not the end of an edit
    eng.Step();
    EXPECT_EQ(UiSystem::Current()->FocusedField(), nullptr);
    Type("x");  // nothing to receive it, nothing breaks
}

TEST_F(InputFieldTest, TheCaretBlinksWhileFocused) {
    Click(field->Object());
    int shown = 0;
    int hidden = 0;
    for (int i = 0; i < 100; ++i) {  // two seconds
        eng.Step();
        (field->TextComponent->ShowCaret ? shown : hidden)++;
    }
    EXPECT_GT(shown, 30);
    EXPECT_GT(hidden, 30);
    Click(Vec2(10, 10));
    EXPECT_FALSE(field->TextComponent->ShowCaret);
}

// Without a text-input service the field asks the platform for text entry.
TEST(InputFieldOnThePlatform, FocusStartsAndStopsThePlatformsTextInput) {
    HeadlessEngine eng;
    GameObject* canvas = CreateCanvas(eng.GetScene());
    InputField* field = CreateInputField(canvas, "Code", "Code");
    eng.Step();
    eng.Platform().Pointer = field->Rect()->ScreenBounds().Center();
    eng.Platform().Fire1 = true;
    eng.Step();
    eng.Platform().Fire1 = false;
    eng.Step();
    EXPECT_TRUE(eng.Platform().IsTextInputActive());
    eng.Platform().Type("ab");
    eng.Platform().PressReturn();
    eng.Step();
    EXPECT_EQ(field->Text(), "ab");
    EXPECT_FALSE(eng.Platform().IsTextInputActive());
}
