/*
 * Builds ready-made interface elements from scene objects and components. Every builder that takes
 * a parent ends up in Child, which creates the object in the parent's scene and centres it.
 * Buttons, switches and input fields start from CreateImage and hang their labels or knob beneath
 * that image's object. The returned component sits on the outer object, so placing it moves the
 * whole element.
 */
#include "engine/ui/Widgets.h"

namespace engine::ui {

namespace {

// The one-half anchor and zero offset put the object at its parent's middle. The parent is
// dereferenced at once, so it must not be null.
GameObject* Child(GameObject* parent, const std::string& name, Vec2 size) {
    GameObject* object = parent->GetScene().CreateObject(name, parent);
    EnsureRect(object)->Place({0.5f, 0.5f}, {0.0f, 0.0f}, size);
    return object;
}

}  // namespace

GameObject* CreateCanvas(Scene& scene, const std::string& name, int sortOrder) {
    GameObject* object = scene.CreateObject(name);
    object->AddComponent<Canvas>()->SortOrder = sortOrder;
    return object;
}

RectTransform* CreateRect(GameObject* parent, const std::string& name, Vec2 size) {
    return Child(parent, name, size)->GetComponent<RectTransform>();
}

Image* CreateImage(GameObject* parent, const std::string& name, Color color, ImageType type,
                   Vec2 size) {
    auto* image = Child(parent, name, size)->AddComponent<Image>();
    image->Color = color;
    image->Type = type;
    return image;
}

Label* CreateLabel(GameObject* parent, const std::string& name, const std::string& text,
                   float fontSize, Vec2 size) {
    auto* label = Child(parent, name, size)->AddComponent<Label>();
    label->SetText(text);
    label->FontSize = fontSize;
    return label;
}

Button* CreateButton(GameObject* parent, const std::string& name, const std::string& text,
                     float fontSize, Vec2 size) {
    Image* background = CreateImage(parent, name, Rgb(0x2F80ED), ImageType::Rounded, size);
    background->CornerRadius = 18.0f;
    auto* button = background->Object()->AddComponent<Button>();
    Label* label = CreateLabel(background->Object(), "Label", text, fontSize);
    // CreateLabel's default of 600 by 80 is wider than a default button of 320 by 90, so the label
    // is stretched to the button instead of keeping that size.
    label->Rect()->Stretch(8.0f);
    return button;
}

Switch* CreateSwitch(GameObject* parent, const std::string& name, bool isOn, Vec2 size) {
    Image* track = CreateImage(parent, name, Colors::White, ImageType::Rounded, size);
    // A radius of half the height makes the ends round: a height of 60 gives 30.
    track->CornerRadius = size.y * 0.5f;
    auto* toggle = track->Object()->AddComponent<Switch>();
    // The inset is taken off twice, above and below the knob. A height of 60 with an inset of 4
    // would give a knob of 52 and a radius of 26.
    const float knobSize = size.y - 2.0f * toggle->KnobInset;
    Image* knob = CreateImage(track->Object(), "Knob", Colors::White, ImageType::Rounded,
                              {knobSize, knobSize});
    knob->CornerRadius = knobSize * 0.5f;
    knob->RaycastTarget = false;  // the track takes the press
    toggle->Track = Ref<Image>(track);
    toggle->Knob = Ref<RectTransform>(knob->Rect());
    // Track and Knob are assigned before the state is set and the first draw is prepared.
    toggle->SetIsOnWithoutNotify(isOn);
    toggle->PrepareDraw();
    return toggle;
}

InputField* CreateInputField(GameObject* parent, const std::string& name,
                             const std::string& placeholder, float fontSize, Vec2 size) {
    Image* box = CreateImage(parent, name, Colors::White, ImageType::Rounded, size);
    box->CornerRadius = 12.0f;
    auto* field = box->Object()->AddComponent<InputField>();
    Label* text = CreateLabel(box->Object(), "Text", "", fontSize);
    text->Rect()->Stretch(16.0f);
    text->Alignment = TextAnchor::MiddleLeft;
    text->Color = Rgb(0x1A1A1A);
    // Rich text is off so that typed characters show as they are and are not read as markup.
    text->RichText = false;
    Label* hint = CreateLabel(box->Object(), "Placeholder", placeholder, fontSize);
    hint->Rect()->Stretch(16.0f);
    hint->Alignment = TextAnchor::MiddleLeft;
    hint->Color = Rgb(0x8C8C8C);
    hint->RichText = false;
    field->TextComponent = Ref<Label>(text);
    field->Placeholder = Ref<Label>(hint);
    return field;
}

}  // namespace engine::ui
