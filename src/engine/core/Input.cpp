/*
 * Answers game code's input questions from the current engine's InputState, which the platform
 * fills once per frame. Every query goes through State, so without an engine all of them see a
 * default state: nothing pressed, axes at 0 and a 1280 by 720 screen.
 */
#include "engine/core/Input.h"

#include "engine/core/Engine.h"

namespace engine {

namespace {
const InputState g_emptyInput;  // what game code reads while no engine runs
}  // namespace

// Held state such as Fire1, the axes, Pointer and Touches is kept; it lasts until the platform
// overwrites it.
void InputState::BeginFrame() {
    Fire1Down = false;
    Fire1Up = false;
    BackDown = false;
    BackspaceDown = false;
    ReturnDown = false;
    PasteDown = false;
    FullscreenToggle = false;
    NavDown = 0;
    TextInput.clear();
}

const InputState& Input::State() {
    const Engine* e = Engine::Current();
    return e != nullptr ? e->GetInput() : g_emptyInput;
}

float Input::GetAxis(const std::string& name) {
    // Names match exactly, including case.
    if (name == "Horizontal") {
        return State().Horizontal;
    }
    if (name == "Vertical") {
        return State().Vertical;
    }
    return 0.0f;
}

bool Input::GetButton(const std::string& name) {
    return name == "Fire1" && State().Fire1;
}
bool Input::GetButtonDown(const std::string& name) {
    return name == "Fire1" && State().Fire1Down;
}
bool Input::GetButtonUp(const std::string& name) {
    return name == "Fire1" && State().Fire1Up;
}
Vec2 Input::MousePosition() {
    return State().Pointer;
}
bool Input::BackKeyDown() {
    return State().BackDown;
}
bool Input::NavDown(NavKey key) {
    return State().NavPressed(key);
}
const std::vector<Touch>& Input::Touches() {
    return State().Touches;
}

int Screen::Width() {
    return Input::State().ScreenWidth;
}
int Screen::Height() {
    return Input::State().ScreenHeight;
}

}  // namespace engine
