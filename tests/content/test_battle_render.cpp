// The game scene through the real OpenGL renderer under the offscreen video driver:
// a battle in progress shows both sides' units, in their team colours, where the
// camera sees them.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "content/ArmyHud.h"
#include "content/ContentShaders.h"
#include "content/GameScene.h"
#include "controller/MainGame.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/platform/AssetsDir.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"
#include "presentation/CameraMover.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "support/GlTestUtil.h"
#include "ui/TouchInput.h"

using namespace engine;
using testutil::Pixels;

namespace {

// The window: small, as the checks look at colours, not detail.
constexpr int W = 640, H = 360;

struct TeamPixels {
    int Blue = 0;  // the player's side
    int Red = 0;   // the computer's side
};

// Team-coloured pixels in [x0, x1) x [y0, y1), y from the bottom.
TeamPixels Count(const Pixels& shot, int x0, int y0, int x1, int y1) {
    TeamPixels t;
    for (int y = std::max(0, y0); y < std::min(shot.Height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(shot.Width, x1); ++x) {
            const std::uint8_t* c = shot.At(x, y);
            const int r = c[0], g = c[1], b = c[2];
            t.Blue += b > 110 && b > r + 60 && b > g + 25 ? 1 : 0;
            t.Red += r > 110 && r > g + 60 && r > b + 50 ? 1 : 0;
        }
    }
    return t;
}

TEST(BattleRender, BothSidesAreOnScreenInTheirTeamColoursWhereTheCameraSeesThem) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    auto eng = testutil::OpenGlEngine(W, H);
    content::GameSettings settings;
    settings.AutoPilot = true;
    const auto data =
        std::make_shared<const sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
    const content::GameScene g =
        content::BuildGameScene(eng->EnginePtr->GetScene(), data, settings);

    // March until enemies stand in view of the camera (at most two minutes of game).
    auto onScreen = [&](const UnitVisual& v) {
        const Vec3 p = g.Camera->WorldToViewportPoint(v.GetTransform().Position() + Vec3(0, 1, 0));
        return p.z > 0.0f && p.x > 0.05f && p.x < 0.95f && p.y > 0.05f && p.y < 0.95f;
    };
    int enemies = 0, friends = 0;
    for (int frame = 0; frame < 7200 && enemies < 3; ++frame) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
        enemies = friends = 0;
        for (const auto& [id, visual] : g.Game->UnitsVisual()) {
            if (visual && visual->Alive() && onScreen(*visual)) {
                (visual->GetMaterial()->GetFloat("_PlayerOwned") > 0.5f ? friends : enemies) += 1;
            }
        }
    }
    ASSERT_GE(enemies, 3) << "no enemies came into view";
    ASSERT_GE(friends, 1);
    // The units' colours alone: the army badges wear the team colours too.
    ASSERT_NE(g.Army->Widgets(), nullptr);
    g.Army->Widgets()->SetActive(false);

    eng->EnginePtr->Frame(0.0f);  // draw this very moment
    Pixels shot = Pixels::Grab(eng->Platform->Renderer());
    ASSERT_EQ(shot.Width, W);
    ASSERT_EQ(shot.Height, H);
    const TeamPixels all = Count(shot, 0, 0, W, H);
    EXPECT_GT(all.Blue, 150);
    EXPECT_GT(all.Red, 150);

    // Each living unit in view shows its team colour around its projected position.
    int checked = 0, matched = 0;
    for (const auto& [id, visual] : g.Game->UnitsVisual()) {
        if (!visual || !visual->Alive() || !onScreen(*visual)) {
            continue;
        }
        const Vec3 s =
            g.Camera->WorldToScreenPoint(visual->GetTransform().Position() + Vec3(0, 1.1f, 0));
        const int x = static_cast<int>(s.x), y = static_cast<int>(s.y);
        const TeamPixels near = Count(shot, x - 14, y - 14, x + 15, y + 15);
        const bool player = visual->GetMaterial()->GetFloat("_PlayerOwned") > 0.5f;
        ++checked;
        matched += (player ? near.Blue : near.Red) > 3 ? 1 : 0;
    }
    ASSERT_GT(checked, 3);
    // Crowds overlap and flash white when hit; most units must still show.
    EXPECT_GE(matched * 4, checked * 3) << matched << " of " << checked;

    // The team colours on screen are the units': without them, none are left.
    for (const auto& [id, visual] : g.Game->UnitsVisual()) {
        if (visual) {
            visual->Object()->SetActive(false);
        }
    }
    eng->EnginePtr->Frame(0.0f);
    shot = Pixels::Grab(eng->Platform->Renderer());
    const TeamPixels none = Count(shot, 0, 0, W, H);
    EXPECT_LT(none.Blue, all.Blue / 20);
    EXPECT_LT(none.Red, all.Red / 20);
}

void Mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
    }
    SDL_PushEvent(&e);
}

TEST(BattleRender, DraggingTheMouseShowsTheStickAndMarchesTheSquad) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    auto eng = testutil::OpenGlEngine(W, H);
    content::GameSettings settings;
    settings.AutoPlay = true;  // Play pressed at once
    const content::GameScene g = content::BuildGameScene(eng->EnginePtr->GetScene(), settings);
    for (int i = 0; i < 60; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
    }
    const Vec2 before = g.Mover->TargetPostion;
    auto whiteAt = [&](int x, int y) {  // window coordinates, y down
        const Pixels shot = Pixels::Grab(eng->Platform->Renderer());
        const std::uint8_t* c = shot.At(x, shot.Height - 1 - y);
        return c[0] > 190 && c[1] > 190 && c[2] > 190;
    };
    // Press in the lower left of the view and drag a third of the screen's height to
    // the right: past the stick's reach, so the squad marches right at full speed.
    const int x0 = W / 6, y0 = H * 3 / 4, drag = H / 3;
    EXPECT_FALSE(whiteAt(x0 + drag * 175 / 360, y0));
    Mouse(SDL_MOUSEBUTTONDOWN, x0, y0);
    eng->EnginePtr->Frame(1.0f / 60.0f);
    Mouse(SDL_MOUSEMOTION, x0 + drag, y0);
    for (int i = 0; i < 120; ++i) {
        eng->EnginePtr->Frame(1.0f / 60.0f);
    }
    EXPECT_NEAR(TouchInput::MoveInput.x, 1.0f, 1e-4f);
    EXPECT_NEAR(TouchInput::MoveInput.y, 0.0f, 1e-4f);
    // The knob sits at the stick's reach (175 of 1080 reference pixels) right of the
    // press, drawn over the battle.
    EXPECT_TRUE(whiteAt(x0 + drag * 175 / 360, y0));
    const Vec2 after = g.Mover->TargetPostion;
    EXPECT_GT(after.x - before.x, 4.0f);
    EXPECT_LT(std::abs(after.y - before.y), 2.0f);

    Mouse(SDL_MOUSEBUTTONUP, x0 + drag, y0);
    eng->EnginePtr->Frame(1.0f / 60.0f);
    eng->EnginePtr->Frame(1.0f / 60.0f);
    EXPECT_EQ(TouchInput::MoveInput, Vec2(0.0f));
    EXPECT_FALSE(whiteAt(x0 + drag * 175 / 360, y0));  // the stick is gone
}

TEST(BattleRender, TheGameShadersCompileForOpenGlAndOpenGlEs) {
    for (bool es : {false, true}) {
        auto eng = testutil::OpenGlEngine(W, H, es);
        gl::GlRenderer& r = eng->Platform->Renderer();
        EXPECT_EQ(r.Dialect(), es ? gl::GlslDialect::Es300 : gl::GlslDialect::Core330)
            << eng->Platform->Describe();
        for (const auto& shader : {content::UnitShader(), content::GroundShader()}) {
            std::string log;
            EXPECT_TRUE(r.Prepare(*shader, log)) << shader->Name() << " es=" << es << ": " << log;
        }
    }
}

// The first battle frame does not wait for its shaders: the scene build has made them
// (the menu draws only the ground).
TEST(BattleRender, TheSceneBuildMakesTheBattlesShadersBeforeTheFirstFrame) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    auto eng = testutil::OpenGlEngine(W, H);
    const gl::GlRenderer& r = eng->Platform->Renderer();
    ASSERT_FALSE(r.IsPrepared(*content::UnitShader()));
    content::GameSettings settings;
    content::BuildGameScene(eng->EnginePtr->GetScene(), settings);
    for (const auto& shader :
         {content::UnitShader(), content::GroundShader(), Shader::Find("Lit")}) {
        EXPECT_TRUE(r.IsPrepared(*shader)) << shader->Name();
    }
}

}  // namespace
