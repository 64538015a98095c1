// SDL events into the engine's input state (events pushed into SDL's queue, as the
// window system would deliver them).

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/backend/sdl_gl/SdlGlPlatform.h"

using namespace engine;

namespace {

// Runs each test against a platform of its own. A test pushes events into SDL's queue, calls Poll
// for one frame, then checks input and events. input lives on between polls, so held keys, buttons
// and touches carry over from frame to frame; events starts afresh in each one.
struct Input : ::testing::Test {
    std::unique_ptr<SdlGlPlatform> platform;
    InputState input;
    PlatformEvents events;
    int w = 0, h = 0;

    void SetUp() override {
        WindowSettings s;
        s.Width = 640;
        s.Height = 480;
        s.VSync = false;
        platform = std::make_unique<SdlGlPlatform>(s);
        // The drawable may have more pixels than the 640 by 480 window on a high-density display,
        // so expected positions are scaled by w and h instead of being written as fixed numbers.
        platform->DrawableSize(w, h);
        Poll();  // drain what the window system queued at start
    }
    void Poll() {
        // BeginFrame comes before PollEvents so that what the poll sets still stands when the test
        // looks; flags such as BackDown are expected to be gone one Poll later.
        input.BeginFrame();
        events = {};
        platform->PollEvents(input, events);
    }
    static void Key(SDL_Scancode sc, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        // Fills in the key code the current layout gives for the scancode; the modifier field
        // stays 0, so tests of Shift or Ctrl build their events by hand. SDL_PushEvent copies the
        // event, which lets the local one go out of scope.
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&e);
    }
    static void Window(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = id;
        SDL_PushEvent(&e);
    }
    static void Finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        // SDL gives finger positions as fractions of the window from 0 to 1, with y growing
        // downwards from the top, so 0.25 here is 0.75 of the height in a touch position.
        e.tfinger.x = x;
        e.tfinger.y = y;
        SDL_PushEvent(&e);
    }
};

TEST_F(Input, ArrowsAndWasdDriveTheAxesWhileHeld) {
    Key(SDL_SCANCODE_D, true);
    Key(SDL_SCANCODE_UP, true);
    Poll();
    EXPECT_EQ(input.Horizontal, 1.0f);
    EXPECT_EQ(input.Vertical, 1.0f);
    Poll();  // still held
    EXPECT_EQ(input.Horizontal, 1.0f);
    Key(SDL_SCANCODE_LEFT, true);  // both ways: they cancel
    Poll();
    EXPECT_EQ(input.Horizontal, 0.0f);
    Key(SDL_SCANCODE_D, false);
    Key(SDL_SCANCODE_UP, false);
    Key(SDL_SCANCODE_S, true);
    Poll();
    EXPECT_EQ(input.Horizontal, -1.0f);
    EXPECT_EQ(input.Vertical, -1.0f);
}

TEST_F(Input, GamepadStickHasADeadZoneAndUpIsPositive) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
    e.caxis.value = 32767;
    SDL_PushEvent(&e);
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
    // 3000 of 32767 is about 0.09 of full travel, which has to read as exactly 0, not as a small
    // drift.
    e.caxis.value = 3000;  // inside the dead zone
    SDL_PushEvent(&e);
    Poll();
    EXPECT_FLOAT_EQ(input.Horizontal, 1.0f);
    EXPECT_EQ(input.Vertical, 0.0f);
    // The event still names the vertical axis. SDL counts down as positive there, so the sign is
    // turned: -32767 becomes 1.0.
    e.caxis.value = -32767;  // pushed up
    SDL_PushEvent(&e);
    Poll();
    EXPECT_FLOAT_EQ(input.Vertical, 1.0f);
    // Pushed past half way the stick also moves the menu focus, once per push.
    EXPECT_TRUE(input.NavPressed(NavKey::Up));
    EXPECT_FALSE(input.Fire1);
    // The stick has not moved back, yet a frame without a new event must not repeat the press.
    Poll();
    EXPECT_FALSE(input.NavPressed(NavKey::Up));
}

TEST_F(Input, PadButtonsMoveAndPressTheFocusAndBIsBack) {
    struct Case {
        std::uint8_t button;
        NavKey key;
    };
    for (const Case c : {Case{SDL_CONTROLLER_BUTTON_A, NavKey::Submit},
                         Case{SDL_CONTROLLER_BUTTON_DPAD_UP, NavKey::Up},
                         Case{SDL_CONTROLLER_BUTTON_DPAD_DOWN, NavKey::Down},
                         Case{SDL_CONTROLLER_BUTTON_DPAD_LEFT, NavKey::Left},
                         Case{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, NavKey::Right}}) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.button = c.button;
        SDL_PushEvent(&e);
        Poll();
        // NavDown holds one bit per NavKey, so a key with value 2 is expected as 1 << 2 = 4.
        // Comparing the whole mask also shows that no other key was set.
        EXPECT_EQ(input.NavDown, 1u << static_cast<unsigned>(c.key)) << int(c.button);
        EXPECT_FALSE(input.Fire1) << "a pad button is no pointer press";
        e.type = SDL_CONTROLLERBUTTONUP;
        SDL_PushEvent(&e);
        Poll();
        EXPECT_EQ(input.NavDown, 0u);
    }
    SDL_Event b{};
    b.type = SDL_CONTROLLERBUTTONDOWN;
    b.cbutton.button = SDL_CONTROLLER_BUTTON_B;
    SDL_PushEvent(&b);
    Poll();
    EXPECT_TRUE(input.BackDown);
}

TEST_F(Input, KeysMoveAndPressTheFocus) {
    struct Case {
        SDL_Scancode key;
        Uint16 mod;
        NavKey nav;
    };
    for (const Case c :
         {Case{SDL_SCANCODE_UP, 0, NavKey::Up}, Case{SDL_SCANCODE_DOWN, 0, NavKey::Down},
          Case{SDL_SCANCODE_LEFT, 0, NavKey::Left}, Case{SDL_SCANCODE_RIGHT, 0, NavKey::Right},
          Case{SDL_SCANCODE_TAB, 0, NavKey::Next},
          Case{SDL_SCANCODE_TAB, KMOD_LSHIFT, NavKey::Previous},
          Case{SDL_SCANCODE_RETURN, 0, NavKey::Submit},
          Case{SDL_SCANCODE_SPACE, 0, NavKey::Submit}}) {
        // The key code stays 0, so the focus keys have to be recognised by scancode. The two Tab
        // cases differ in nothing but the modifier and the expected key.
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = c.key;
        e.key.keysym.mod = c.mod;
        SDL_PushEvent(&e);
        Poll();
        EXPECT_EQ(input.NavDown, 1u << static_cast<unsigned>(c.nav)) << int(c.key);
        // Releases the key before the next case, since Tab comes twice in a row and has to be a
        // fresh press each time.
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
        Poll();
    }
}

TEST_F(Input, LeftMouseIsFire1AndThePointerIsInPixelsFromTheBottomLeft) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 100;
    e.button.y = 50;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_TRUE(input.Fire1);
    EXPECT_TRUE(input.Fire1Down);
    // Mouse events come in window units from the top left. With a 1280 by 960 drawable, (100, 50)
    // would be x = 100 * 1280 / 640 = 200 and y = 960 - 50 * 960 / 480 = 860.
    EXPECT_FLOAT_EQ(input.Pointer.x, 100.0f * w / 640.0f);
    EXPECT_FLOAT_EQ(input.Pointer.y, static_cast<float>(h) - 50.0f * h / 480.0f);
    EXPECT_EQ(input.ScreenWidth, w);
    EXPECT_EQ(input.ScreenHeight, h);
    // No event in this frame: the button stays held, but Fire1Down marks the frame of the press
    // alone.
    Poll();
    EXPECT_TRUE(input.Fire1);
    EXPECT_FALSE(input.Fire1Down);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_FALSE(input.Fire1);
    EXPECT_TRUE(input.Fire1Up);
    // Right button: not Fire1.
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_FALSE(input.Fire1);
}

TEST_F(Input, FingersBecomeTouchesAndHoldFire1) {
    Finger(SDL_FINGERDOWN, 7, 0.25f, 0.25f);
    Poll();
    ASSERT_EQ(input.Touches.size(), 1u);
    EXPECT_EQ(input.Touches[0].FingerId, 7);
    EXPECT_EQ(input.Touches[0].Phase, TouchPhase::Began);
    EXPECT_FLOAT_EQ(input.Touches[0].Position.x, 0.25f * w);
    EXPECT_FLOAT_EQ(input.Touches[0].Position.y, 0.75f * h);
    EXPECT_TRUE(input.Fire1);
    EXPECT_EQ(input.Pointer, input.Touches[0].Position);
    Poll();
    ASSERT_EQ(input.Touches.size(), 1u);
    EXPECT_EQ(input.Touches[0].Phase, TouchPhase::Stationary);
    Finger(SDL_FINGERMOTION, 7, 0.5f, 0.5f);
    Poll();
    EXPECT_EQ(input.Touches[0].Phase, TouchPhase::Moved);
    EXPECT_FLOAT_EQ(input.Pointer.x, 0.5f * w);
    // A lifted finger stays in the list for one more frame as Ended, so the release can be seen;
    // the poll after that drops it.
    Finger(SDL_FINGERUP, 7, 0.5f, 0.5f);
    Poll();
    ASSERT_EQ(input.Touches.size(), 1u);
    EXPECT_EQ(input.Touches[0].Phase, TouchPhase::Ended);
    EXPECT_FALSE(input.Fire1);
    EXPECT_TRUE(input.Fire1Up);
    Poll();
    EXPECT_TRUE(input.Touches.empty());
}

TEST_F(Input, BackKeyTextKeysAndTextInput) {
    Key(SDL_SCANCODE_ESCAPE, true);
    Poll();
    EXPECT_TRUE(input.BackDown);
    Key(SDL_SCANCODE_ESCAPE, false);
    Poll();
    EXPECT_FALSE(input.BackDown);  // one frame only
    Key(SDL_SCANCODE_AC_BACK, true);
    Poll();
    EXPECT_TRUE(input.BackDown);

    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    std::strcpy(t.text.text, "\xc3\xa9t\xc3\xa9");  // "été"
    // SDL can have text input running from the start on desktop systems, so the test switches it
    // off before checking that text is ignored.
    platform->StopTextInput();
    EXPECT_FALSE(platform->IsTextInputActive());
    SDL_PushEvent(&t);
    Poll();
    EXPECT_TRUE(input.TextInput.empty());  // no text field asked for it
    platform->StartTextInput();
    EXPECT_TRUE(platform->IsTextInputActive());
    // Backspace and Return arrive as key events beside the text. They set flags of their own and
    // must add no characters to TextInput.
    SDL_PushEvent(&t);
    Key(SDL_SCANCODE_BACKSPACE, true);
    Key(SDL_SCANCODE_RETURN, true);
    Poll();
    EXPECT_EQ(input.TextInput, "\xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(input.BackspaceDown);
    EXPECT_TRUE(input.ReturnDown);
    platform->StopTextInput();
}

TEST_F(Input, TheClipboardKeepsTextAndCtrlVOrShiftInsertAskToPasteIt) {
    ASSERT_TRUE(platform->SetClipboardText("KQ3ZD2A"));
    EXPECT_EQ(platform->GetClipboardText(), "KQ3ZD2A");
    struct Case {
        SDL_Scancode Key;
        Uint16 Mod;
        bool Paste;
    };
    const Case cases[] = {
        {SDL_SCANCODE_V, KMOD_LCTRL, true},       {SDL_SCANCODE_V, KMOD_RCTRL, true},
        {SDL_SCANCODE_INSERT, KMOD_LSHIFT, true}, {SDL_SCANCODE_V, KMOD_NONE, false},
        {SDL_SCANCODE_INSERT, KMOD_NONE, false},  {SDL_SCANCODE_C, KMOD_LCTRL, false},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = c.Key;
        e.key.keysym.sym = SDL_GetKeyFromScancode(c.Key);
        e.key.keysym.mod = c.Mod;
        SDL_PushEvent(&e);
        Poll();
        EXPECT_EQ(input.PasteDown, c.Paste) << SDL_GetScancodeName(c.Key) << " mod " << c.Mod;
        Key(c.Key, false);
        Poll();
        EXPECT_FALSE(input.PasteDown) << "one frame only";
    }
}

TEST_F(Input, F11TogglesFullscreen) {
    const bool before = platform->IsFullscreen();
    Key(SDL_SCANCODE_F11, true);
    Poll();
    EXPECT_TRUE(input.FullscreenToggle);
    EXPECT_NE(platform->IsFullscreen(), before);
    // Up and down in one poll: the second press must count as a new one, and it brings the window
    // back to where it began.
    Key(SDL_SCANCODE_F11, false);
    Key(SDL_SCANCODE_F11, true);
    Poll();
    EXPECT_EQ(platform->IsFullscreen(), before);
}

TEST_F(Input, MinimizeAndBackgroundPauseAndQuitEnds) {
    Window(SDL_WINDOWEVENT_MINIMIZED);
    Poll();
    EXPECT_TRUE(events.PauseChanged);
    EXPECT_TRUE(events.Paused);
    // Nothing new happened, so PauseChanged must drop even though the window is still minimized.
    Poll();
    EXPECT_FALSE(events.PauseChanged);
    Window(SDL_WINDOWEVENT_RESTORED);
    Poll();
    EXPECT_TRUE(events.PauseChanged);
    EXPECT_FALSE(events.Paused);

    SDL_Event e{};
    e.type = SDL_APP_DIDENTERBACKGROUND;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_TRUE(events.Paused);
    e.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_TRUE(events.PauseChanged);
    EXPECT_FALSE(events.Paused);

    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    Poll();
    EXPECT_TRUE(events.Quit);
}

// Pause and quit reach the components.
class Watcher : public Component {
public:
    // Not owned. It must be set before the first pause or quit callback, which writes straight
    // through it.
    std::vector<std::string>* Log = nullptr;
    void OnApplicationPause(bool p) override { Log->push_back(p ? "pause" : "resume"); }
    void OnApplicationQuit() override { Log->push_back("quit"); }
};

TEST(SdlGlEngineTest, PauseAndQuitReachTheComponents) {
    WindowSettings s;
    s.VSync = false;
    SdlGlEngine eng(s);
    std::vector<std::string> log;
    eng.EnginePtr->GetScene().CreateObject("w")->AddComponent<Watcher>()->Log = &log;
    // A frame before the pushed events; want has no entry for it, so a callback here would fail
    // the test.
    eng.EnginePtr->Frame(0.016f);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_PushEvent(&e);
    eng.EnginePtr->Frame(0.016f);
    e.window.event = SDL_WINDOWEVENT_RESTORED;
    SDL_PushEvent(&e);
    eng.EnginePtr->Frame(0.016f);
    e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    eng.EnginePtr->Frame(0.016f);
    EXPECT_TRUE(eng.EnginePtr->QuitRequested());
    const std::vector<std::string> want = {"pause", "resume", "quit"};
    // Comparing the whole list checks the order as well as that each callback came exactly once.
    EXPECT_EQ(log, want);
}

}  // namespace
