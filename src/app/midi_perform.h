#pragma once
// The MIDI step of the per-frame update: Escape and the learn banners, the controller's
// events performed on the decks, the mixer and the library list, the jog coasting and the
// nudge offsets, and the controller lights. UI thread only.
#include "midi/midi_state.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// The whole step, with Escape as ImGui saw it in this frame.
void run_midi_step(App& app, Gui& gui);
// The same with Escape given (tests).
void run_midi_step(App& app, Gui& gui, bool escape_pressed);

// Performs one controller event.
void perform_midi_event(App& app, const MidiEvent& event, Gui& gui);
// The lights of the bound actions, sent only when their state changed; nothing while no
// input is connected.
void send_controller_lights(App& app);

// The gains of an Eq (-26..+6 dB) and a Geq (-12..+12 dB in half dB) value.
float midi_eq_gain(float v);
float midi_geq_gain(float v);

}  // namespace quorvane
