#pragma once

// The army counters of the battle screen:
//   - a badge over the player's squad with its living unit count (and one over the
//     partner's squad in co-op), which pulses when units rise into the squad, while a
//     "+N" floats up from it;
//   - a badge over every computer squad in view with its count, tinted by its strength
//     against the player's squad (weaker, about equal, stronger);
//   - arrows at the screen's edge toward the nearest computer squads out of view, tinted
//     the same way, larger the nearer the squad;
//   - a short defeat moment (a dark red vignette closing in and a jolt of the camera)
//     when the player's squad is wiped out; screens that follow a lost game may wait
//     DefeatSeconds before they ask anything.
// A rise of BigRise units or more jolts the camera too.
//
// The counts are taken from the world whenever the controller has presented a new
// simulation frame; the badges follow the camera every rendered frame. The component
// must update before the HUD canvas draws (its object is made before any canvas), and
// after the controller's frame loop has moved the camera (LateUpdate does both).

#include <array>
#include <cstdint>
#include <memory>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/ui/Color.h"
#include "presentation/ArmyCensus.h"

class MainGame;
struct ArmyHudAccess;  // benchmarks

namespace sim {
class World;
}

namespace engine {
class Camera;
namespace ui {
class Image;
class Label;
class RectTransform;
class Sprite;
}  // namespace ui
}  // namespace engine

namespace content {

// Plate colours: the player's own squad, the co-op partner's, and computer squads by
// strength.
engine::ui::Color BadgeColor(Strength strength);
inline constexpr std::uint32_t PlayerBadgeRgb = 0x2F6BFF;
inline constexpr std::uint32_t PartnerBadgeRgb = 0x37B9E6;

class ArmyHud : public engine::Component {
public:
    static constexpr int MaxBadges = 24;
    static constexpr int MaxArrows = 3;
    static constexpr int MaxRises = 6;
    static constexpr float RiseSeconds = 1.1f;
    static constexpr float PulseSeconds = 0.35f;
    static constexpr float DefeatSeconds = 1.8f;
    static constexpr int BigRise = 10;

    engine::Ref<MainGame> Game;
    engine::Ref<engine::Camera> Camera;

    // Builds the widgets under `canvas` (the HUD), behind everything already on it.
    void Build(engine::GameObject* canvas);

    void LateUpdate() override;

    const ArmyCensus& Census() const { return _census; }
    // The object that holds every badge, arrow and "+N" (under the HUD canvas).
    engine::GameObject* Widgets() const { return _widgets; }

    // What is on screen, for tests: the shown badges' counts and strengths, the "+N"
    // texts in flight, the arrows shown.
    struct BadgeView {
        std::int32_t Count = 0;
        bool Player = false;  // a human squad's badge (own or partner's)
        Strength Tint = Strength::Equal;
        engine::Vec2 Position{0.0f};  // reference pixels from the bottom-left
    };
    int ShownBadges() const { return _shownBadges; }
    BadgeView BadgeAt(int i) const { return _badgeViews[static_cast<std::size_t>(i)]; }
    int ShownArrows() const { return _shownArrows; }
    BadgeView ArrowAt(int i) const { return _arrowViews[static_cast<std::size_t>(i)]; }
    // The "+N" of the last rise shown (0 before any).
    std::int32_t LastRise() const { return _lastRise; }
    // The player's badge scale now (1 at rest).
    float PlayerBadgeScale() const { return _playerScale; }
    // Seconds since the player's squad was wiped out; < 0 while no defeat is shown.
    float DefeatAge() const { return _defeatAge; }
    // The vignette's opacity now (0: not shown).
    float DefeatOpacity() const;

private:
    friend struct ::ArmyHudAccess;

    struct BadgeWidget {
        engine::ui::RectTransform* Root = nullptr;
        engine::ui::Image* Plate = nullptr;
        engine::ui::Label* Text = nullptr;
        std::int32_t Shown = -1;
    };
    struct Rise {
        engine::ui::Label* Text = nullptr;
        float Age = -1.0f;  // seconds since it appeared; < 0: not in use
        engine::Vec2 From{0.0f};
    };
    struct ArrowWidget {
        engine::ui::RectTransform* Root = nullptr;
        engine::ui::Image* Head = nullptr;
        engine::ui::Label* Text = nullptr;
        std::int32_t Shown = -1;
    };

    void HideAll();
    void Count(const sim::World& world);
    void Place();
    void ShowBadge(BadgeWidget& b, const SquadCount& squad, engine::Vec2 at,
                   engine::ui::Color color, float scale);
    void StepRises(float dt);
    void StepDefeat(float dt);

    ArmyCensus _census;
    engine::GameObject* _widgets = nullptr;  // owned by the scene, lives as long as this
    engine::Ref<sim::World> _world;
    std::uint32_t _countedFrame = 0;
    std::array<BadgeWidget, MaxBadges> _badges{};
    std::array<Rise, MaxRises> _rises{};
    std::array<ArrowWidget, MaxArrows> _arrows{};
    std::array<BadgeView, MaxBadges> _badgeViews{};
    std::array<BadgeView, MaxArrows> _arrowViews{};
    int _shownBadges = 0;
    int _shownArrows = 0;
    std::int32_t _lastRise = 0;
    float _pulse = 0.0f;  // seconds since the last rise; large: at rest
    float _playerScale = 1.0f;
    engine::Vec2 _playerBadgeAt{0.0f};
    std::shared_ptr<engine::ui::Sprite> _arrowSprite;
    engine::ui::Image* _vignette = nullptr;
    float _defeatAge = -1.0f;
    bool _hadSquad = false;  // the observed squad had living units at the last count
};

}  // namespace content
