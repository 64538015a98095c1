#include "content/ArmyHud.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "controller/MainGame.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/render/Camera.h"
#include "engine/ui/Widgets.h"
#include "presentation/CameraMover.h"
#include "presentation/TerrainManager.h"
#include "simulation/World.h"

namespace content {

using namespace engine;

namespace {

// Room kept free at the screen's edges (reference pixels): the sides and bottom, and
// the top where the score stands.
constexpr float kEdge = 16.0f;
constexpr float kTop = 110.0f;
constexpr float kArrowInset = 58.0f;
// How far above the ground a computer squad's badge floats (world units), over the
// squad's far side. Human squads carry theirs under their near side, so that in a
// fight the two never cover each other and nothing hides what comes from ahead.
constexpr float kBadgeLift = 2.6f;

// An arrowhead pointing along +x with a notched back, white with a dark rim, on a
// clear background.
std::shared_ptr<ui::Sprite> MakeEdgeArrowSprite() {
    constexpr int size = 64;
    std::vector<std::uint8_t> rgba(size * size * 4, 0);
    // Distance inside the shape in pixels (negative outside), grown by `grow`.
    auto inside = [](float x, float y, float grow) {
        // u runs 0 to 1 from back to tip and v is the distance from the centre line, so one half
        // describes both. The tip lies at u = 0.94 and the notch starts at u = 0.4 on the centre
        // line. The factors 0.9 and 0.8 turn the two edge formulas into true distances, being
        // about 1 / sqrt(0.5² + 1) and exactly 1 / sqrt(1 + 0.75²).
        const float u = x / size, v = std::abs(y / size - 0.5f);
        const float sides = ((0.94f - u) * 0.5f - v) * 0.9f;  // the two slanted edges
        const float notch = (u - 0.4f + v * 0.75f) * 0.8f;    // the notched back
        // The smaller distance counts, since a point must be inside both edges. A grow of 3.5
        // pushes the outline out by 3.5 pixels.
        return std::min(sides, notch) * size + grow;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
            const float body = inside(fx, fy, 0.0f);
            const float rim = inside(fx, fy, 3.5f);
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
            if (body > 0.0f) {
                // Over the first pixel inside the edge the grey goes from 30 to 255, which blends
                // the white body smoothly into the rim.
                const float a = std::min(1.0f, body);
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(30 + 225 * a);
                p[3] = 255;
            } else if (rim > 0.0f) {
                p[0] = p[1] = p[2] = 30;
                // The rim's outer edge fades over one pixel in the same way, through alpha instead
                // of colour.
                p[3] = static_cast<std::uint8_t>(230 * std::min(1.0f, rim));
            }
        }
    }
    return ui::Sprite::Create(size, size, std::move(rgba));
}

// Clear in the middle, darkening toward the edges and corners.
std::shared_ptr<ui::Sprite> MakeVignetteSprite() {
    constexpr int size = 128;
    std::vector<std::uint8_t> rgba(size * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / size * 2.0f - 1.0f;
            const float v = (static_cast<float>(y) + 0.5f) / size * 2.0f - 1.0f;
            // Dividing by 1.2 makes the middle of an edge come out at about 0.83, while the
            // corners, at about 1.18, are capped at 1.
            const float r = std::min(1.0f, std::sqrt(u * u + v * v) / 1.2f);
            const float t = std::clamp((r - 0.3f) / 0.7f, 0.0f, 1.0f);
            // Alpha stays at 0.18 up to r = 0.3, reaches about 0.8 at the middle of an edge and
            // 0.90 in the corners.
            const float a = 0.18f + 0.72f * t * t * (3.0f - 2.0f * t);
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = 70;
            p[1] = 4;
            p[2] = 8;
            p[3] = static_cast<std::uint8_t>(255.0f * a);
        }
    }
    return ui::Sprite::Create(size, size, std::move(rgba));
}

// Goes from 0 at e0 to 1 at e1 with a gentle start and end, and holds those values outside. The
// two bounds must differ, as their difference is the divisor. SmoothStep(0.6, 2.0, 1.3) is 0.5.
float SmoothStep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace

ui::Color BadgeColor(Strength strength) {
    switch (strength) {
        case Strength::Weaker:
            return ui::Rgb(0x3FB950, 0.92f);
        case Strength::Equal:
            return ui::Rgb(0xE9A23B, 0.92f);
        case Strength::Stronger:
            return ui::Rgb(0xE5483B, 0.92f);
    }
    // Reached only by a value outside the enumeration, which gets the colour of Equal.
    return ui::Rgb(0xE9A23B, 0.92f);
}

// Has to run before LateUpdate can place anything: Place and ShowBadge use the pooled widgets
// without a null test. All widgets start hidden.
void ArmyHud::Build(GameObject* canvas) {
    ui::RectTransform* army = ui::CreateRect(canvas, "Army");
    army->Stretch();
    _widgets = army->Object();
    _vignette =
        ui::CreateImage(army->Object(), "DefeatVignette", ui::Colors::White, ui::ImageType::Sprite);
    _vignette->Sprite = MakeVignetteSprite();
    _vignette->RaycastTarget = false;
    _vignette->Rect()->Stretch();
    _vignette->Object()->SetActive(false);
    _arrowSprite = MakeEdgeArrowSprite();
    for (int i = 0; i < MaxArrows; ++i) {
        ArrowWidget& a = _arrows[static_cast<std::size_t>(i)];
        a.Root = ui::CreateRect(army->Object(), "EdgeArrow" + std::to_string(i), Vec2(90.0f));
        // Anchored at the canvas's lower left corner, so the positions worked out in Place,
        // counted from that corner, can be assigned directly. Badges and rising numbers are
        // anchored the same way.
        a.Root->Place(Vec2(0.0f), Vec2(0.5f), Vec2(0.0f), Vec2(90.0f));
        a.Head = ui::CreateImage(a.Root->Object(), "Head", ui::Colors::White, ui::ImageType::Sprite,
                                 Vec2(72.0f));
        a.Head->Sprite = _arrowSprite;
        a.Head->RaycastTarget = false;
        a.Text = ui::CreateLabel(a.Root->Object(), "Count", "", 30.0f, Vec2(120.0f, 44.0f));
        a.Text->OutlineWidth = 2.5f;
        a.Root->Object()->SetActive(false);
    }
    for (int i = 0; i < MaxBadges; ++i) {
        BadgeWidget& b = _badges[static_cast<std::size_t>(i)];
        b.Plate = ui::CreateImage(army->Object(), "Badge" + std::to_string(i), ui::Colors::White,
                                  ui::ImageType::Rounded, Vec2(80.0f, 48.0f));
        b.Plate->RaycastTarget = false;
        b.Root = b.Plate->Rect();
        b.Root->Place(Vec2(0.0f), Vec2(0.5f, 0.0f), Vec2(0.0f), Vec2(80.0f, 48.0f));
        b.Text = ui::CreateLabel(b.Plate->Object(), "Count", "", 36.0f, Vec2(80.0f, 48.0f));
        b.Text->Rect()->Stretch();
        b.Text->OutlineWidth = 2.0f;
        b.Root->Object()->SetActive(false);
    }
    for (int i = 0; i < MaxRises; ++i) {
        Rise& r = _rises[static_cast<std::size_t>(i)];
        r.Text = ui::CreateLabel(army->Object(), "Rise" + std::to_string(i), "", 50.0f,
                                 Vec2(240.0f, 70.0f));
        r.Text->Color = ui::Rgb(0xFFE066);
        r.Text->OutlineWidth = 3.0f;
        r.Text->Rect()->Place(Vec2(0.0f), Vec2(0.5f, 0.0f), Vec2(0.0f), Vec2(240.0f, 70.0f));
        r.Text->Object()->SetActive(false);
    }
}

// The null tests let this run before Build. The vignette is left alone, so a defeat fade carries
// on while the other marks vanish.
void ArmyHud::HideAll() {
    for (BadgeWidget& b : _badges) {
        if (b.Root != nullptr) {
            b.Root->Object()->SetActive(false);
        }
    }
    for (ArrowWidget& a : _arrows) {
        if (a.Root != nullptr) {
            a.Root->Object()->SetActive(false);
        }
    }
    for (Rise& r : _rises) {
        // A negative age marks a free slot.
        r.Age = -1.0f;
        if (r.Text != nullptr) {
            r.Text->Object()->SetActive(false);
        }
    }
    _shownBadges = 0;
    _shownArrows = 0;
}

void ArmyHud::LateUpdate() {
    MainGame* game = Game.Get();
    sim::World* world = game != nullptr && game->GameStarted() ? game->GameWorld.Get() : nullptr;
    const float dt = Time::deltaTime();
    // Runs before the test for a world, so that a fade already begun still finishes after the game
    // has gone.
    StepDefeat(dt);
    if (world == nullptr) {
        // Hides the widgets once when the game ends, not again on every idle frame.
        if (_world || _shownBadges > 0 || _shownArrows > 0) {
            HideAll();
        }
        _world.Reset();
        _census.Clear();
        _hadSquad = false;
        return;
    }
    if (_world.Get() != world) {
        // A new game: nobody has risen into a squad that was just made.
        _census.Clear();
        _world = world;
        // Any number other than the current one would do: it makes the test below count the new
        // world at once.
        _countedFrame = game->CurrentFrame - 1u;
        // A pulse at its full length is a finished one, so the new player's badge starts at its
        // normal size.
        _pulse = PulseSeconds;
        _hadSquad = false;
    }
    // Several drawn frames may fall on one simulation frame; they reuse the last count.
    if (game->CurrentFrame != _countedFrame) {
        _countedFrame = game->CurrentFrame;
        Count(*world);
    }
    _pulse += dt;
    // Runs after Count, so a new number starts from the badge position of the previous drawn
    // frame. StepRises comes next and positions that number before this update ends.
    Place();
    StepRises(dt);
}

void ArmyHud::Count(const sim::World& world) {
    _census.Take(world);
    const bool hasSquad = _census.Observed() != nullptr;
    CameraMover* camera = Game ? Game->GameCamera.Get() : nullptr;
    // True only on the count where the observed squad disappears, so the fade and the shake start
    // once per defeat.
    if (_hadSquad && !hasSquad) {
        _defeatAge = 0.0f;
        if (camera != nullptr) {
            camera->Shake(0.6f);
        }
    }
    // Updated before the early return below, or the next count would compare with an outdated
    // value.
    _hadSquad = hasSquad;
    const std::int32_t risen = _census.Risen();
    if (risen <= 0 || !hasSquad) {
        return;
    }
    if (risen >= BigRise && camera != nullptr) {
        camera->Shake(0.45f);
    }
    _lastRise = risen;
    _pulse = 0.0f;
    // Those in flight move up out of the new one's way; the oldest makes room for it.
    for (Rise& r : _rises) {
        if (r.Age >= 0.0f) {
            // Moving the starting point shifts the whole path, and the number's own climb
            // continues on top of it. A number that has seen two newer ones sits 124 units higher.
            r.From.y += 62.0f;
        }
    }
    // Takes the first free slot, or the oldest number if none is free. Ages 0.2, 0.5, -1 give the
    // third slot; 0.2, 0.5, 0.3 give the second.
    Rise* slot = &_rises[0];
    for (Rise& r : _rises) {
        if (r.Age < 0.0f) {
            slot = &r;
            break;
        }
        if (r.Age > slot->Age) {
            slot = &r;
        }
    }
    slot->Age = 0.0f;
    slot->From = _playerBadgeAt;
    slot->Text->SetText(fmt::format("+{}", risen));
    slot->Text->Object()->SetActive(true);
}

void ArmyHud::ShowBadge(BadgeWidget& b, const SquadCount& squad, Vec2 at, ui::Color color,
                        float scale) {
    // The text is rebuilt only when the number differs. Widgets are handed out by drawing order,
    // so the same widget may show another squad from one frame to the next.
    if (b.Shown != squad.Living) {
        b.Shown = squad.Living;
        b.Text->SetText(fmt::format("{}", squad.Living));
    }
    // The width is estimated from the digit count, with everything from 1000 up treated as four
    // digits. A human squad of 250 gets a plate 34 + 26 * 3 = 112 wide, a computer squad 28 + 21 *
    // 3 = 91.
    const float digits = squad.Living >= 1000  ? 4.0f
                         : squad.Living >= 100 ? 3.0f
                         : squad.Living >= 10  ? 2.0f
                                               : 1.0f;
    const bool player = squad.Human;
    b.Text->FontSize = player ? 42.0f : 34.0f;
    const Vec2 size =
        player ? Vec2(34.0f + 26.0f * digits, 58.0f) : Vec2(28.0f + 21.0f * digits, 46.0f);
    // Half the height as the radius gives the plate fully round ends.
    b.Plate->CornerRadius = size.y * 0.5f;
    b.Plate->Color = color;
    // A human badge hangs down from its point and a computer badge stands up from it, which keeps
    // both clear of the squad.
    b.Root->Pivot = player ? Vec2(0.5f, 1.0f) : Vec2(0.5f, 0.0f);
    b.Root->AnchoredPosition = at;
    b.Root->SizeDelta = size;
    b.Root->SetLocalScale(Vec3(scale, scale, 1.0f));
    b.Root->Object()->SetActive(true);
}

void ArmyHud::Place() {
    const engine::Camera* camera = Camera.Get();
    MainGame* game = Game.Get();
    const int screenW = Screen::Width(), screenH = Screen::Height();
    if (camera == nullptr || game == nullptr || screenW <= 0 || screenH <= 0) {
        HideAll();
        return;
    }
    const float referenceHeight = ui::CanvasReferenceHeight(_widgets);
    const float scale = static_cast<float>(screenH) / referenceHeight;
    const Vec2 canvas(static_cast<float>(screenW) / scale, referenceHeight);
    const SquadCount* observed = _census.Observed();
    const float reference = observed != nullptr ? observed->Power : 0.0f;
    const Vec2 centre = observed != nullptr ? observed->Position : Vec2(0.0f);
    const float viewRadius =
        game->GameCamera ? std::max(game->GameCamera->ViewRadius, 1.0f) : 30.0f;

    // The nearest computer squads out of view, nearest first.
    struct Away {
        const SquadCount* Squad = nullptr;
        float Distance = 0.0f;
        Vec2 Direction{0.0f};  // on screen
    };
    // More candidates than arrows: one that would sit on top of a nearer one's arrow
    // gives way to the next.
    constexpr int candidates = 8;
    std::array<Away, candidates> away{};
    int awayCount = 0;

    _playerScale = 1.0f;
    int shown = 0;
    for (const SquadCount& squad : _census.Squads()) {
        const Vec2 top = squad.Human ? squad.Position - Vec2(0.0f, squad.Spread * 0.5f + 0.8f)
                                     : squad.Position + Vec2(0.0f, squad.Spread * 0.5f);
        const Vec3 point(top.x, TerrainManager::GetHeight(top) + (squad.Human ? 0.0f : kBadgeLift),
                         top.y);
        const Vec3 v = camera->WorldToViewportPoint(point);
        const bool inView = v.z > 0.0f && v.x >= 0.0f && v.x <= 1.0f && v.y >= 0.0f && v.y <= 1.0f;
        if (inView && shown < MaxBadges) {
            Vec2 at(v.x * canvas.x, v.y * canvas.y);
            at.x = std::clamp(at.x, kEdge + 40.0f, canvas.x - kEdge - 40.0f);
            at.y = squad.Human ? std::clamp(at.y, kEdge + 60.0f, canvas.y - kTop)
                               : std::clamp(at.y, kEdge, canvas.y - kTop - 60.0f);
            float s = 1.0f;
            ui::Color color;
            Strength tint = Strength::Equal;
            if (squad.Human) {
                color = squad.Observed ? ui::Rgb(PlayerBadgeRgb, 0.95f)
                                       : ui::Rgb(PartnerBadgeRgb, 0.95f);
                if (squad.Observed) {
                    const float t = std::min(1.0f, _pulse / PulseSeconds);
                    s = 1.0f + 0.45f * std::sin(3.14159265f * t);
                    _playerScale = s;
                    _playerBadgeAt = at;
                }
            } else {
                tint = CompareStrength(squad.Power, reference);
                color = BadgeColor(tint);
            }
            ShowBadge(_badges[static_cast<std::size_t>(shown)], squad, at, color, s);
            _badgeViews[static_cast<std::size_t>(shown)] = {squad.Living, squad.Human, tint, at};
            ++shown;
            continue;
        }
        if (inView || squad.Human) {
            continue;
        }
        const float distance = engine::Magnitude(squad.Position - centre);
        int at = awayCount;
        while (at > 0 && away[static_cast<std::size_t>(at - 1)].Distance > distance) {
            --at;
        }
        if (at >= candidates) {
            continue;
        }
        for (int k = std::min(awayCount, candidates - 1); k > at; --k) {
            away[static_cast<std::size_t>(k)] = away[static_cast<std::size_t>(k - 1)];
        }
        Away& a = away[static_cast<std::size_t>(at)];
        a.Squad = &squad;
        a.Distance = distance;
        // The way to the squad on screen: through the projection while it lies in front
        // of the camera, else along the camera's axes over the ground.
        if (v.z > 0.0f) {
            a.Direction = Vec2((v.x - 0.5f) * canvas.x, (v.y - 0.5f) * canvas.y);
        } else {
            const Transform& t = camera->GetTransform();
            const Vec2 d = squad.Position - centre;
            const Vec3 r = t.Right(), f = t.Forward();
            a.Direction = Vec2(d.x * r.x + d.y * r.z, d.x * f.x + d.y * f.z);
        }
        awayCount = std::min(awayCount + 1, candidates);
    }
    for (int i = shown; i < _shownBadges; ++i) {
        _badges[static_cast<std::size_t>(i)].Root->Object()->SetActive(false);
    }
    _shownBadges = shown;

    // Arrows on a rectangle inset from the screen's edges, on the line from the
    // screen's middle toward the squad.
    const Vec2 mid = canvas * 0.5f;
    const Vec2 lo(kArrowInset, kArrowInset);
    const Vec2 hi(canvas.x - kArrowInset, canvas.y - kTop - kArrowInset);
    int placed = 0;
    for (int c = 0; c < awayCount && placed < MaxArrows; ++c) {
        const Away& a = away[static_cast<std::size_t>(c)];
        if (engine::SqrMagnitude(a.Direction) < 1e-8f) {
            continue;
        }
        const Vec2 dir = engine::Normalized(a.Direction);
        float reach = 1e9f;
        if (dir.x > 1e-6f) {
            reach = std::min(reach, (hi.x - mid.x) / dir.x);
        }
        if (dir.x < -1e-6f) {
            reach = std::min(reach, (lo.x - mid.x) / dir.x);
        }
        if (dir.y > 1e-6f) {
            reach = std::min(reach, (hi.y - mid.y) / dir.y);
        }
        if (dir.y < -1e-6f) {
            reach = std::min(reach, (lo.y - mid.y) / dir.y);
        }
        const Vec2 at = mid + dir * std::max(reach, 0.0f);
        bool crowded = false;
        for (int k = 0; k < placed; ++k) {
            crowded = crowded ||
                      engine::SqrMagnitude(_arrowViews[static_cast<std::size_t>(k)].Position - at) <
                          110.0f * 110.0f;
        }
        if (crowded) {
            continue;
        }
        ArrowWidget& arrow = _arrows[static_cast<std::size_t>(placed)];
        // Large when the squad is about to come into view, small when it is far.
        const float nearness = 1.0f - SmoothStep(0.6f, 2.0f, a.Distance / viewRadius);
        const float size = 46.0f + 46.0f * nearness;
        const Strength tint = CompareStrength(a.Squad->Power, reference);
        arrow.Root->AnchoredPosition = at;
        arrow.Head->Rect()->SizeDelta = Vec2(size);
        arrow.Head->Color = BadgeColor(tint);
        arrow.Head->GetTransform().SetLocalRotation(
            RotationZ(std::atan2(dir.y, dir.x) * engine::Rad2Deg));
        if (arrow.Shown != a.Squad->Living) {
            arrow.Shown = a.Squad->Living;
            arrow.Text->SetText(fmt::format("{}", a.Squad->Living));
        }
        // The count sits inside the arrow's tail, toward the middle of the screen.
        arrow.Text->Rect()->AnchoredPosition = -dir * (size * 0.5f + 26.0f);
        arrow.Text->Color = ui::LerpColor(BadgeColor(tint), ui::Colors::White, 0.55f);
        arrow.Root->Object()->SetActive(true);
        _arrowViews[static_cast<std::size_t>(placed)] = {a.Squad->Living, false, tint, at};
        ++placed;
    }
    for (int i = placed; i < MaxArrows; ++i) {
        _arrows[static_cast<std::size_t>(i)].Root->Object()->SetActive(false);
    }
    _shownArrows = placed;
}

// Rises over 0.3 s, holds until 1.1 s and falls to 0 at DefeatSeconds, which therefore has to be
// above 1.1. At 0.15 s the result is 0.5.
float ArmyHud::DefeatOpacity() const {
    if (_defeatAge < 0.0f) {
        return 0.0f;
    }
    return SmoothStep(0.0f, 0.3f, _defeatAge) *
           (1.0f - SmoothStep(1.1f, DefeatSeconds, _defeatAge));
}

void ArmyHud::StepDefeat(float dt) {
    if (_defeatAge < 0.0f || _vignette == nullptr) {
        return;
    }
    _defeatAge += dt;
    // The negative age set here ends the fade, and the calls that follow return at once.
    if (_defeatAge > DefeatSeconds) {
        _defeatAge = -1.0f;
        _vignette->Object()->SetActive(false);
        return;
    }
    _vignette->Color = ui::Color(1.0f, 1.0f, 1.0f, DefeatOpacity());
    _vignette->Object()->SetActive(true);
}

void ArmyHud::StepRises(float dt) {
    for (Rise& r : _rises) {
        if (r.Age < 0.0f) {
            continue;
        }
        r.Age += dt;
        // Returns the slot to the pool, where Count can take it for a later number.
        if (r.Age > RiseSeconds) {
            r.Age = -1.0f;
            r.Text->Object()->SetActive(false);
            continue;
        }
        const float t = r.Age / RiseSeconds;
        // Halfway through its life the number has covered 0.75 of the way, 90 of the 120 units.
        const float rise = 1.0f - (1.0f - t) * (1.0f - t);  // fast, then slowing
        // Fades in over 0.12 s and out over the last 45% of its life.
        const float alpha = std::min(1.0f, r.Age / 0.12f) * (1.0f - SmoothStep(0.55f, 1.0f, t));
        // Starts at 1.6 times its size and settles to 1 within 0.18 s.
        const float pop = 1.0f + 0.6f * (1.0f - SmoothStep(0.0f, 0.18f, r.Age));
        r.Text->Rect()->AnchoredPosition = r.From + Vec2(0.0f, 120.0f * rise);
        // Only the alpha changes; the yellow set in Build stays.
        r.Text->Color.w = alpha;
        r.Text->Rect()->SetLocalScale(Vec3(pop, pop, 1.0f));
    }
}

}  // namespace content
