/*
 * Implements the 3D vector helpers, the interpolations and the rotation builders. Degenerate input
 * is caught before a division or normalisation could turn it into NaN: short vectors normalise to
 * exactly zero, and LookRotation relies on that to detect a missing direction.
 */
#include "engine/math/Math.h"

#include <algorithm>
#include <cmath>

namespace engine {

float Magnitude(Vec3 v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
float SqrMagnitude(Vec3 v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

Vec3 Normalized(Vec3 v) {
    const float m = Magnitude(v);
    if (m > NormalizeEpsilon) {
        return v / m;
    }
    return Vec3(0.0f);
}

Vec3 ClampMagnitude(Vec3 v, float maxLength) {
    const float sq = SqrMagnitude(v);
    // Comparing squares spares the root for vectors already short enough. (3, 4, 0) with limit 2:
    // 25 > 4, length 5, result (1.2, 1.6, 0).
    if (sq > maxLength * maxLength) {
        const float m = std::sqrt(sq);
        return v / m * maxLength;
    }
    return v;
}

float Clamp01(float t) {
    return std::clamp(t, 0.0f, 1.0f);
}
float Clamp(float v, float lo, float hi) {
    return std::clamp(v, lo, hi);
}

float Lerp(float a, float b, float t) {
    return a + (b - a) * Clamp01(t);
}
Vec2 Lerp(Vec2 a, Vec2 b, float t) {
    t = Clamp01(t);
    return Vec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
}
Vec3 Lerp(Vec3 a, Vec3 b, float t) {
    t = Clamp01(t);
    return a + (b - a) * t;
}

Quat Lerp(Quat a, Quat b, float t) {
    t = Clamp01(t);
    // q and -q are the same rotation. A negative dot product means the blend would take the long
    // way round, so one end is negated.
    if (glm::dot(a, b) < 0.0f) {
        b = -b;
    }
    Quat q(a.w + (b.w - a.w) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
           a.z + (b.z - a.z) * t);
    // A straight blend between two unit quaternions falls inside the unit sphere, so its length
    // must be restored.
    return glm::normalize(q);
}

Vec2 MoveTowards(Vec2 current, Vec2 target, float maxDelta) {
    const Vec2 d = target - current;
    const float m = Magnitude(d);
    // Returning the target itself avoids overshoot and rounding. From (0, 0) to (3, 4) with a step
    // of 2 the distance is 5 and the result (1.2, 1.6). The zero test prevents 0/0 when maxDelta
    // is negative.
    if (m <= maxDelta || m == 0.0f) {
        return target;
    }
    return current + d / m * maxDelta;
}

Vec3 MoveTowards(Vec3 current, Vec3 target, float maxDelta) {
    const Vec3 d = target - current;
    const float m = Magnitude(d);
    if (m <= maxDelta || m == 0.0f) {
        return target;
    }
    return current + d / m * maxDelta;
}

Quat Identity() {
    return Quat(1.0f, 0.0f, 0.0f, 0.0f);
}

Quat RotationY(float degrees) {
    return glm::angleAxis(degrees * Deg2Rad, Vec3(0.0f, 1.0f, 0.0f));
}

Quat RotationZ(float degrees) {
    return glm::angleAxis(degrees * Deg2Rad, Vec3(0.0f, 0.0f, 1.0f));
}

Quat LookRotation(Vec3 forward, Vec3 up) {
    const Vec3 f = Normalized(forward);
    if (SqrMagnitude(f) == 0.0f) {
        return Identity();
    }
    // The order of the cross products fixes the handedness: up +Y and forward +Z give +X here, and
    // forward x right then gives +Y again.
    Vec3 r = glm::cross(up, f);
    // A zero up vector ends here as well. The substitute is +Y unless forward is itself nearly
    // vertical, where +Y would be parallel again and +X is used.
    if (SqrMagnitude(r) < 1e-12f) {
        // up is parallel to forward: any perpendicular serves.
        r = glm::cross(std::abs(f.y) < 0.99f ? Vec3(0, 1, 0) : Vec3(1, 0, 0), f);
    }
    r = glm::normalize(r);
    const Vec3 u = glm::cross(f, r);
    glm::mat3 m(r, u, f);  // columns: x, y, z axes
    return glm::normalize(glm::quat_cast(m));
}

Quat UpAlong(Vec3 normal) {
    // A normal along Z hits the parallel case in LookRotation, which falls back to +Y as up and so
    // gives the identity.
    return LookRotation(Vec3(0.0f, 0.0f, 1.0f), normal);
}

Quat Euler(float xDeg, float yDeg, float zDeg) {
    // Applied Z first, then X, then Y (the usual game-engine convention).
    const Quat qx = glm::angleAxis(xDeg * Deg2Rad, Vec3(1, 0, 0));
    const Quat qy = glm::angleAxis(yDeg * Deg2Rad, Vec3(0, 1, 0));
    const Quat qz = glm::angleAxis(zDeg * Deg2Rad, Vec3(0, 0, 1));
    // The rightmost factor acts first, so the order matters: with X and Y both 90, +Z turns to -Y
    // and stays there, while the reverse order would end at +X.
    return qy * qx * qz;
}

}  // namespace engine
