#include "engine/fx/fx_settings.h"

#include <cmath>

namespace quorvane {

std::size_t fx_table_index(float index) {
    if (!(index > 0.0f)) return 0;  // negative, zero or not a number
    const float r = std::round(index);  // halves away from zero
    if (r >= 5.0f) return 5;
    return static_cast<std::size_t>(r);
}

}  // namespace quorvane
