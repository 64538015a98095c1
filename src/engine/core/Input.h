#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/Math.h"

namespace engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

// Keys and pad buttons that move the user-interface focus and press the focused
// control: arrows / D-pad / left stick, Tab and Shift+Tab, Return / Space / pad A.
enum class NavKey : std::uint8_t { Up, Down, Left, Right, Next, Previous, Submit };

struct Touch {
    long long FingerId = 0;
    Vec2 Position{0.0f};  // screen pixels, origin bottom-left
    TouchPhase Phase = TouchPhase::Began;
};

// What the platform reported for this frame. The backend fills it at step 1 of the
// frame; tests script it.
struct InputState {
    float Horizontal = 0.0f;  // -1 .. 1: arrows, A/D, gamepad left stick
    float Vertical = 0.0f;    // -1 .. 1: arrows, W/S, gamepad left stick
    bool Fire1 = false;       // left mouse button, a finger, gamepad A (held)
    bool Fire1Down = false;   // pressed this frame
    bool Fire1Up = false;     // released this frame
    Vec2 Pointer{0.0f};       // screen pixels, origin bottom-left
    bool BackDown = false;    // Escape or the platform's back button, this frame
    std::vector<Touch> Touches;
    std::string TextInput;  // UTF-8 typed this frame
    bool BackspaceDown = false;
    bool ReturnDown = false;
    bool PasteDown = false;         // Ctrl+V or Shift+Insert, this frame
    bool FullscreenToggle = false;  // F11 this frame
    std::uint32_t NavDown = 0;      // one bit per NavKey pressed this frame
    int ScreenWidth = 1280;
    int ScreenHeight = 720;

    bool NavPressed(NavKey key) const { return (NavDown >> static_cast<unsigned>(key)) & 1u; }
    void PressNav(NavKey key) { NavDown |= 1u << static_cast<unsigned>(key); }

    // Clears what lasts one frame only (presses, releases, typed text).
    void BeginFrame();
};

// Input of the running scene, for game code.
class Input {
public:
    // "Horizontal" or "Vertical"; 0 for any other name.
    static float GetAxis(const std::string& name);
    // "Fire1": held now.
    static bool GetButton(const std::string& name);
    static bool GetButtonDown(const std::string& name);
    static bool GetButtonUp(const std::string& name);
    static Vec2 MousePosition();
    static bool BackKeyDown();
    static bool NavDown(NavKey key);
    static const std::vector<Touch>& Touches();
    static const InputState& State();
};

class Screen {
public:
    static int Width();
    static int Height();
};

}  // namespace engine
