// The terrain component: nine tiles around the camera target's cell, built on the
// workers and shown on the next frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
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
// follows what it sees.
struct ViewRig {
    HeadlessEngine eng;
    engine::Camera* Lens = nullptr;
    CameraMover* Mover = nullptr;
    TerrainManager* Terrain = nullptr;

    ViewRig(float aspect, float fieldOfView, float zoneSize, float resolution) {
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
            tile->AddComponent<TerrainPart>();
        }
        Terrain = root->AddComponent<TerrainManager>();
        Terrain->ZoneSize = zoneSize;
        Terrain->Resolution = resolution;
    }

    // One rendered frame as the game runs it: the controller moves the camera, then the
    // frame's late updates run (the terrain's among them). Returns the ground the tiles
    // show in that frame: a tile whose build is still pending shows its previous one.
    TerrainManager::GroundBox Frame() {
        std::vector<std::pair<Vec2, float>> before;
        for (const auto& ref : Terrain->Tiles()) {
            before.emplace_back(ref.Get()->Start(), ref.Get()->ZoneSize());
        }
        Mover->UpdateCamera(1.0f / 60.0f);
        eng.Step(1);
        TerrainManager::GroundBox box{Vec2(1e30f), Vec2(-1e30f)};
        std::size_t i = 0;
        for (const auto& ref : Terrain->Tiles()) {
            const TerrainPart* t = ref.Get();
            const bool pending = t->BuildPending();
            const Vec2 start = pending ? before[i].first : t->Start();
            const float zone = pending ? before[i].second : t->ZoneSize();
            if (t->BuildCount() > 0) {
                box.Min = glm::min(box.Min, start);
                box.Max = glm::max(box.Max, start + Vec2(zone));
            }
            ++i;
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
TEST(TerrainTiles, TheBlockHoldsTheCamerasViewOnEveryFrame) {
    // The game's lens (36 degrees, tiles of 48 units and 64 steps) on three screen
    // shapes, and a wider lens whose view outgrows smaller tiles.
    const struct {
        float Aspect, FieldOfView, ZoneSize, Resolution;
        bool Grows;  // the widest view needs larger tiles than ZoneSize
    } cases[] = {{16.0f / 9.0f, 36.0f, 48.0f, 64.0f, false},
                 {9.0f / 16.0f, 36.0f, 48.0f, 64.0f, false},
                 {2400.0f / 1080.0f, 36.0f, 48.0f, 64.0f, true},
                 {16.0f / 9.0f, 60.0f, 24.0f, 48.0f, true},
                 {4.0f / 3.0f, 60.0f, 24.0f, 48.0f, true}};
    for (const auto& c : cases) {
        ViewRig rig(c.Aspect, c.FieldOfView, c.ZoneSize, c.Resolution);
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
