// Presentation of simulation frames and terrain recentres.
//
// BM_PresentFrame/512: one presented frame with 512 units in view, as the controller's
//   frame loop runs it: ProcessFrame (bindings, records onto the visuals) and the
//   UnitUpdate of every visual. The units move, fight and take damage; with churn, 16
//   of them leave the view and 16 new ones enter every frame. Counter allocs_per_frame
//   counts heap allocations inside the timed loop, once the pools are warm.
// BM_ArmyHud/512: the battle HUD's army counters for one presented frame with a squad
//   of 512 in view among the computer squads: the count over the world (living units,
//   strength, risen ids) and the badges and edge arrows placed on screen.
// BM_TerrainRecentre_Workers: the nine tile builds of a recentre on the engine's
//   workers, from scheduling to the last one finished (wall time).
// BM_TerrainRecentre_MainThread: the main thread's part of a recentre, the copy of the
//   nine finished builds into the mesh arrays and their application to the meshes.
// BM_TerrainTileBuild: one tile build on one thread, for reference.
// BM_TerrainRecentre_GlFrame: a rendered OpenGL frame (offscreen, 1280x720) in which
//   all nine tiles show freshly built meshes, against BM_TerrainStill_GlFrame without;
//   the difference is the main thread's copy, apply and upload.
// BM_GameFrameGl/300: whole frames of a solo battle with a squad of 300 on the OpenGL
//   backend at 1280x720 (offscreen; the software rasterizer without a GPU), box models.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "content/ArmyHud.h"
#include "content/GameScene.h"
#include "controller/MainGame.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/render/Animation.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/MeshBuilder.h"
#include "engine/render/MeshRenderer.h"
#include "presentation/AnimationProxy.h"
#include "presentation/CameraMover.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"
#include "presentation/UnitVisual.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"
#include "support/CountingAllocator.h"

#if __has_include("engine/backend/sdl_gl/SdlGlPlatform.h")
#include "BenchWindow.h"
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/platform/AssetsDir.h"
#define THRONG_BENCH_GL 1
#endif

// Reaches the controller's frame presentation.
struct MainGameAccess {
    static void ProcessFrame(MainGame& g, const sim::GameFrame& f) { g.ProcessFrame(f); }
    static void UpdateVisuals(MainGame& g, float dt) { g.UpdateVisuals(dt); }
};

// Reaches the army counters' steps.
struct ArmyHudAccess {
    static void CountAndPlace(content::ArmyHud& h, const sim::World& w) {
        h.Count(w);
        h.Place();
    }
};

namespace {

using namespace engine;

// A one-bone box model with the unit controller and the "Unit" shader.
Prefab UnitPrefab(const std::string& name) {
    auto skeleton = std::make_shared<Skeleton>();
    skeleton->AddBone("root", -1, Vec3(0.0f));
    MeshBuilder b;
    b.AddBox(Vec3(0, 0.9f, 0), Vec3(0.8f, 1.8f, 0.6f), Color(0.8f), 0);
    std::shared_ptr<Mesh> mesh = b.Build();
    auto clip = [](const char* n, float len, bool loop) {
        return std::make_shared<AnimationClip>(n, len, loop);
    };
    auto attack = clip("attack", 0.5f, true);
    attack->AddEvent(0.2f, "AttackEvent");
    std::shared_ptr<AnimatorController> controller = AnimatorController::MakeUnitController(
        clip("idle", 1, true), clip("walk", 0.6f, true), attack, clip("death", 0.5f, false));
    std::shared_ptr<Material> material = Material::Create("Unit");
    return Prefab{name, [=](Scene& scene, GameObject* parent) {
                      GameObject* root = scene.CreateObject(name, parent);
                      auto* visual = root->AddComponent<UnitVisual>();
                      GameObject* model = scene.CreateObject("Model", root);
                      model->AddComponent<SkinnedMeshRenderer>(mesh, material, skeleton);
                      model->AddComponent<Animator>(skeleton, controller);
                      model->AddComponent<AnimationProxy>()->UnitVisual = visual;
                      return root;
                  }};
}

struct PresentationRig {
    HeadlessEngine Eng{1.0f / 60.0f};
    std::shared_ptr<sim::GameData> Data;
    MainGame* Game = nullptr;
    sim::GameFrame Frame;
    std::vector<Vec2> Velocity;
    std::uint32_t NextId = 1;

    explicit PresentationRig(int units) {
        Log::SetConsoleEnabled(false);
        Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
        SaveData::ResetCache();
        Data = std::make_shared<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
        Scene& scene = Eng.GetScene();
        GameObject* camObj = scene.CreateObject("Camera");
        camObj->AddComponent<Camera>();
        auto* mover = camObj->AddComponent<CameraMover>();
        mover->CameraOffset = Vec3(0, 1.2f, -1);
        Game = scene.CreateObject("Game")->AddComponent<MainGame>();
        Game->GameData = Data;
        for (const auto& p : Data->Units) {
            Game->UnitPrefabs.push_back(UnitPrefab(p.Name));
        }
        Game->GameCamera = mover;
        Eng.Step(1);
        sim::UnitPosition::WaitReady();
        for (int i = 0; i < units; ++i) {
            Frame.Units.push_back(NewUnit(i));
            Velocity.push_back(Vec2(std::sin(i * 1.3f), std::cos(i * 0.7f)) * 0.03f);
        }
        Frame.PlayerUnits = units / 2;
    }

    sim::UnitData NewUnit(int i) {
        sim::UnitData d;
        d.UnitId = NextId++;
        d.MeshId = Data->Units[static_cast<std::size_t>(i) % Data->Units.size()].MeshId;
        d.PlayerOwned = i % 2 == 0;
        d.Position = Vec2(static_cast<float>(i % 23) * 1.6f, static_cast<float>(i / 23) * 1.6f);
        d.Health = 1.0f;
        return d;
    }

    // The next simulation frame: everybody moves, every third fights its neighbour,
    // some take damage; with churn, the first units leave and new ones enter.
    void Advance(int churn, std::uint64_t frame) {
        auto& units = Frame.Units;
        for (int k = 0; k < churn; ++k) {
            const auto slot = static_cast<std::size_t>((frame * 37 + k * 101) % units.size());
            units[slot] = NewUnit(static_cast<int>(slot));
        }
        for (std::size_t i = 0; i < units.size(); ++i) {
            sim::UnitData& u = units[i];
            u.Position += Velocity[i];
            u.Rotation += 0.01f;
            u.AttackAnimation = (i + frame / 30) % 3 == 0;
            u.TargetId = u.AttackAnimation ? units[(i + 1) % units.size()].UnitId : 0;
            if ((i + frame) % 50 == 0) {
                u.Health = u.Health > 0.2f ? u.Health - 0.1f : 1.0f;
            }
        }
    }

    void PresentOne() {
        MainGameAccess::ProcessFrame(*Game, Frame);
        MainGameAccess::UpdateVisuals(*Game, 1.0f / 60.0f);
    }
};

void BM_PresentFrame(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const int churn = static_cast<int>(state.range(1));
    PresentationRig rig(units);
    std::uint64_t frame = 0;
    // Warm: the pools hold enough copies, the map has its buckets and nodes.
    for (int i = 0; i < 120; ++i) {
        rig.Advance(churn, frame++);
        rig.PresentOne();
    }
    const std::uint64_t before = CountingAllocator::Count();
    for (auto _ : state) {
        rig.Advance(churn, frame++);
        rig.PresentOne();
    }
    const auto allocs = static_cast<double>(CountingAllocator::Count() - before);
    state.counters["allocs_per_frame"] = allocs / static_cast<double>(state.iterations());
    state.counters["visuals"] = static_cast<double>(rig.Game->UnitsVisual().size());
}
BENCHMARK(BM_PresentFrame)
    ->ArgNames({"units", "churn"})
    ->Args({512, 0})
    ->Args({512, 16})
    ->Args({128, 0})
    ->Unit(benchmark::kMicrosecond);

// ---- Terrain ----------------------------------------------------------------------------

struct TerrainRig {
    HeadlessEngine Eng;
    CameraMover* Mover = nullptr;
    std::vector<TerrainPart*> Tiles;
    int Cell = 0;

    TerrainRig() {
        Log::SetConsoleEnabled(false);
        Mover = Eng.GetScene().CreateObject("Camera")->AddComponent<CameraMover>();
        GameObject* root = Eng.GetScene().CreateObject("Terrain");
        auto ground = Material::Create("Ground");
        for (int i = 0; i < 9; ++i) {
            GameObject* tile = Eng.GetScene().CreateObject("Tile", root);
            tile->AddComponent<MeshRenderer>(nullptr, ground);
            Tiles.push_back(tile->AddComponent<TerrainPart>());
        }
        root->AddComponent<TerrainManager>();
        Eng.Step(2);
    }
    // Starts the nine builds of the next block along X.
    void Recentre() {
        ++Cell;
        int i = 0;
        for (int ix = Cell - 1; ix <= Cell + 1; ++ix) {
            for (int iy = -1; iy <= 1; ++iy) {
                Tiles[static_cast<std::size_t>(i++)]->UpdatePart(ix, iy);
            }
        }
    }
    bool AllBuilt() const {
        for (const TerrainPart* t : Tiles) {
            if (!t->BuildDone()) {
                return false;
            }
        }
        return true;
    }
    void WaitBuilt() const {
        while (!AllBuilt()) {
            std::this_thread::yield();
        }
    }
    void ApplyAll() {
        for (TerrainPart* t : Tiles) {
            t->DoneWork();
        }
    }
};

// The game scene on the headless engine with a squad of `units`, a game running and
// warmed up (pools filled, camera settled, computer squads around).
struct HudRig {
    HeadlessEngine Eng{1.0f / 60.0f};
    content::GameScene G;
    explicit HudRig(int units) {
        Log::SetConsoleEnabled(false);
        Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
        SaveData::ResetCache();
        SaveData::SetFirstRun(false);
        content::GameSettings settings;
        settings.AutoPlay = false;
        settings.StartUnitCount = units;
        G = content::BuildGameScene(Eng.GetScene(), settings);
        Eng.Step(1);
        sim::UnitPosition::WaitReady();
        G.Game->StartGame();
        Eng.Step(240);
    }
};

void BM_ArmyHud(benchmark::State& state) {
    HudRig rig(static_cast<int>(state.range(0)));
    const sim::World& world = *rig.G.Game->GameWorld;
    for (auto _ : state) {
        ArmyHudAccess::CountAndPlace(*rig.G.Army, world);
    }
    state.counters["squads"] = static_cast<double>(rig.G.Army->Census().Squads().size());
    state.counters["badges"] = rig.G.Army->ShownBadges();
    state.counters["arrows"] = rig.G.Army->ShownArrows();
}
BENCHMARK(BM_ArmyHud)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_TerrainRecentre_Workers(benchmark::State& state) {
    TerrainRig rig;
    for (auto _ : state) {
        rig.Recentre();
        rig.WaitBuilt();
        state.PauseTiming();
        rig.ApplyAll();
        state.ResumeTiming();
    }
    state.counters["workers"] = JobSystem::Instance().WorkerCount();
}
BENCHMARK(BM_TerrainRecentre_Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainRecentre_MainThread(benchmark::State& state) {
    TerrainRig rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Recentre();
        rig.WaitBuilt();
        state.ResumeTiming();
        rig.ApplyAll();
    }
}
BENCHMARK(BM_TerrainRecentre_MainThread)->Unit(benchmark::kMicrosecond);

void BM_TerrainTileBuild(benchmark::State& state) {
    std::vector<Vec3> verts(49 * 49), normals(49 * 49);
    std::vector<Vec4> colors(49 * 49);
    std::vector<Vec2> uvs(49 * 49);
    std::vector<int> tris(48 * 48 * 6);
    BuildJob job{verts.data(), normals.data(), colors.data(), uvs.data(), tris.data(),
                 Vec2(0.0f),   0.5f,           4.0f,          48};
    for (auto _ : state) {
        job.StartPos.x += 24.0f;
        job.Execute();
        benchmark::DoNotOptimize(verts.data());
    }
}
BENCHMARK(BM_TerrainTileBuild)->Unit(benchmark::kMicrosecond);

#ifdef THRONG_BENCH_GL
// The GL frames: a camera over the terrain; a recentre before every frame or none.
void GlTerrainFrames(benchmark::State& state, bool recentre) {
    Log::SetConsoleEnabled(false);
    SdlGlEngine eng(BenchWindow());
    Scene& scene = eng.EnginePtr->GetScene();
    GameObject* cam = scene.CreateObject("Camera");
    cam->AddComponent<Camera>();
    auto* mover = cam->AddComponent<CameraMover>();
    mover->CameraOffset = Vec3(0, 1.2f, -1);
    scene.CreateObject("Sun")->AddComponent<Light>()->GetTransform().SetRotation(
        LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
    GameObject* root = scene.CreateObject("Terrain");
    auto ground = Material::Create("Ground");
    std::vector<TerrainPart*> tiles;
    for (int i = 0; i < 9; ++i) {
        GameObject* tile = scene.CreateObject("Tile", root);
        tile->AddComponent<MeshRenderer>(nullptr, ground)->CastShadows = false;
        tiles.push_back(tile->AddComponent<TerrainPart>());
    }
    root->AddComponent<TerrainManager>();
    for (int i = 0; i < 3; ++i) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    for (auto _ : state) {
        if (recentre) {
            // The same block again: the frame draws what it drew before, so the
            // difference to the still frame is the copy, the apply and the upload.
            state.PauseTiming();
            int i = 0;
            for (int ix = -1; ix <= 1; ++ix) {
                for (int iy = -1; iy <= 1; ++iy) {
                    tiles[static_cast<std::size_t>(i++)]->UpdatePart(ix, iy);
                }
            }
            for (TerrainPart* t : tiles) {
                while (!t->BuildDone()) {
                    std::this_thread::yield();
                }
            }
            state.ResumeTiming();
        }
        // The tiles' updates copy and apply the builds; the render uploads them.
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
}
void BM_TerrainRecentre_GlFrame(benchmark::State& state) {
    GlTerrainFrames(state, true);
}
void BM_TerrainStill_GlFrame(benchmark::State& state) {
    GlTerrainFrames(state, false);
}
BENCHMARK(BM_TerrainRecentre_GlFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainStill_GlFrame)->Unit(benchmark::kMillisecond);

// Whole game frames (input, world tick, presentation, animation, rendering) of a solo
// battle whose squad starts with state.range(0) units, at 1280x720 on the OpenGL
// backend, with the box models above. Counter fps.
void BM_GameFrameGl(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
    SaveData::ResetCache();
    SdlGlEngine eng(BenchWindow());
    Scene& scene = eng.EnginePtr->GetScene();
    scene.CreateObject("Sun")->AddComponent<Light>()->GetTransform().SetRotation(
        LookRotation(Vec3(-0.4f, -1.0f, 0.5f)));
    GameObject* cam = scene.CreateObject("Camera");
    cam->AddComponent<Camera>()->FieldOfView = 50.0f;
    auto* mover = cam->AddComponent<CameraMover>();
    mover->CameraOffset = Vec3(0, 2.5f, -1);
    GameObject* root = scene.CreateObject("Terrain");
    auto ground = Material::Create("Ground");
    for (int i = 0; i < 9; ++i) {
        GameObject* tile = scene.CreateObject("Tile", root);
        tile->AddComponent<MeshRenderer>(nullptr, ground)->CastShadows = false;
        tile->AddComponent<TerrainPart>();
    }
    root->AddComponent<TerrainManager>();
    auto data = std::make_shared<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
    data->StartUnitCount = static_cast<std::int32_t>(state.range(0));
    auto* game = scene.CreateObject("Game")->AddComponent<MainGame>();
    game->GameData = data;
    for (const auto& p : data->Units) {
        game->UnitPrefabs.push_back(UnitPrefab(p.Name));
    }
    game->GameCamera = mover;
    eng.EnginePtr->Frame(1.0f / 60.0f);
    sim::UnitPosition::WaitReady();
    game->StartGame();
    // Pools warm, the camera zoomed out to the squad.
    for (int i = 0; i < 240; ++i) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    for (auto _ : state) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["visuals"] = static_cast<double>(game->UnitsVisual().size());
    state.counters["squad"] = static_cast<double>(game->GameWorld->RealPlayers()[0]->Units.size());
    state.counters["world_units"] = static_cast<double>(game->GameWorld->Units().size());
    state.counters["view_radius"] = mover->ViewRadius;
}
BENCHMARK(BM_GameFrameGl)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
