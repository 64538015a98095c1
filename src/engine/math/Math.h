#pragma once

// Vector and rotation helpers with the game's rules, on top of GLM.

#include <cmath>

#define GLM_FORCE_XYZW_ONLY
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

// Degrees per radian, as the game converts headings to scene rotations.
inline constexpr float Rad2Deg = 57.29578f;
inline constexpr float Deg2Rad = 1.0f / 57.29578f;
// A vector this short or shorter normalizes to zero.
inline constexpr float NormalizeEpsilon = 0.00001f;

// The 2D helpers are inline: the simulation calls them for every unit and tick.
inline float SqrMagnitude(Vec2 v) {
    return v.x * v.x + v.y * v.y;
}
inline float Magnitude(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}
float Magnitude(Vec3 v);
float SqrMagnitude(Vec3 v);

// Unit vector of v, or (0, 0) when |v| <= 0.00001.
inline Vec2 Normalized(Vec2 v) {
    const float m = Magnitude(v);
    if (m > NormalizeEpsilon) {
        return v / m;
    }
    return Vec2(0.0f, 0.0f);
}
Vec3 Normalized(Vec3 v);

// v when |v| <= maxLength, otherwise v scaled down to length maxLength.
inline Vec2 ClampMagnitude(Vec2 v, float maxLength) {
    const float sq = SqrMagnitude(v);
    if (sq > maxLength * maxLength) {
        const float m = std::sqrt(sq);
        return Vec2(v.x / m * maxLength, v.y / m * maxLength);
    }
    return v;
}
Vec3 ClampMagnitude(Vec3 v, float maxLength);

float Clamp01(float t);
float Clamp(float v, float lo, float hi);

// Interpolations with the factor clamped to [0, 1].
float Lerp(float a, float b, float t);
Vec2 Lerp(Vec2 a, Vec2 b, float t);
Vec3 Lerp(Vec3 a, Vec3 b, float t);
// Normalised linear interpolation of rotations (shortest way round).
Quat Lerp(Quat a, Quat b, float t);

// Moves current toward target by at most maxDelta.
Vec2 MoveTowards(Vec2 current, Vec2 target, float maxDelta);
Vec3 MoveTowards(Vec3 current, Vec3 target, float maxDelta);

// The identity rotation.
Quat Identity();
// Rotation about the up (+Y) axis by the given degrees.
Quat RotationY(float degrees);
// Rotation about the screen's out axis (+Z) by the given degrees.
Quat RotationZ(float degrees);
// Rotation that turns +Z to `forward` and +Y as close to `up` as possible.
// A zero forward gives the identity.
Quat LookRotation(Vec3 forward, Vec3 up = Vec3(0, 1, 0));
// Rotation whose forward axis is exactly +Z and whose up axis is as close as possible
// to `normal` (LookRotation(+Z, normal)).
Quat UpAlong(Vec3 normal);
// Rotation from degrees about X, then Y, then Z as a scene editor shows them.
Quat Euler(float xDeg, float yDeg, float zDeg);

}  // namespace engine
