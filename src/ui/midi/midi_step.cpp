#include "ui/midi/midi_step.h"

#include "app/app.h"
#include "app/deck_ops.h"
#include "app/midi_perform.h"
#include "ui/midi/midi_learn.h"

namespace quorvane {

void run_midi_step(App& app, Gui& gui) { run_midi_step(app, gui, escape_pressed()); }

void run_midi_step(App& app, Gui& gui, bool escape) {
    for (const std::string& banner : handle_learn_keys(app.learn_mode, app.midi, app.midi_window_open, escape))
        draw_learn_banner(gui, banner);
    for (const MidiEvent& event : app.midi.poll()) perform_midi_event(app, event, gui);
    // The nudge offset (on-screen buttons, MIDI nudge and jog) goes out with or without a
    // controller.
    apply_jog_and_nudge(app, gui);
    send_controller_lights(app);
}

}  // namespace quorvane
