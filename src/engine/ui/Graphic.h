#pragma once

// Something drawn in a user-interface element's rectangle: an image or a text label.

#include <cstdint>

#include "engine/core/Object.h"
#include "engine/core/Overlay.h"
#include "engine/ui/Color.h"
#include "engine/ui/RectTransform.h"

namespace engine::ui {

class UiSystem;

// Collects the triangles of one frame's user interface in screen pixels, merging
// consecutive quads that use the same texture into one draw command.
class DrawContext {
public:
    DrawContext(DrawList2D& list, UiSystem& system) : _list(list), _system(system) {}

    // A quad with corners in screen pixels, counter-clockwise from bottom-left.
    void AddQuad(const Vec2 (&corners)[4], const Vec2 (&uvs)[4], std::uint32_t rgba,
                 std::uint32_t texture = 0, bool alphaTexture = false);
    // An axis-aligned quad in an element's own space, mapped to the screen by `toScreen`.
    void AddRect(const Affine2D& toScreen, Vec2 min, Vec2 max, Vec2 uvMin, Vec2 uvMax,
                 std::uint32_t rgba, std::uint32_t texture = 0, bool alphaTexture = false);

    UiSystem& System() { return _system; }

private:
    DrawList2D& _list;
    UiSystem& _system;
};

class Graphic : public Component {
public:
    ui::Color Color = Colors::White;
    // Whether this graphic catches the pointer (and so blocks what lies under it).
    bool RaycastTarget = true;

    // Multiplied into Color; set by the button, switch or field that drives this
    // graphic to show its state.
    ui::Color Tint = Colors::White;

    void Awake() override;

    RectTransform* Rect() const { return _rect; }
    ui::Color DrawColor() const { return Color * Tint; }

    // Adds this graphic's triangles; `toScreen` maps the element's own space (the
    // rectangle about the pivot) to screen pixels.
    virtual void Populate(DrawContext& draw, const Affine2D& toScreen) = 0;

private:
    RectTransform* _rect = nullptr;
};

}  // namespace engine::ui
