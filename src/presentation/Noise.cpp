#include "presentation/Noise.h"

#include <cmath>

namespace {

struct Float4 {
    float x, y, z, w;
};

float Mod289(float x) {
    return x - std::floor(x * (1.0f / 289.0f)) * 289.0f;
}
float Permute(float x) {
    return Mod289((x * 34.0f + 1.0f) * x);
}
float Fract(float x) {
    return x - std::floor(x);
}
float TaylorInvSqrt(float r) {
    return 1.79284291400159f - 0.85373472095314f * r;
}
float Fade(float t) {
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}
float Mix(float a, float b, float t) {
    return a + (b - a) * t;
}

}  // namespace

float ClassicNoise(engine::Vec2 p) {
    // Cell corners (x0, y0, x1, y1) and the offsets from them.
    Float4 pi{std::floor(p.x), std::floor(p.y), std::floor(p.x) + 1.0f, std::floor(p.y) + 1.0f};
    const Float4 pf{Fract(p.x), Fract(p.y), Fract(p.x) - 1.0f, Fract(p.y) - 1.0f};
    pi = {Mod289(pi.x), Mod289(pi.y), Mod289(pi.z), Mod289(pi.w)};

    // Corners in the order 00, 10, 01, 11.
    const Float4 ix{pi.x, pi.z, pi.x, pi.z};
    const Float4 iy{pi.y, pi.y, pi.w, pi.w};
    const Float4 fx{pf.x, pf.z, pf.x, pf.z};
    const Float4 fy{pf.y, pf.y, pf.w, pf.w};

    const float h[4] = {Permute(Permute(ix.x) + iy.x), Permute(Permute(ix.y) + iy.y),
                        Permute(Permute(ix.z) + iy.z), Permute(Permute(ix.w) + iy.w)};
    float gx[4], gy[4];
    for (int k = 0; k < 4; ++k) {
        gx[k] = Fract(h[k] * (1.0f / 41.0f)) * 2.0f - 1.0f;
        gy[k] = std::fabs(gx[k]) - 0.5f;
        const float tx = std::floor(gx[k] + 0.5f);
        gx[k] = gx[k] - tx;
    }
    // g00, g10, g01, g11 are corners 0..3; the normalisation vector of the reference
    // lists them as (g00, g01, g10, g11), which is the same per-corner scaling.
    for (int k = 0; k < 4; ++k) {
        const float norm = TaylorInvSqrt(gx[k] * gx[k] + gy[k] * gy[k]);
        gx[k] *= norm;
        gy[k] *= norm;
    }
    const float n00 = gx[0] * fx.x + gy[0] * fy.x;
    const float n10 = gx[1] * fx.y + gy[1] * fy.y;
    const float n01 = gx[2] * fx.z + gy[2] * fy.z;
    const float n11 = gx[3] * fx.w + gy[3] * fy.w;

    const float fadeX = Fade(pf.x);
    const float fadeY = Fade(pf.y);
    const float nx0 = Mix(n00, n10, fadeX);
    const float nx1 = Mix(n01, n11, fadeX);
    return 2.3f * Mix(nx0, nx1, fadeY);
}
