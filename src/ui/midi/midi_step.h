#pragma once
// The MIDI step of the per-frame update: Escape and the learn banners, the controller's
// events performed on the decks, the mixer and the library list, the jog coasting and the
// nudge offsets, and the controller lights. UI thread only.
#include "platform/gui.h"

namespace quorvane {

class App;

// The whole step, with Escape as ImGui saw it in this frame.
void run_midi_step(App& app, Gui& gui);
// The same with Escape given (tests).
void run_midi_step(App& app, Gui& gui, bool escape_pressed);

}  // namespace quorvane
