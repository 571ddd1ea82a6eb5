#pragma once
// The "Effets" panel of a deck: DELAY, ECHO and FLANGER side by side, each with its switch
// and two knobs. The panel edits a copy of the deck's effect settings and, at its end,
// stores and sends the copy once when anything changed (never in learn mode).
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/fx/fx_settings.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// The beat lengths behind the two length indexes.
inline constexpr auto& DELAY_BEATS = DELAY_LENGTH_BEATS;
inline constexpr auto& FLANGER_BEATS = FLANGER_PERIOD_BEATS;

void effects_panel(App& app, Gui& gui, std::size_t deck);
void effect_list(App& app, Gui& gui, FxSettings& copy, std::size_t deck, float slot_width);
void effect_slot(App& app, Gui& gui, FxSettings& copy, std::size_t deck, std::size_t effect, std::string_view name,
                 std::string_view tooltip, float slot_width);
void effect_knobs(App& app, Gui& gui, FxSettings& copy, std::size_t deck, std::size_t effect, float slot_width);

// "1/8", "1/4", "1/2", "3/4", else the shortest decimal form ("1", "32").
std::string fx_beats_label(float beats);
// The space before the two knob cells that centres them in a slot.
float effect_knobs_lead(float slot_width);

}  // namespace quorvane
