/*
 * LensForAspect reads a screen aspect off a small table, and the two offset functions convert
 * between a camera offset and its elevation angle. A caller measures its offset, passes that angle
 * in as the landscape elevation and turns the offset to the angle it gets back.
 */
#include "presentation/CameraLens.h"

#include <array>
#include <cmath>

namespace {

struct LensPoint {
    float Aspect;
    float Elevation;  // < 0: the scene's own
    float ZoomScale;
};

// Fitted points, narrowest first; between them elevation and zoom are linear in the
// aspect. Narrower than the first point the zoom grows as 1 / aspect.
constexpr std::array<LensPoint, 7> kLens{{
    {0.35f, 65.0f, 2.95f},
    {0.45f, 65.0f, 2.25f},
    {0.5625f, 65.0f, 1.8f},
    {0.75f, 60.0f, 1.4f},
    {1.0f, 55.0f, 1.2f},
    {4.0f / 3.0f, -1.0f, 1.1f},
    {LandscapeAspect, -1.0f, 1.0f},
}};

}  // namespace

CameraLens LensForAspect(float aspect, float landscapeElevation) {
    auto elevation = [&](const LensPoint& p) {
        return p.Elevation < 0.0f ? landscapeElevation : p.Elevation;
    };
    // The negation also catches NaN, and zero must stop here because the narrow branch divides by
    // the aspect.
    if (!(aspect > 0.0f) || aspect >= LandscapeAspect) {
        return CameraLens{landscapeElevation, 1.0f};
    }
    const LensPoint& first = kLens.front();
    if (aspect <= first.Aspect) {
        // Aspect 0.25 gives a zoom of 2.95 * 0.35 / 0.25 = 4.13.
        return CameraLens{elevation(first), first.ZoomScale * first.Aspect / aspect};
    }
    for (std::size_t i = 1; i < kLens.size(); ++i) {
        const LensPoint& a = kLens[i - 1];
        const LensPoint& b = kLens[i];
        if (aspect <= b.Aspect) {
            // Aspect 0.875 lies halfway between 0.75 and 1.0: t is 0.5, the elevation 57.5 and the
            // zoom 1.3.
            const float t = (aspect - a.Aspect) / (b.Aspect - a.Aspect);
            return CameraLens{elevation(a) + (elevation(b) - elevation(a)) * t,
                              a.ZoomScale + (b.ZoomScale - a.ZoomScale) * t};
        }
    }
    return CameraLens{landscapeElevation, 1.0f};
}

float OffsetElevation(engine::Vec3 offset) {
    const float across = std::sqrt(offset.x * offset.x + offset.z * offset.z);
    return std::atan2(offset.y, across) * engine::Rad2Deg;
}

engine::Vec3 OffsetWithElevation(engine::Vec3 offset, float elevation) {
    const float length = engine::Magnitude(offset);
    const float across = std::sqrt(offset.x * offset.x + offset.z * offset.z);
    // A vertical offset has no direction across the ground, so it is tilted toward negative Z
    // instead of dividing by zero.
    const engine::Vec2 dir =
        across > 1e-6f ? engine::Vec2(offset.x, offset.z) / across : engine::Vec2(0.0f, -1.0f);
    const float e = elevation * engine::Deg2Rad;
    const float c = std::cos(e) * length;
    return engine::Vec3(dir.x * c, std::sin(e) * length, dir.y * c);
}
