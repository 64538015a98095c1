#pragma once

// Ready-made user-interface elements. Each returns its main component; its object
// is a child of `parent`, centred at the parent's middle with a default size (set
// the rectangle with ->Rect()->Place(...) or Stretch(...)).
//
//   GameObject* canvas = CreateCanvas(scene);
//   Image* panel = CreateImage(canvas, "Settings", Rgb(0x202833), ImageType::Rounded);
//   panel->Rect()->Place({0.5f, 0.5f}, {0, 0}, {900, 600});
//   Label* title = CreateLabel(panel->Object(), "Title", "Settings", 56);
//   title->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0, -30}, {800, 80});
//   Button* close = CreateButton(panel->Object(), "Close", "Close");
//   close->OnClick.Subscribe([] { ... });
//   Switch* music = CreateSwitch(panel->Object(), "Music", true);
//   music->OnValueChanged.Subscribe([](bool on) { ... });

#include <string>

#include "engine/core/Scene.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Image.h"
#include "engine/ui/Label.h"

namespace engine::ui {

// A root object with a Canvas (and its RectTransform).
GameObject* CreateCanvas(Scene& scene, const std::string& name = "Canvas", int sortOrder = 0);

// An empty element (a RectTransform only), for grouping.
RectTransform* CreateRect(GameObject* parent, const std::string& name, Vec2 size = {100, 100});

Image* CreateImage(GameObject* parent, const std::string& name, Color color = Colors::White,
                   ImageType type = ImageType::Solid, Vec2 size = {100, 100});

Label* CreateLabel(GameObject* parent, const std::string& name, const std::string& text,
                   float fontSize = 36.0f, Vec2 size = {600, 80});

// A rounded button with a centred label (child "Label").
Button* CreateButton(GameObject* parent, const std::string& name, const std::string& text,
                     float fontSize = 36.0f, Vec2 size = {320, 90});

// A track with a round knob (child "Knob").
Switch* CreateSwitch(GameObject* parent, const std::string& name, bool isOn, Vec2 size = {120, 60});

// A white box with the text (child "Text") and a grey placeholder (child
// "Placeholder").
InputField* CreateInputField(GameObject* parent, const std::string& name,
                             const std::string& placeholder, float fontSize = 36.0f,
                             Vec2 size = {520, 84});

}  // namespace engine::ui
