// A battle through the real OpenGL renderer under the offscreen video driver: the
// units the controller shows are drawn where the camera sees them.

#include <gtest/gtest.h>

#include <cmath>

#include "controller/MainGame.h"
#include "engine/backend/sdl_gl/GlRenderer.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/platform/AssetsDir.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "presentation/CameraMover.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"
#include "presentation/VisualTestKit.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "support/GlTestUtil.h"

using namespace engine;
using testutil::Pixels;

namespace {

// Plays a short battle through the OpenGL renderer, then proves in two ways that the shown units
// reach the picture. The instance counts of the last frame must add up to the number of unit
// visuals, and the pixels around each unit's projected position must change once the units are
// hidden. The two grabs are comparable only because the battle is paused, the camera is detached
// and no time passes between them.
constexpr int W = 640;
constexpr int H = 360;

}  // namespace

TEST(BattleOnScreen, TheShownUnitsAreDrawnWhereTheCameraSeesThem) {
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    const auto window = testutil::OpenGlEngine(W, H);
    SdlGlEngine& eng = *window;
    Scene& scene = eng.EnginePtr->GetScene();

    GameObject* sun = scene.CreateObject("Sun");
    sun->AddComponent<Light>();
    sun->GetTransform().SetRotation(LookRotation(Vec3(-0.45f, -1.0f, 0.55f)));

    GameObject* camObj = scene.CreateObject("Camera");
    Camera* cam = camObj->AddComponent<Camera>();
    cam->FieldOfView = 50.0f;
    auto* mover = camObj->AddComponent<CameraMover>();
    mover->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);

    GameObject* terrain = scene.CreateObject("Terrain");
    auto ground = Material::Create("Ground");
    for (int i = 0; i < 9; ++i) {
        GameObject* tile = scene.CreateObject("Tile", terrain);
        tile->AddComponent<MeshRenderer>(nullptr, ground)->CastShadows = false;
        tile->AddComponent<TerrainPart>();
    }
    terrain->AddComponent<TerrainManager>();

    auto data = std::make_shared<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
    const testkit::ModelKit kit = testkit::MakeModelKit();
    auto* game = scene.CreateObject("Game")->AddComponent<MainGame>();
    game->GameData = data;
    for (const sim::UnitPrototype& p : data->Units) {
        game->UnitPrefabs.push_back(testkit::MakeUnitPrefab(kit, p.Name));
    }
    game->GameCamera = mover;
    game->MisslePool = ObjectPool::MakePool(scene, testkit::MakeMisslePrefab(), 0);

    eng.EnginePtr->Frame(1.0f / 60.0f);
    game->StartGame();
    for (int i = 1; i < 150; ++i) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    // Hold the battle still: the world ticks once more, and that tick is shown.
    game->PauseGame();
    eng.EnginePtr->Frame(1.0f / 60.0f);
    eng.EnginePtr->Frame(1.0f / 60.0f);
    ASSERT_GE(game->UnitsVisual().size(), 5u);

    // Every shown unit is drawn: one instanced batch of the unit mesh holds them all.
    const RenderFrame& drawn = eng.Platform->Renderer().LastFrame();
    std::uint32_t unitInstances = 0;
    for (const DrawBatch& b : drawn.Batches) {
        if (b.MeshPtr == kit.Mesh.get()) {
            unitInstances += b.InstanceCount;
        }
    }
    EXPECT_EQ(unitInstances, game->UnitsVisual().size());

    const Pixels with = Pixels::Grab(eng.Platform->Renderer());
    // The same view without the units (the camera held where it is).
    game->GameCamera = nullptr;
    for (const auto& [id, visual] : game->UnitsVisual()) {
        visual->Object()->SetActive(false);
    }
    eng.EnginePtr->Frame(0.0f);
    const Pixels without = Pixels::Grab(eng.Platform->Renderer());
    ASSERT_EQ(with.Width, W);

    int onScreen = 0, seen = 0;
    for (const auto& [id, visual] : game->UnitsVisual()) {
        const Vec3 body = visual->GetTransform().Position() + Vec3(0.0f, 0.9f, 0.0f);
        const Vec3 p = cam->WorldToScreenPoint(body);
        const int x = static_cast<int>(std::lround(p.x));
        const int y = static_cast<int>(std::lround(p.y));
        if (p.z <= 0.0f || x < 2 || y < 2 || x >= W - 2 || y >= H - 2) {
            continue;
        }
        ++onScreen;
        bool differs = false;
        for (int dy = -2; dy <= 2 && !differs; ++dy) {
            for (int dx = -2; dx <= 2 && !differs; ++dx) {
                differs =
                    std::fabs(with.Luma(x + dx, y + dy) - without.Luma(x + dx, y + dy)) > 12.0f;
            }
        }
        seen += differs ? 1 : 0;
    }
    EXPECT_EQ(onScreen, static_cast<int>(game->UnitsVisual().size()));
    EXPECT_GE(seen, onScreen * 9 / 10) << seen << " of " << onScreen;
    SaveData::ResetCache();
}
