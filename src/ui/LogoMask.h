#pragma once

// The start-up cover: a full-screen image that keeps its colour for the first five
// rendered frames of the scene, then fades to transparent over about one second of
// smoothed frame time, and is destroyed. Graphics under the cover (the logo drawn on
// it) fade with it.

#include "engine/core/Object.h"
#include "engine/core/Routine.h"

class LogoMask : public engine::Component {
public:
    void Start() override;

private:
    engine::Routine Fade();
};

namespace engine {
class GameObject;
}

// Builds the game's cover and logo under `canvas` (a shield of three figures, the
// name and a line under it, all drawn in code) and returns the cover's object.
engine::GameObject* BuildLogo(engine::GameObject* canvas);
