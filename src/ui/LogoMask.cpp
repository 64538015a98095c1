#include "ui/LogoMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/Time.h"
#include "engine/ui/Widgets.h"

using namespace engine;

void LogoMask::Start() {
    StartRoutine(Fade());
}

Routine LogoMask::Fade() {
    ui::Image* image = GetComponent<ui::Image>();
    if (!image) {
        co_return;
    }
    const ui::Color start = image->Color;
    const ui::Color end(start.x, start.y, start.z, 0.0f);
    // The graphics drawn on the cover fade by the same fraction.
    std::vector<Ref<ui::Graphic>> drawnOn;
    std::vector<ui::Graphic*> found;
    Object()->GetComponentsInChildren<ui::Graphic>(found, true);
    for (ui::Graphic* g : found) {
        // The cover is left out because its own alpha is already lowered through Color in the loop
        // below.
        if (g != image) {
            drawnOn.emplace_back(g);
        }
    }
    co_await NextFrame{};
    co_await NextFrame{};
    co_await NextFrame{};
    float i = 0.0f;
    // The fraction is used before it advances, so the first pass writes the unchanged starting
    // colour. With steps of 0.25 s the alpha factor goes 1, 0.75, 0.5, 0.25, 0, and the next
    // value, 1.25, ends the loop.
    while (i <= 1.0f) {
        co_await NextFrame{};
        image->Color = start + (end - start) * i;
        for (const auto& g : drawnOn) {
            // Looked up again on each pass, since a graphic can be destroyed while the routine
            // waits for the next frame.
            if (ui::Graphic* graphic = g.Get()) {
                graphic->Tint.w = 1.0f - i;
            }
        }
        i += Time::smoothDeltaTime();
    }
    Destroy(Object());
}

namespace {

// Signed distance helpers for the emblem, in a unit square (0,0 top-left).
float Circle(float x, float y, float cx, float cy, float r) {
    // Negative inside the circle, zero on its edge, positive outside.
    return std::hypot(x - cx, y - cy) - r;
}

// A heater shield: straight top, sides that curve to a point at the bottom.
bool InShield(float x, float y, float inset) {
    // The inset shrinks the shield on all sides, and the lower point moves 1.6 times as far as the
    // top. An inset of 0.045 gives a top of 0.105, a bottom of 0.888 and a half width of 0.395.
    const float top = 0.06f + inset, bottom = 0.96f - inset * 1.6f;
    if (y < top || y > bottom) {
        return false;
    }
    const float t = (y - top) / (bottom - top);  // 0 top .. 1 point
    // Full width down to t = 0.45, then a square root that starts at 1, so the sides join without
    // a step, and reaches 0 at the point. At t = 0.8625 the root is 0.5, which makes the half
    // width 0.22 with no inset.
    const float half = (0.44f - inset) * (t < 0.45f ? 1.0f : std::sqrt(1.0f - (t - 0.45f) / 0.55f));
    return std::abs(x - 0.5f) <= half;
}

// A small fighter: round head, shoulders narrowing to the feet.
bool InFigure(float x, float y, float cx, float base, float size) {
    // Here base is the height of the feet, and the other measures scale with size. For base 0.78
    // and size 0.36 the head ends near 0.546 and the shoulders start at 0.564, leaving a thin gap
    // as the neck.
    if (Circle(x, y, cx, base - size * 0.82f, size * 0.17f) <= 0.0f) {
        return true;
    }
    const float top = base - size * 0.6f;
    if (y < top || y > base) {
        return false;
    }
    const float t = (y - top) / (base - top);
    const float half = size * (0.26f - 0.1f * t);
    return std::abs(x - cx) <= half;
}

std::shared_ptr<ui::Sprite> MakeEmblem() {
    constexpr int size = 256;
    constexpr int samples = 4;
    std::vector<std::uint8_t> rgba(size * size * 4, 0);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples sit at the centres of a 4 by 4 grid inside the pixel: offsets 0.125,
                    // 0.375, 0.625 and 0.875.
                    const float x = (static_cast<float>(px) + (sx + 0.5f) / samples) / size;
                    const float y = (static_cast<float>(py) + (sy + 0.5f) / samples) / size;
                    if (!InShield(x, y, 0.0f)) {
                        continue;
                    }
                    float cr = 0.95f, cg = 0.76f, cb = 0.25f;  // gold rim
                    if (InShield(x, y, 0.045f)) {
                        // Deep blue field, lighter toward the top.
                        cr = 0.10f + 0.10f * (1.0f - y);
                        cg = 0.20f + 0.16f * (1.0f - y);
                        cb = 0.42f + 0.2f * (1.0f - y);
                        const bool front = InFigure(x, y, 0.5f, 0.78f, 0.36f);
                        const bool left = InFigure(x, y, 0.29f, 0.66f, 0.27f);
                        const bool right = InFigure(x, y, 0.71f, 0.66f, 0.27f);
                        if (front) {
                            cr = cg = cb = 0.97f;
                        } else if (left || right) {
                            cr = 0.72f;
                            cg = 0.82f;
                            cb = 0.95f;
                        }
                    }
                    r += cr;
                    g += cg;
                    b += cb;
                    a += 1.0f;
                }
            }
            if (a > 0.0f) {
                std::uint8_t* p = &rgba[static_cast<std::size_t>((py * size + px) * 4)];
                // Colour is averaged over the covered samples only, so edge pixels do not darken;
                // coverage goes into alpha alone. With 8 of 16 samples inside, alpha is 127.5,
                // rounded to 128. Pixels with no covered sample keep their initial zeros.
                p[0] = static_cast<std::uint8_t>(std::lround(r / a * 255.0f));
                p[1] = static_cast<std::uint8_t>(std::lround(g / a * 255.0f));
                p[2] = static_cast<std::uint8_t>(std::lround(b / a * 255.0f));
                p[3] = static_cast<std::uint8_t>(std::lround(a / (samples * samples) * 255.0f));
            }
        }
    }
    return ui::Sprite::Create(size, size, std::move(rgba));
}

}  // namespace

GameObject* BuildLogo(GameObject* canvas) {
    ui::Image* cover = ui::CreateImage(canvas, "Logo", ui::Rgb(0x141B26));
    cover->Rect()->Stretch();
    // The cover takes every tap while it lasts: the menu under it is not there yet for
    // the player, so its buttons must not be pressed through it.
    cover->RaycastTarget = true;
    ui::Image* emblem = ui::CreateImage(cover->Object(), "Emblem", ui::Colors::White,
                                        ui::ImageType::Sprite, Vec2(300.0f));
    emblem->Sprite = MakeEmblem();
    emblem->RaycastTarget = false;
    emblem->Rect()->Place(Vec2(0.5f), Vec2(0.0f, 110.0f), Vec2(300.0f));
    ui::Label* name = ui::CreateLabel(cover->Object(), "Title", "THRONG", 120.0f, Vec2(900, 150));
    name->Color = ui::Rgb(0xF2C240);
    name->Rect()->Place(Vec2(0.5f), Vec2(0.0f, -135.0f), Vec2(900.0f, 150.0f));
    ui::Image* line = ui::CreateImage(cover->Object(), "Line", ui::Rgb(0xF2C240),
                                      ui::ImageType::Solid, Vec2(420.0f, 6.0f));
    line->RaycastTarget = false;
    line->Rect()->Place(Vec2(0.5f), Vec2(0.0f, -215.0f), Vec2(420.0f, 6.0f));
    cover->Object()->AddComponent<LogoMask>();
    return cover->Object();
}
