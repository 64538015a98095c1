// The terrain component: nine tiles around the camera target's cell, built on the
// workers and shown on the next frame.

#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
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
