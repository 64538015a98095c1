// Keyboard and gamepad focus: which controls the focus can reach, how the arrows,
// Tab and Submit move and press it, and the frame drawn around it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Input.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Selectable.h"

namespace engine::ui {

std::vector<Selectable*> UiSystem::NavigableControls() const {
    std::vector<Selectable*> out;
    for (const auto& ref : _selectables) {
        Selectable* s = ref.Get();
        if (!s || !s->IsActiveAndEnabled() || !s->Interactable) {
            continue;
        }
        RectTransform* rect = s->Rect();
        if (!rect || !rect->Visible()) {
            continue;
        }
        const Rect2D b = rect->ScreenBounds();
        const Vec2 size = b.Size();
        if (!(size.x > 1.0f && size.y > 1.0f) || !std::isfinite(b.Min.x) ||
            !std::isfinite(b.Max.y)) {
            continue;
        }
        bool blocked = false;
        if (HandlerAt(b.Center(), blocked) != s) {
            continue;  // covered, or off screen
        }
        out.push_back(s);
    }
    // Reading order: rows from the top (centres within a few pixels share a row),
    // then left to right.
    auto centre = [](Selectable* s) { return s->Rect()->ScreenBounds().Center(); };
    std::stable_sort(out.begin(), out.end(), [&](Selectable* a, Selectable* b) {
        const Vec2 ca = centre(a), cb = centre(b);
        if (std::abs(ca.y - cb.y) > 4.0f) {
            return ca.y > cb.y;
        }
        return ca.x < cb.x;
    });
    return out;
}

void UiSystem::SetNavFocus(Selectable* selectable) {
    _navFocus = Ref<Selectable>(selectable);
}

void UiSystem::NavigationInput() {
    const InputState& in = Input::State();
    if (!NavigationEnabled || in.NavDown == 0) {
        if (!NavigationEnabled) {
            _navShown = false;
        }
        return;
    }
    const std::vector<Selectable*> controls = NavigableControls();
    Selectable* current = _navFocus.Get();
    if (current && std::find(controls.begin(), controls.end(), current) == controls.end()) {
        current = nullptr;
    }
    if (controls.empty()) {
        _navFocus.Reset();
        return;
    }
    InputField* typing = _focused.Get();
    // The first key only shows where the focus is (the first control in reading order
    // when there was none), so that nothing is pressed unseen.
    if (!current || !_navShown) {
        _navFocus = Ref<Selectable>(current ? current : controls.front());
        _navShown = true;
        return;
    }
    auto centre = [](Selectable* s) { return s->Rect()->ScreenBounds().Center(); };
    const auto index = static_cast<std::size_t>(
        std::find(controls.begin(), controls.end(), current) - controls.begin());
    Selectable* next = current;
    if (in.NavPressed(NavKey::Next)) {
        next = controls[(index + 1) % controls.size()];
    } else if (in.NavPressed(NavKey::Previous)) {
        next = controls[(index + controls.size() - 1) % controls.size()];
    } else if (!typing) {
        Vec2 dir(0.0f);
        if (in.NavPressed(NavKey::Up)) {
            dir = Vec2(0.0f, 1.0f);
        } else if (in.NavPressed(NavKey::Down)) {
            dir = Vec2(0.0f, -1.0f);
        } else if (in.NavPressed(NavKey::Left)) {
            dir = Vec2(-1.0f, 0.0f);
        } else if (in.NavPressed(NavKey::Right)) {
            dir = Vec2(1.0f, 0.0f);
        }
        if (dir != Vec2(0.0f)) {
            // The nearest control ahead, where sideways distance counts double.
            const Vec2 from = centre(current);
            float best = std::numeric_limits<float>::max();
            for (Selectable* c : controls) {
                const Vec2 d = centre(c) - from;
                const float ahead = d.x * dir.x + d.y * dir.y;
                if (c == current || ahead <= 1.0f) {
                    continue;
                }
                const float side = std::abs(d.x * dir.y - d.y * dir.x);
                const float cost = ahead + 2.0f * side;
                if (cost < best) {
                    best = cost;
                    next = c;
                }
            }
        }
    }
    if (next != current) {
        if (typing && next != typing) {
            SetFocus(nullptr);
        }
        _navFocus = Ref<Selectable>(next);
        return;
    }
    if (in.NavPressed(NavKey::Submit) && !typing) {
        if (auto* field = dynamic_cast<InputField*>(current)) {
            SetFocus(field);
        } else {
            current->Click();
        }
    }
}

void UiSystem::DrawFocus(DrawContext& draw) {
    if (!NavigationEnabled || !_navShown) {
        return;
    }
    Selectable* s = _navFocus.Get();
    if (!s || !s->IsActiveAndEnabled() || !s->Rect() || !s->Rect()->Visible()) {
        return;
    }
    const Rect2D b = s->Rect()->ScreenBounds();
    if (!std::isfinite(b.Min.x) || !std::isfinite(b.Max.x) || !(b.Size().x > 1.0f)) {
        return;
    }
    // A frame just outside the control, a few reference pixels thick.
    const float scale = s->Rect()->CanvasScale();
    const float gap = 5.0f * scale, width = 6.0f * scale;
    const Vec2 lo = b.Min - Vec2(gap), hi = b.Max + Vec2(gap);
    const std::uint32_t rgba = ToRgba8(FocusColor);
    const Affine2D id;
    const Vec2 uv(0.0f);
    draw.AddRect(id, lo - Vec2(width), Vec2(hi.x + width, lo.y), uv, uv, rgba);
    draw.AddRect(id, Vec2(lo.x - width, hi.y), hi + Vec2(width), uv, uv, rgba);
    draw.AddRect(id, Vec2(lo.x - width, lo.y), Vec2(lo.x, hi.y), uv, uv, rgba);
    draw.AddRect(id, Vec2(hi.x, lo.y), Vec2(hi.x + width, hi.y), uv, uv, rgba);
}

}  // namespace engine::ui
