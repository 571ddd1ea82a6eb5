/*
 * Builds the short frequency text for a band index, which must be below EQ_BAND_COUNT.
 */
#include "engine/eq_bands.h"

#include <cmath>

#include <fmt/format.h>

namespace quorvane {

std::string eq_band_label(std::size_t band) {
    const float f = EQ_BANDS[band];
    if (band < 8) return fmt::format("{}", static_cast<long>(f));
    const float k = f / 1000.0f;
    // 4000 gives 4, hence "4k"; 6300 gives 6.3 and falls through.
    if (k == std::floor(k)) return fmt::format("{}k", static_cast<long>(k));
    return fmt::format("{:.1f}k", k);
}

}  // namespace quorvane
