#pragma once
// The mixer column between the decks: a channel strip per deck (pre-listen, three-band
// equaliser, channel fader and level meter), the crossfader with its jump buttons, the
// master volume and level, "Caler la suivante", and the headphone and input sections.
// Every control edits a value of App or of a DeckUi and sends its command at once.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gui.h"

namespace quorvane {

class App;

void mixer_panel(App& app, Gui& gui);

void channel_strip(App& app, Gui& gui, std::size_t deck);
void channel_fader(App& app, Gui& gui, std::size_t deck);
void crossfader_section(App& app, Gui& gui);
void crossfader_buttons(App& app, Gui& gui);
void master_slider(App& app, Gui& gui);
void headphone_section(App& app, Gui& gui, bool headphones_available);
void headphone_knobs(App& app, Gui& gui);
void input_section(App& app, Gui& gui, bool input_available);
void input_strip(App& app, Gui& gui, bool input_available);
void input_gain_knob(App& app, Gui& gui);

// Whether the running engine's routing has a headphone output, and an input.
bool headphones_available(const App& app);
bool input_available(const App& app);

// Hover texts of the knobs (before the knob's double-click hint).
std::string eq_knob_text(std::string_view label, float db);
std::string cue_mix_text(float mix);
std::string cue_volume_text(float volume);
std::string input_gain_text(float db);

// A length rounded to the nearest multiple of 1/32 (halves away from zero).
float round_to_32nd(float length);

}  // namespace quorvane
