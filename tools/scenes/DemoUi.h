#pragma once

// The user-interface layer of the demo scene: a panel with a Latin and Cyrillic label
// that has a coloured run, a button that plays a click, a switch that mutes the click,
// and a name field whose confirmed text is greeted.

#include "engine/audio/AudioClip.h"
#include "engine/core/Scene.h"

// Adds the layer (a canvas named "DemoUi" drawn above sort order 0) to the scene.
void BuildDemoUi(engine::Scene& scene);

// The button's click: a short falling tone, synthesized.
engine::AudioClipPtr MakeDemoClickSound();
