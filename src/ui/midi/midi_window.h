#pragma once
// The "Contrôleur MIDI" window: the connected controllers, the refresh of the ports, the
// mapping file menu, the direction of the pitch fader, the last message received, and the
// 118 actions with their bindings, each of which can be learned or forgotten.
#include <optional>
#include <string>

#include "midi/midi_state.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"

namespace quorvane {

// What the window reads and changes of the application object.
struct MidiWindowFields {
    MidiState& midi;
    bool& open;                   // App::midi_window_open
    bool& pitch_fader_up_faster;  // written to the setting midi_pitch when changed here
    FileDialogs& dialogs;
    std::string& status;          // messages of the file menu
    const Environment& env;       // where the settings live
};

// The window's content; "Actualiser" sets `refresh_request`.
void midi_window(Gui& gui, MidiWindowFields& app, bool& refresh_request);
void midi_window_header(Gui& gui, MidiWindowFields& app, bool& refresh_request);
void midi_command_list_area(Gui& gui, MidiState& midi);
void midi_command_list(Gui& gui, MidiState& midi);
void midi_command_row_buttons(Gui& gui, MidiState& midi, const MidiAction& action,
                              const std::optional<MidiBinding>& binding);

// The per-frame window while `open` is set (default size 560 x 640): after drawing, a
// requested refresh replaces the state by one newly opened on the mapping file; closing
// the window clears `open` and the learn target.
void show_midi_window(Gui& gui, MidiWindowFields& app, const std::optional<std::string>& mapping_file);

}  // namespace quorvane
