#pragma once
// The 16-band graphic equaliser of a deck: a header row with the title, four presets and
// the ON switch, and a band area that shows each band's level in 14 segments with the gain
// curve over it; a click or a drag sets the gain of the band under the pointer at the
// height of the pointer, a right-click opens the band's menu, and in learn mode a click
// picks the band as the learn target. Every edit sends SetGraphicEq and marks the deck's
// settings to be written.
#include <array>
#include <cstddef>
#include <string_view>

#include <imgui.h>

#include "engine/eq_bands.h"
#include "platform/gui.h"

namespace quorvane {

class App;

struct GeqPreset {
    const char* name;
    std::array<float, EQ_BAND_COUNT> gains;
};
inline constexpr std::array<GeqPreset, 4> GEQ_PRESETS = {{
    {"VOIX", {-6, -5, -4, -2, 0, 0, 1, 2, 3, 4, 4, 3, 1, 0, -1, -2}},
    {"BASSES", {8, 8, 6, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CLUB", {6, 5, 4, 2, 0, -2, -3, -2, 0, 1, 2, 3, 3, 2, 1, 0}},
    {"FLAT", {}},
}};

void graphic_eq_panel(App& app, Gui& gui, std::size_t deck);
void graphic_eq_header(App& app, Gui& gui, std::size_t deck);
void eq_presets(App& app, Gui& gui, std::size_t deck);
void eq_band_context_menu(App& app, Gui& gui, std::size_t deck, std::size_t band);

// The band under x in an area starting at x0 with bands of width bw (held to 0..15).
std::size_t geq_band_at(float x, float x0, float band_width);
// The whole-dB gain at height y on the scale top (+12) .. bottom (-12).
float geq_gain_at(float y, float top, float bottom);
// The 16 points of the gain curve.
std::array<ImVec2, EQ_BAND_COUNT> eq_curve_points(float left, float band_width, float top, float bottom,
                                                  const std::array<float, EQ_BAND_COUNT>& gains);
// One frame of the band display: levels rise at once and fall by × 0.86, peaks fall by
// 0.008 per frame and never under the level.
void geq_update_display(std::array<float, EQ_BAND_COUNT>& levels, std::array<float, EQ_BAND_COUNT>& peaks,
                        const std::array<float, EQ_BAND_COUNT>& band_levels);
// Sets the deck's gains, on flag and changed flag together and sends them.
void send_graphic_eq(App& app, std::size_t deck);

}  // namespace quorvane
