#pragma once
// Saving the MIDI mapping to a ".quorvane-midi" file and opening one, from the MIDI
// window's "Fichier…" menu and the end of the configuration menu.
#include <optional>
#include <string>

#include "midi/midi_state.h"
#include "platform/file_dialog.h"

namespace quorvane {

// The one filter of mapping files.
FileFilter midi_mapping_filter();
// "{first connected input}.quorvane-midi", or "Mon contrôleur.quorvane-midi".
std::string proposed_mapping_file_name(const MidiState& midi);

// Asks where to save and writes the whole mapping there. Returns the status text, or
// nothing when the dialog was cancelled.
std::optional<std::string> save_mapping_with_dialog(const MidiState& midi, FileDialogs& dialogs);
// Asks for a mapping file and replaces the mapping with it. Returns the status text, or
// nothing when the dialog was cancelled.
std::optional<std::string> open_mapping_with_dialog(MidiState& midi, FileDialogs& dialogs);

// The two menu entries, inside an open menu or popup; `status` receives the message.
void midi_mapping_file_menu(MidiState& midi, FileDialogs& dialogs, std::string& status);

}  // namespace quorvane
