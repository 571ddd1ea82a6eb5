#pragma once
// The mixer's and the effects' own controls: the rotary knob, the sliders that ignore a
// change made while the secondary button acts (so that a right-click opens the control's
// MIDI menu without moving it), the 20-segment level meter and the master level bar.
// Stateless: values come from the caller every frame.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gui.h"
#include "ui/widgets.h"

namespace quorvane {

// Knob geometry.
inline constexpr float KNOB_WIDTH = 46.0f;
inline constexpr float KNOB_HEIGHT = 58.0f;
inline constexpr float KNOB_ARC_RADIUS = 16.0f;
inline constexpr float KNOB_ARC_START = 2.3561945f;  // 3π/4, lower left
inline constexpr float KNOB_ARC_SWEEP = 4.712389f;   // 3π/2, through the top to lower right
inline constexpr float KNOB_DRAG_RANGE = 160.0f;     // points of vertical travel for the whole range
inline constexpr const char* KNOB_HINT = " — double-clic : valeur par défaut";

// 25 points along the sweep between the positions t0 and t1 (0 = start, 1 = end).
std::array<ImVec2, 25> arc_points(float start, float sweep, ImVec2 centre, float radius, float t0, float t1);

// The value after a vertical pointer movement of dy points (down is positive): the range
// per 160 points, held to the range.
float knob_drag_value(float value, float minimum, float maximum, float dy);

// A knob of 46 x 58 over minimum..maximum: dragging up (any button) raises the value, a
// double click restores `default_value` (also the neutral point of the value arc). The
// response is marked changed when `value` changed. The hover text is `hover(value)`
// followed by the double-click hint. `id` tells apart knobs of the same label. A narrower
// `width` (a narrow slot) keeps the dial and draws a label too wide for it smaller.
Response knob(Gui& gui, float& value, float minimum, float maximum, float default_value, std::string_view label,
              const std::function<std::string(float)>& hover, std::string_view id = {}, float width = KNOB_WIDTH);

// Level meter: a linear peak on a -40..0 dB scale, in 20 segments.
float level_db(float level);
int level_meter_lit(float level);
// Colour (0xRRGGBB) of segment i (0 = bottom) with `lit` segments lit.
std::uint32_t level_segment_colour(int segment, int lit);
// Colour of the master bar for a level.
std::uint32_t master_bar_colour(float level);

// A vertical meter 10 wide and `height` high.
Response level_meter(float level, float height, std::string_view id = {});
// A horizontal bar as wide as the available width minus 16 and 8 high.
Response master_level_bar(float level, std::string_view id = {});

// Whether the secondary pointer button is held now or was released in this frame.
bool secondary_pointer_active();

// Fills a slider's rail from its start up to the handle at t (0..1) in ACCENT.
void fill_slider_rail(ImVec2 min, ImVec2 max, float t, bool vertical);

// ImGui's slider without value text, clamped, of the given length, its rail filled from
// the start to the handle. `value` takes the slider's new value; the response is marked
// changed only when the slider moved it and the secondary button is not active (a change
// made then is dropped and `value` keeps what it held). A horizontal length of 0 or less
// gives the theme's slider width.
Response vertical_slider(const char* id, float& value, float minimum, float maximum, float length);
Response horizontal_slider(const char* id, float& value, float minimum, float maximum, float length);

}  // namespace quorvane
