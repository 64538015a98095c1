/*
 * Checks the vector, interpolation and rotation helpers against values worked out by hand.
 * Rotations are judged mainly by turning a unit axis and looking at where it ends up, which leaves
 * the quaternion's own components out of the comparison. Results that go through rounding are
 * compared with a tolerance.
 */
#include <gtest/gtest.h>

#include "engine/math/Math.h"

using namespace engine;

TEST(Math, NormalizeRule) {
    struct Case {
        Vec2 In;
        Vec2 Out;
    };
    const Case cases[] = {
        {Vec2(3, 4), Vec2(0.6f, 0.8f)},
        {Vec2(0.00001f, 0), Vec2(0, 0)},   // at the threshold: zero
        {Vec2(0.000011f, 0), Vec2(1, 0)},  // just above: unit
        {Vec2(0, 0), Vec2(0, 0)},
    };
    for (const auto& c : cases) {
        const Vec2 n = Normalized(c.In);
        EXPECT_NEAR(n.x, c.Out.x, 1e-6f);
        EXPECT_NEAR(n.y, c.Out.y, 1e-6f);
    }
}

TEST(Math, ClampMagnitudeAndLerps) {
    EXPECT_EQ(ClampMagnitude(Vec2(3, 4), 10.0f), Vec2(3, 4));
    // (3, 4) has length 5, so a limit of 1 scales it by 1/5 to (0.6, 0.8), while the limit of 10
    // above leaves it as it is.
    const Vec2 c = ClampMagnitude(Vec2(3, 4), 1.0f);
    EXPECT_NEAR(Magnitude(c), 1.0f, 1e-6f);
    EXPECT_NEAR(c.x, 0.6f, 1e-6f);
    EXPECT_FLOAT_EQ(Lerp(0.0f, 10.0f, 2.0f), 10.0f);  // factor clamped
    EXPECT_FLOAT_EQ(Lerp(0.0f, 10.0f, -1.0f), 0.0f);
    EXPECT_EQ(Lerp(Vec2(0, 0), Vec2(2, 4), 0.5f), Vec2(1, 2));
}

TEST(Math, RotationsAboutUpAndNlerp) {
    const Vec3 f = RotationY(90.0f) * Vec3(0, 0, 1);
    EXPECT_NEAR(f.x, 1.0f, 1e-6f);
    EXPECT_NEAR(f.z, 0.0f, 1e-6f);
    const Quat half = Lerp(Identity(), RotationY(90.0f), 0.5f);
    const Vec3 h = half * Vec3(0, 0, 1);
    // Halfway to 90 degrees is 45, where sine and cosine are both 0.7071. The length check needs
    // the blend to be renormalized: the plain average of these two quaternions has a length of
    // about 0.924.
    EXPECT_NEAR(h.x, 0.70710677f, 1e-5f);
    EXPECT_NEAR(h.z, 0.70710677f, 1e-5f);
    EXPECT_NEAR(glm::length(half), 1.0f, 1e-6f);
}

TEST(Math, UpAlongKeepsForwardOnZ) {
    const Vec3 normal = Normalized(Vec3(0.3f, 1.0f, 0.2f));
    const Quat q = UpAlong(normal);
    const Vec3 fwd = q * Vec3(0, 0, 1);
    const Vec3 up = q * Vec3(0, 1, 0);
    EXPECT_NEAR(fwd.z, 1.0f, 1e-5f);
    // up is the normal with its z part removed, renormalized
    const Vec3 expect = Normalized(Vec3(normal.x, normal.y, 0));
    EXPECT_NEAR(up.x, expect.x, 1e-5f);
    EXPECT_NEAR(up.y, expect.y, 1e-5f);
    EXPECT_EQ(UpAlong(Vec3(0, 1, 0)), Identity());
}
