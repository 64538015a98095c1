#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "presentation/BuildJob.h"
#include "presentation/Noise.h"
#include "presentation/TerrainManager.h"

using engine::Vec2;
using engine::Vec3;
using engine::Vec4;

namespace {

// A second, corner-by-corner evaluation of classic 2D Perlin noise in double
// precision, written from the textbook description: hash the corner, pick its
// diamond gradient, normalise, dot with the offset, blend with the quintic fade.
double Mod289(double x) {
    return x - std::floor(x / 289.0) * 289.0;
}
double Hash(double i, double j) {
    auto permute = [](double x) { return Mod289((x * 34.0 + 1.0) * x); };
    return permute(permute(Mod289(i)) + Mod289(j));
}
double Corner(double i, double j, double dx, double dy) {
    const double h = Hash(i, j);
    double gx = (h / 41.0 - std::floor(h / 41.0)) * 2.0 - 1.0;
    const double gy = std::fabs(gx) - 0.5;
    gx -= std::floor(gx + 0.5);
    const double norm = 1.79284291400159 - 0.85373472095314 * (gx * gx + gy * gy);
    return (gx * dx + gy * dy) * norm;
}
double ReferenceNoise(double x, double y) {
    const double i = std::floor(x), j = std::floor(y);
    const double fx = x - i, fy = y - j;
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const double n00 = Corner(i, j, fx, fy);
    const double n10 = Corner(i + 1, j, fx - 1, fy);
    const double n01 = Corner(i, j + 1, fx, fy - 1);
    const double n11 = Corner(i + 1, j + 1, fx - 1, fy - 1);
    const double u = fade(fx), v = fade(fy);
    const double a = n00 + (n10 - n00) * u;
    const double b = n01 + (n11 - n01) * u;
    return 2.3 * (a + (b - a) * v);
}

}  // namespace

TEST(Terrain, HeightAtOriginAndLatticePoints) {
    EXPECT_FLOAT_EQ(TerrainManager::GetHeight(Vec2(0, 0)), 2.0f);
    EXPECT_FLOAT_EQ(ClassicNoise(Vec2(3, -7)), 0.0f);
}

TEST(Terrain, NoiseMatchesAnIndependentEvaluation) {
    const Vec2 points[] = {{0.25f, 0.75f}, {-3.3f, 12.6f}, {100.1f, -50.9f},
                           {0.5f, 0.5f},   {7.99f, 3.01f}, {-0.001f, 0.002f}};
    for (Vec2 p : points) {
        EXPECT_NEAR(ClassicNoise(p), ReferenceNoise(p.x, p.y), 2e-5) << p.x << "," << p.y;
    }
    // Heights through the public function, on a grid of world points.
    for (float x = -60.0f; x <= 60.0f; x += 13.7f) {
        for (float y = -60.0f; y <= 60.0f; y += 11.3f) {
            const double expect = (ReferenceNoise(x / 30.2222f, y / 30.2222f) + 0.5) * 4.0;
            EXPECT_NEAR(TerrainManager::GetHeight(Vec2(x, y)), expect, 1e-4);
        }
    }
}

TEST(Terrain, NormalFromForwardDifferences) {
    const Vec2 p(5.0f, 9.0f);
    const float hA = TerrainManager::GetHeight(p);
    const float hB = TerrainManager::GetHeight(p + Vec2(1, 0));
    const float hC = TerrainManager::GetHeight(p + Vec2(0, 1));
    const Vec3 n = TerrainManager::GetNormal(p);
    const Vec3 expect = glm::normalize(Vec3(hA - hB, 1.0f, hA - hC));
    EXPECT_NEAR(n.x, expect.x, 1e-6f);
    EXPECT_NEAR(n.y, expect.y, 1e-6f);
    EXPECT_NEAR(n.z, expect.z, 1e-6f);
    EXPECT_NEAR(glm::length(n), 1.0f, 1e-6f);
}

namespace {
struct Tile {
    std::vector<Vec3> Verts, Normals;
    std::vector<Vec4> Colors;
    std::vector<Vec2> Uvs;
    std::vector<int> Tris;
    BuildJob Job;
    Tile(int ix, int iy)
        : Verts(49 * 49), Normals(49 * 49), Colors(49 * 49), Uvs(49 * 49), Tris(48 * 48 * 6) {
        Job = BuildJob{Verts.data(),  Normals.data(), Colors.data(),
                       Uvs.data(),    Tris.data(),    Vec2(24.0f * ix, 24.0f * iy),
                       24.0f / 48.0f, 4.0f,           48};
        Job.Execute();
    }
};
}  // namespace

TEST(Terrain, TileVertexLayoutAndTriangles) {
    Tile t(0, 0);
    // Vertex (a, i) at a + i * 49: a along X, i along Z, 0.5 apart.
    EXPECT_EQ(t.Verts[3 + 5 * 49].x, 1.5f);
    EXPECT_EQ(t.Verts[3 + 5 * 49].z, 2.5f);
    EXPECT_EQ(t.Uvs[3 + 5 * 49], Vec2(1.5f, 2.5f));
    // The vertex at world (0, 0): height 2.0, red 0.5.
    EXPECT_FLOAT_EQ(t.Verts[0].y, 2.0f);
    EXPECT_FLOAT_EQ(t.Colors[0].x, 0.5f);
    EXPECT_EQ(t.Colors[0].w, 0.0f);
    // Shading normals come from the unscaled height.
    EXPECT_EQ(t.Normals[7], BuildJob::GetNormal(t.Uvs[7]));
    // First cell: (j, k) = (0, 0), split along (0, 1)-(1, 0).
    const int first[6] = {0, 49, 1, 49, 50, 1};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(t.Tris[n], first[n]);
    }
    // The next six belong to cell (j, k) = (0, 1): the inner loop runs along Z.
    EXPECT_EQ(t.Tris[6], 49);
    for (int idx : t.Tris) {
        ASSERT_GE(idx, 0);
        ASSERT_LT(idx, 49 * 49);
    }
}

TEST(Terrain, NeighbourTilesShareEdgesExactly) {
    Tile a(-1, 2), b(0, 2), c(-1, 3);
    for (int i = 0; i <= 48; ++i) {
        // Last column of a equals first column of b.
        EXPECT_EQ(a.Verts[48 + i * 49], b.Verts[0 + i * 49]);
        // Last row of a equals first row of c.
        EXPECT_EQ(a.Verts[i + 48 * 49], c.Verts[i + 0 * 49]);
    }
}
