/*
 * Computes where elements sit on the canvas. Layout takes the parent's transform, rectangle and
 * visibility and stores the same for this element, so parents must be laid out before their
 * children, starting from LayoutAsRoot. ScreenBounds and the layout getters read these stored
 * results, so a change to anchors, size or scale shows there after the next Layout.
 */
#include "engine/ui/RectTransform.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

// The right operand acts first: (a * b).Apply(p) equals a.Apply(b.Apply(p)), up to rounding.
Affine2D Affine2D::operator*(const Affine2D& o) const {
    Affine2D r;
    r.AxisX = AxisX * o.AxisX.x + AxisY * o.AxisX.y;
    r.AxisY = AxisX * o.AxisY.x + AxisY * o.AxisY.y;
    r.Origin = Apply(o.Origin);
    return r;
}

Affine2D Affine2D::Inverse() const {
    const float det = Determinant();
    Affine2D r;
    r.AxisX = Vec2(AxisY.y, -AxisX.y) / det;
    r.AxisY = Vec2(-AxisY.x, AxisX.x) / det;
    // Chosen so that the old Origin maps to zero: scale 2 with Origin (10, 0) inverts to scale 0.5
    // with Origin (-5, 0).
    r.Origin = -(r.AxisX * Origin.x + r.AxisY * Origin.y);
    return r;
}

Affine2D Affine2D::Translation(Vec2 t) {
    Affine2D r;
    r.Origin = t;
    return r;
}

Affine2D Affine2D::RotationScale(float radians, Vec2 scale) {
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    Affine2D r;
    r.AxisX = Vec2(c, s) * scale.x;
    r.AxisY = Vec2(-s, c) * scale.y;
    return r;
}

Affine2D Affine2D::Scale(float s) {
    Affine2D r;
    r.AxisX = {s, 0.0f};
    r.AxisY = {0.0f, s};
    return r;
}

void RectTransform::Place(Vec2 anchor, Vec2 position, Vec2 size) {
    Place(anchor, anchor, position, size);
}

void RectTransform::Place(Vec2 anchor, Vec2 pivot, Vec2 position, Vec2 size) {
    AnchorMin = AnchorMax = anchor;
    Pivot = pivot;
    AnchoredPosition = position;
    SizeDelta = size;
}

void RectTransform::Stretch(float inset) {
    AnchorMin = {0.0f, 0.0f};
    AnchorMax = {1.0f, 1.0f};
    Pivot = {0.5f, 0.5f};
    AnchoredPosition = {0.0f, 0.0f};
    SizeDelta = {-2.0f * inset, -2.0f * inset};
}

// SizeDelta stays as it was, so spreading the anchors of a default element makes it the anchored
// span plus 100.
void RectTransform::SetAnchors(Vec2 min, Vec2 max) {
    AnchorMin = min;
    AnchorMax = max;
}

Vec3 RectTransform::LocalScale() const {
    return GetTransform().LocalScale();
}

void RectTransform::SetLocalScale(Vec3 scale) {
    GetTransform().SetLocalScale(scale);
}

Rect2D RectTransform::ScreenBounds() const {
    const Vec2 corners[4] = {
        _rect.Min, {_rect.Max.x, _rect.Min.y}, _rect.Max, {_rect.Min.x, _rect.Max.y}};
    Rect2D out{Vec2(1e30f), Vec2(-1e30f)};
    for (Vec2 c : corners) {
        const Vec2 p = _toCanvas.Apply(c) * _canvasScale;
        out.Min = glm::min(out.Min, p);
        out.Max = glm::max(out.Max, p);
    }
    return out;
}

void RectTransform::Layout(const Affine2D& parentToCanvas, const Rect2D& parentRect,
                           bool parentVisible, float canvasScale) {
    _canvasScale = canvasScale;
    const Vec2 parentSize = parentRect.Size();
    const Vec2 anchorMin = parentRect.Min + parentSize * AnchorMin;
    const Vec2 anchorMax = parentRect.Min + parentSize * AnchorMax;
    // Across a parent from 0 to 800, anchors 0.25 and 0.75 span 200 to 600; SizeDelta -40 leaves
    // 360, and a pivot of 0.5 lands at 400, so _rect runs from -180 to 180.
    const Vec2 size = (anchorMax - anchorMin) + SizeDelta;
    const Vec2 pivotAt = anchorMin + (anchorMax - anchorMin) * Pivot + AnchoredPosition;
    _rect.Min = -Pivot * size;
    _rect.Max = (Vec2(1.0f) - Pivot) * size;

    const Transform& t = GetTransform();
    const Vec3 scale = t.LocalScale();
    const Vec3 xAxis = t.LocalRotation() * Vec3(1.0f, 0.0f, 0.0f);
    const float angle = std::atan2(xAxis.y, xAxis.x);
    // Read right to left: scale and rotate about the pivot, which is the local origin, move it to
    // its place in the parent, then apply the parent's transform.
    _toCanvas = parentToCanvas * Affine2D::Translation(pivotAt) *
                Affine2D::RotationScale(angle, Vec2(scale.x, scale.y));
    // A mirrored element has a negative determinant and still counts as visible.
    _visible = parentVisible && std::abs(_toCanvas.Determinant()) > 1e-12f;
}

void RectTransform::LayoutAsRoot(const Rect2D& canvasRect, float canvasScale) {
    _canvasScale = canvasScale;
    _rect = canvasRect;
    _toCanvas = Affine2D{};
    _visible = true;
}

RectTransform* EnsureRect(GameObject* object) {
    if (auto* rect = object->GetComponent<RectTransform>()) {
        return rect;
    }
    return object->AddComponent<RectTransform>();
}

}  // namespace engine::ui
