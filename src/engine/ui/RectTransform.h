#pragma once

// The rectangle of a user-interface element, placed inside its parent's rectangle.
//
// Anchors are fractions of the parent's rectangle (0,0 bottom-left, 1,1 top-right).
// With both anchors at one point the element has the size SizeDelta and its pivot sits
// AnchoredPosition away from that point; with anchors apart the element stretches
// with the parent, SizeDelta adding to (or, negative, taking from) the anchored span.
// All lengths are reference pixels of the canvas (the screen height is 1080 of them).
//
// The object's Transform supplies local scale (x, y) and rotation (about z), both
// about the pivot. A scale of 0 hides the element and its children from drawing and
// from the pointer.

#include "engine/core/Object.h"
#include "engine/math/Math.h"

namespace engine::ui {

// p' = Origin + AxisX * p.x + AxisY * p.y
struct Affine2D {
    Vec2 AxisX{1.0f, 0.0f};
    Vec2 AxisY{0.0f, 1.0f};
    Vec2 Origin{0.0f};

    Vec2 Apply(Vec2 p) const { return Origin + AxisX * p.x + AxisY * p.y; }
    float Determinant() const { return AxisX.x * AxisY.y - AxisX.y * AxisY.x; }
    Affine2D operator*(const Affine2D& o) const;
    // Undefined for a determinant of 0.
    Affine2D Inverse() const;

    static Affine2D Translation(Vec2 t);
    static Affine2D RotationScale(float radians, Vec2 scale);
    static Affine2D Scale(float s);
};

struct Rect2D {
    Vec2 Min{0.0f};
    Vec2 Max{0.0f};
    Vec2 Size() const { return Max - Min; }
    Vec2 Center() const { return (Min + Max) * 0.5f; }
    bool Contains(Vec2 p) const {
        return p.x >= Min.x && p.x <= Max.x && p.y >= Min.y && p.y <= Max.y;
    }
};

class RectTransform : public Component {
public:
    Vec2 AnchorMin{0.5f, 0.5f};
    Vec2 AnchorMax{0.5f, 0.5f};
    Vec2 Pivot{0.5f, 0.5f};
    Vec2 AnchoredPosition{0.0f};
    Vec2 SizeDelta{100.0f, 100.0f};

    // Both anchors at `anchor`, the pivot there too, at `position` from it, `size` big.
    void Place(Vec2 anchor, Vec2 position, Vec2 size);
    // Both anchors at `anchor` with a separate pivot.
    void Place(Vec2 anchor, Vec2 pivot, Vec2 position, Vec2 size);
    // Fills the parent, inset by `inset` reference pixels on every side.
    void Stretch(float inset = 0.0f);
    void SetAnchors(Vec2 min, Vec2 max);

    Vec3 LocalScale() const;
    void SetLocalScale(Vec3 scale);

    // Results of the last layout (refreshed every frame while the element is under an
    // active canvas): the rectangle about the pivot in the element's own space, the
    // element-to-canvas transform, and whether it is drawn and touchable at all.
    const Rect2D& LocalRect() const { return _rect; }
    const Affine2D& ToCanvas() const { return _toCanvas; }
    bool Visible() const { return _visible; }
    // The element's corners in screen pixels (bottom-left origin), as laid out last.
    Rect2D ScreenBounds() const;
    // The canvas scale (screen pixels per reference pixel) of the last layout.
    float CanvasScale() const { return _canvasScale; }

    // Computes this element's layout from its parent's (ui internals).
    void Layout(const Affine2D& parentToCanvas, const Rect2D& parentRect, bool parentVisible,
                float canvasScale);
    void LayoutAsRoot(const Rect2D& canvasRect, float canvasScale);

private:
    Rect2D _rect;
    Affine2D _toCanvas;
    bool _visible = false;
    float _canvasScale = 1.0f;
};

// The RectTransform of an object, added if it has none.
RectTransform* EnsureRect(GameObject* object);

}  // namespace engine::ui
