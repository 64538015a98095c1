#pragma once

#include "engine/math/Math.h"

// Classic two-dimensional Perlin noise ("cnoise" of the webgl-noise collection by
// Stefan Gustavson and Ian McEwan), in single precision:
//  - integer lattice cells; corner hashes by the permutation polynomial (34x + 1)x mod 289;
//  - gradients on a diamond from fract(hash / 41);
//  - gradient normalisation by the Taylor inverse square root 1.79284291400159 -
//    0.85373472095314 r;
//  - quintic fade 6t^5 - 15t^4 + 10t^3 and final factor 2.3.
// Zero at every lattice point; results lie roughly in [-1, 1].
float ClassicNoise(engine::Vec2 p);
