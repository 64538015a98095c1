// The terrain component: nine tiles around the camera target's cell, built on the
// workers and shown on the next frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Jobs.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"
#include "presentation/CameraMover.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"

using namespace engine;

namespace {

struct TerrainRig {
    HeadlessEngine eng;
    CameraMover* Mover = nullptr;
    TerrainManager* Terrain = nullptr;

    explicit TerrainRig(Vec2 target, int tiles = 9) {
        Mover = eng.GetScene().CreateObject("Camera")->AddComponent<CameraMover>();
        Mover->TargetPostion = target;
        GameObject* root = eng.GetScene().CreateObject("Terrain");
        auto ground = Material::Create("Ground");
        for (int i = 0; i < tiles; ++i) {
            GameObject* tile = eng.GetScene().CreateObject("Tile" + std::to_string(i), root);
            tile->AddComponent<MeshRenderer>(nullptr, ground);
            tile->AddComponent<TerrainPart>();
        }
        Terrain = root->AddComponent<TerrainManager>();
    }
    TerrainPart* Tile(int i) const { return Terrain->Tiles()[static_cast<std::size_t>(i)].Get(); }
};

}  // namespace

TEST(TerrainTiles, CellsAreFloorNotTruncation) {
    EXPECT_EQ(TerrainManager::CellOf(Vec2(-0.1f, 30.0f), 24.0f), Vec2(-1, 1));
    EXPECT_EQ(TerrainManager::CellOf(Vec2(0.0f, 23.99f), 24.0f), Vec2(0, 0));
    EXPECT_EQ(TerrainManager::CellOf(Vec2(-24.0f, -24.01f), 24.0f), Vec2(-1, -2));
}

TEST(TerrainTiles, FirstFrameBuildsTheBlockAroundTheTargetsCell) {
    TerrainRig rig(Vec2(-0.1f, 30.0f));
    EXPECT_EQ(rig.Terrain->OldX(), -100);
    rig.eng.Step(1);  // start, then the rebuild after the frame's updates
    ASSERT_EQ(rig.Terrain->Tiles().size(), 9u);
    EXPECT_EQ(rig.Terrain->OldX(), -1);
    EXPECT_EQ(rig.Terrain->OldY(), 1);
    // Tile 0 (-2, 0), tile 1 (-2, 1), tile 2 (-2, 2), tile 3 (-1, 0), ... tile 8 (0, 2).
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(rig.Tile(i)->BuildPending());
        EXPECT_EQ(rig.Tile(i)->CellX(), -2 + i / 3) << i;
        EXPECT_EQ(rig.Tile(i)->CellY(), i % 3) << i;
    }
    rig.eng.Step(1);  // each tile shows its build
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(rig.Tile(i)->BuildPending());
        EXPECT_EQ(rig.Tile(i)->BuildCount(), 1u);
        const Mesh& mesh = *rig.Tile(i)->GetMesh();
        EXPECT_EQ(mesh.VertexCount(), 49u * 49u);
        EXPECT_EQ(mesh.IndexCount(), 48u * 48u * 6u);
        EXPECT_TRUE(mesh.IsValid());
    }
    // Tile 6 is cell (0, 0): its first vertex is world (0, 0), height 2.0, red 0.5.
    const Mesh& origin = *rig.Tile(6)->GetMesh();
    EXPECT_EQ(origin.Vertices()[0], Vec3(0.0f, 2.0f, 0.0f));
    EXPECT_FLOAT_EQ(origin.Colors()[0].x, 0.5f);
    EXPECT_EQ(origin.Uvs()[0], Vec2(0.0f, 0.0f));
    // Heights of the mesh are those of the ground function.
    const Vec3 v = origin.Vertices()[17 + 30 * 49];
    EXPECT_NEAR(v.y, TerrainManager::GetHeight(Vec2(v.x, v.z)), 1e-5f);
    // Neighbours share their edges: tile 6 (0, 0) and tile 7 (0, 1) along Z, tile 3
    // (-1, 0) and tile 6 along X.
    const Mesh& above = *rig.Tile(7)->GetMesh();
    const Mesh& left = *rig.Tile(3)->GetMesh();
    for (int i = 0; i <= 48; ++i) {
        EXPECT_EQ(origin.Vertices()[i + 48 * 49], above.Vertices()[i]);
        EXPECT_EQ(left.Vertices()[48 + i * 49], origin.Vertices()[i * 49]);
    }
    // Every tile object stays at the origin: the mesh is in world coordinates.
    EXPECT_EQ(rig.Tile(6)->GetTransform().Position(), Vec3(0.0f));
}

TEST(TerrainTiles, OnlyCrossingACellEdgeRebuildsAllNineOnce) {
    TerrainRig rig(Vec2(1.0f, 1.0f));
    rig.eng.Step(2);
    rig.Mover->TargetPostion = Vec2(23.5f, 0.2f);  // same cell
    rig.eng.Step(3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rig.Tile(i)->BuildCount(), 1u);
    }
    rig.Mover->TargetPostion = Vec2(24.5f, 0.2f);  // next cell along X
    rig.eng.Step(3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rig.Tile(i)->BuildCount(), 2u);  // also the six that stay in the block
    }
    EXPECT_EQ(rig.Tile(0)->CellX(), 0);
    EXPECT_EQ(rig.Tile(0)->CellY(), -1);
}

TEST(TerrainTiles, AnotherNumberOfChildrenLogsAndBuildsNothing) {
    LogCapture log;
    TerrainRig rig(Vec2(0.0f), 8);
    rig.eng.Step(3);
    EXPECT_TRUE(log.Contains("childCount must be 9"));
    EXPECT_FALSE(rig.Terrain->Enabled());
    ASSERT_EQ(rig.Terrain->Tiles().size(), 8u);  // sized anyway
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rig.Tile(i)->BuildCount(), 0u);
        EXPECT_EQ(rig.Tile(i)->GetMesh()->VertexCount(), 49u * 49u);  // zero-filled: no ground
        EXPECT_EQ(rig.Tile(i)->GetMesh()->GetBounds().Extents, Vec3(0.0f));
    }
}

TEST(TerrainTiles, QuitWithABuildInFlightWaitsForIt) {
    TerrainRig rig(Vec2(5.0f, 5.0f));
    rig.eng.Step(1);
    ASSERT_TRUE(rig.Tile(0)->BuildPending());
    rig.eng.Platform().SendQuit();
    rig.eng.Step(1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(rig.Tile(i)->BuildPending());
    }
    // Released buffers: later rebuild requests do nothing.
    rig.Tile(0)->UpdatePart(3, 3);
    EXPECT_FALSE(rig.Tile(0)->BuildPending());
}

namespace {

// The game's camera: a mover with an engine camera on its object, so that the terrain
// follows what it sees. With `inlinePool` the tiles build on a pool without workers,
// one build at the end of each frame (as the engine runs a frame's budget of such a
// pool's work), as in the browser build.
struct ViewRig {
    HeadlessEngine eng;
    engine::Camera* Lens = nullptr;
    CameraMover* Mover = nullptr;
    TerrainManager* Terrain = nullptr;
    std::unique_ptr<JobSystem> Pool;
    int InlineRuns = 0;  // builds the last frame ran from the pool's queue

    ViewRig(float aspect, float fieldOfView, float zoneSize, float resolution,
            bool inlinePool = false) {
        if (inlinePool) {
            Pool = std::make_unique<JobSystem>(0, true);
        }
        GameObject* camera = eng.GetScene().CreateObject("Camera");
        Lens = camera->AddComponent<engine::Camera>();
        Lens->SetAspect(aspect);
        Lens->FieldOfView = fieldOfView;
        Lens->FarClip = 400.0f;
        Mover = camera->AddComponent<CameraMover>();
        Mover->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);
        Mover->FitAspect = true;
        GameObject* root = eng.GetScene().CreateObject("Terrain");
        auto ground = Material::Create("Ground");
        for (int i = 0; i < 9; ++i) {
            GameObject* tile = eng.GetScene().CreateObject("Tile" + std::to_string(i), root);
            tile->AddComponent<MeshRenderer>(nullptr, ground);
            TerrainPart* part = tile->AddComponent<TerrainPart>();
            if (Pool) {
                part->SetPool(*Pool);
            }
        }
        Terrain = root->AddComponent<TerrainManager>();
        Terrain->ZoneSize = zoneSize;
        Terrain->Resolution = resolution;
    }
    ~ViewRig() {
        // The tiles go before the pool their builds point into.
        for (const auto& ref : Terrain->Tiles()) {
            if (TerrainPart* t = ref.Get()) {
                t->DoneWork();
            }
        }
    }

    // One rendered frame as the game runs it: the controller moves the camera, then the
    // frame's late updates run (the terrain's among them). Returns the ground the tiles'
    // meshes show in that frame.
    TerrainManager::GroundBox Frame() {
        Mover->UpdateCamera(1.0f / 60.0f);
        eng.Step(1);
        if (Pool) {
            InlineRuns = Pool->RunQueued(0.0);  // at least one, so one
        }
        return Shown();
    }

    TerrainManager::GroundBox Shown() const {
        TerrainManager::GroundBox box{Vec2(1e30f), Vec2(-1e30f)};
        for (const auto& ref : Terrain->Tiles()) {
            const TerrainPart* t = ref.Get();
            if (t->BuildCount() > 0) {
                const Bounds& b = t->GetMesh()->GetBounds();
                box.Min = glm::min(box.Min, Vec2(b.Min().x, b.Min().z));
                box.Max = glm::max(box.Max, Vec2(b.Max().x, b.Max().z));
            }
        }
        return box;
    }
};

bool Holds(const TerrainManager::GroundBox& outer, const TerrainManager::GroundBox& inner) {
    return inner.Min.x >= outer.Min.x && inner.Min.y >= outer.Min.y && inner.Max.x <= outer.Max.x &&
           inner.Max.y <= outer.Max.y;
}

}  // namespace

// The block holds the camera's whole view on every frame, from the first one on: while
// the view widens to the farthest zoom, across a jump of the target (the view glides
// after it) and a snap, at every screen shape. The tiles grow only when the view needs
// it, and stay a multiple of an eighth of their step count, so neighbours meet exactly.
// Without workers (the browser build) the same holds, with the tiles built one a frame.
TEST(TerrainTiles, TheBlockHoldsTheCamerasViewOnEveryFrame) {
    // The game's lens (36 degrees, tiles of 48 units and 64 steps) on three screen
    // shapes, and a wider lens whose view outgrows smaller tiles; each with the pool's
    // workers and without.
    const struct {
        float Aspect, FieldOfView, ZoneSize, Resolution;
        bool Grows;  // the widest view needs larger tiles than ZoneSize
        bool Inline;
    } cases[] = {{16.0f / 9.0f, 36.0f, 48.0f, 64.0f, false, false},
                 {9.0f / 16.0f, 36.0f, 48.0f, 64.0f, false, false},
                 {2400.0f / 1080.0f, 36.0f, 48.0f, 64.0f, true, false},
                 {16.0f / 9.0f, 60.0f, 24.0f, 48.0f, true, false},
                 {4.0f / 3.0f, 60.0f, 24.0f, 48.0f, true, false},
                 {16.0f / 9.0f, 36.0f, 48.0f, 64.0f, false, true},
                 {9.0f / 16.0f, 36.0f, 48.0f, 64.0f, false, true},
                 {2400.0f / 1080.0f, 36.0f, 48.0f, 64.0f, true, true},
                 {4.0f / 3.0f, 60.0f, 24.0f, 48.0f, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Inline ? "without workers" : "with workers");
        ViewRig rig(c.Aspect, c.FieldOfView, c.ZoneSize, c.Resolution, c.Inline);
        int frame = 0;
        float widest = 0.0f;
        const auto step = [&](const char* what) {
            const TerrainManager::GroundBox shown = rig.Frame();
            ++frame;
            const TerrainManager::GroundBox view = TerrainManager::VisibleGround(*rig.Lens);
            EXPECT_TRUE(Holds(shown, view))
                << "aspect " << c.Aspect << ", " << what << ", frame " << frame << ": view x "
                << view.Min.x << ".." << view.Max.x << " y " << view.Min.y << ".." << view.Max.y;
            widest = std::max(widest, rig.Terrain->BlockZone());
        };
        for (int i = 0; i < 900; ++i) {
            step("the menu's zoom");
        }
        rig.Mover->TargetPostion = Vec2(50.0f, 50.0f);
        for (int i = 0; i < 120; ++i) {
            step("the co-op jump");
        }
        rig.Mover->SetPose(Vec2(-413.0f, 257.0f), 5.0f);
        rig.Mover->SnapToTarget();
        for (int i = 0; i < 60; ++i) {
            step("the snap");
        }
        if (c.Grows) {
            EXPECT_GT(widest, c.ZoneSize) << "aspect " << c.Aspect;
        } else {
            EXPECT_EQ(widest, c.ZoneSize) << "aspect " << c.Aspect;
        }
        const float quantum = c.Resolution / 8.0f;
        EXPECT_EQ(std::fmod(widest, quantum), 0.0f) << widest;
        if (HasFailure()) {
            return;
        }
    }
}

TEST(TerrainTiles, TheTileEdgeGrowsWithTheViewAndShrinksOnlyByTwoSteps) {
    ViewRig rig(16.0f / 9.0f, 36.0f, 24.0f, 48.0f);  // steps of 6 units
    rig.Frame();
    const auto box = [](float w, float h) {
        return TerrainManager::GroundBox{Vec2(-w / 2, -h / 2), Vec2(w / 2, h / 2)};
    };
    // (half of the larger side + 4) / 1.375, rounded up to a multiple of 6, at least 24.
    EXPECT_EQ(rig.Terrain->ZoneFor(box(20.0f, 10.0f)), 24.0f);
    EXPECT_EQ(rig.Terrain->ZoneFor(box(10.0f, 120.0f)), 48.0f);  // 46.5 -> 48
    EXPECT_EQ(rig.Terrain->ZoneFor(box(160.0f, 40.0f)), 66.0f);  // 61.1 -> 66
}

// Without workers a move that the block on screen still covers is not waited for: its
// nine builds run one a frame from the pool's queue, and the nine are shown together
// once all have run (a frame never shows part of one block and part of another).
// The menu's zoom, then the co-op jump (the view glides after the target).
TEST(TerrainTiles, WithoutWorkersACoveredMoveIsBuiltOverFramesAndShownWhole) {
    ViewRig rig(16.0f / 9.0f, 36.0f, 48.0f, 64.0f, true);
    std::vector<std::uint64_t> builds(9, 0);
    int spreadMoves = 0;    // moves shown nine frames or more after they started
    int waitedMoves = 0;    // moves shown in the frame that started them
    int pendingSince = -1;  // frame whose late update started the builds in flight
    for (int frame = 1; frame <= 1200; ++frame) {
        if (frame == 901) {
            rig.Mover->TargetPostion = Vec2(50.0f, 50.0f);  // the view glides after it
        }
        rig.Frame();
        int changed = 0;
        bool pending = false;
        for (std::size_t i = 0; i < 9; ++i) {
            const TerrainPart* t = rig.Terrain->Tiles()[i].Get();
            changed += t->BuildCount() != builds[i];
            builds[i] = t->BuildCount();
            pending = pending || t->BuildPending();
        }
        ASSERT_TRUE(changed == 0 || changed == 9) << changed << " tiles changed at frame " << frame;
        if (changed == 9) {
            if (pendingSince < 0) {
                ++waitedMoves;
            } else if (frame - pendingSince >= 9) {
                ++spreadMoves;
            }
            pendingSince = -1;
        }
        if (pending && pendingSince < 0) {
            pendingSince = frame;
            EXPECT_EQ(rig.InlineRuns, 1);
        }
    }
    EXPECT_GE(waitedMoves, 1);  // the first frame at least
    EXPECT_GE(spreadMoves, 3) << waitedMoves << " moves waited for";
    // What is on screen is the block the manager says it shows.
    const TerrainManager::GroundBox shown = rig.Shown();
    EXPECT_EQ(shown.Min, rig.Terrain->ShownOrigin());
    EXPECT_EQ(shown.Max, rig.Terrain->ShownOrigin() + Vec2(3.0f * rig.Terrain->ShownZone()));
}
