#pragma once

// Text entry: while an input field has the focus, the platform delivers typed text
// (SDL text input, the on-screen keyboard on touch devices) in InputState::TextInput.
// The UI starts and stops it when a field gains or loses the focus: through this
// service when one is registered (it is told where the field is), otherwise through
// IPlatform::StartTextInput / StopTextInput.

#include "engine/math/Math.h"

namespace engine {

class ITextInputService {
public:
    virtual ~ITextInputService() = default;
    // `screenMin`/`screenMax`: the field in screen pixels (bottom-left origin), so the
    // platform can keep it clear of the on-screen keyboard and place candidates.
    virtual void StartTextInput(Vec2 screenMin, Vec2 screenMax) = 0;
    virtual void StopTextInput() = 0;
};

}  // namespace engine
