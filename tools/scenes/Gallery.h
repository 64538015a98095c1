#pragma once

#include "engine/core/Scene.h"

namespace throng::gallery {

// Every unit kind in a row, in both team colours, idle, walking, attacking, wounded
// and hit, and dying; the arrow and the area burst play at the blows. For model work.
// A focus of 0..3 shows only that kind's row, from close by.
void BuildGalleryScene(engine::Scene& scene, int focus = -1);

}  // namespace throng::gallery
