#pragma once
// Four-point cubic (Catmull-Rom) interpolation between x0 and x1 at fraction t (0 .. 1),
// in single precision; used wherever the engine reads a signal between its frames.

namespace quorvane {

inline float catmull_rom(float xm1, float x0, float x1, float x2, float t) {
    return x0 + t * (0.5f * (x1 - xm1) +
                     t * ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) +
                          t * (1.5f * (x0 - x1) + 0.5f * (x2 - xm1))));
}

}  // namespace quorvane
