#pragma once
// The MIDI actions: the controller's events performed on the decks, the mixer and the
// library list, and the controller lights. The per-frame step that runs them with the learn
// banners is ui/midi/midi_step.h. UI thread only.
#include "midi/midi_state.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// Performs one controller event.
void perform_midi_event(App& app, const MidiEvent& event, Gui& gui);
// The lights of the bound actions, sent only when their state changed; nothing while no
// input is connected.
void send_controller_lights(App& app);

// The gains of an Eq (-26..+6 dB) and a Geq (-12..+12 dB in half dB) value.
float midi_eq_gain(float v);
float midi_geq_gain(float v);

}  // namespace quorvane
