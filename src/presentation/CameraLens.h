#pragma once

// How the game camera adapts to the screen's shape. With a fixed vertical field of
// view a tall (portrait) screen sees a narrow strip of ground: the squad fills its
// width and enemies arrive unseen from the sides. On screens narrower than 16:9 the
// camera therefore looks down more steeply and backs off further, so that every
// aspect sees at least the ground that 16:9 landscape sees around the squad (the
// largest disc about the followed point inside the view) and at least as far ahead
// (toward larger scene Z). On 16:9 and wider screens nothing changes.
//
// The table behind LensForAspect was fitted with the camera's own zoom rule (the
// middle of the view 30 % up the screen at the wanted distance) over aspects 0.35
// to 2.4; tests/presentation/test_camera_lens.cpp checks the promise on the real
// camera.

#include "engine/math/Math.h"

struct CameraLens {
    // Angle of the viewing direction below the horizon, degrees.
    float Elevation = 50.19f;
    // Factor on the wanted middle distance of the zoom.
    float ZoomScale = 1.0f;
};

// The aspect (width / height) from which the camera keeps the scene's own offset.
inline constexpr float LandscapeAspect = 16.0f / 9.0f;

// The lens for a screen aspect; `landscapeElevation` is the elevation of the scene's
// camera offset, used unchanged from LandscapeAspect on.
CameraLens LensForAspect(float aspect, float landscapeElevation);

// The elevation of an offset direction (degrees above the horizon); 90 for a
// straight-down offset.
float OffsetElevation(engine::Vec3 offset);

// The offset turned to `elevation`, keeping its direction across the ground and its
// length.
engine::Vec3 OffsetWithElevation(engine::Vec3 offset, float elevation);
