/*
 * Saves the MIDI mapping to a file picked in a dialog and reads one back into the live MidiState.
 * Each menu entry runs one function that asks for a path, does the work and returns a sentence for
 * the status. Success and failure both come back as such text, so an empty result means only that
 * the dialog was cancelled.
 */
#include "ui/midi/midi_file_menu.h"

#include <fmt/format.h>
#include <imgui.h>

#include <system_error>

#include "core/files.h"
#include "core/utf8.h"

namespace quorvane {
FileFilter midi_mapping_filter() { return FileFilter{"Mapping MIDI Quorvane", {"quorvane-midi"}}; }

std::string proposed_mapping_file_name(const MidiState& midi) {
    // Used as the device layer names it: the user sees and may change it in the dialog.
    const std::string name = midi.input_names.empty() ? "Mon contrôleur" : midi.input_names.front();
    return fmt::format("{}.quorvane-midi", name);
}

std::optional<std::string> save_mapping_with_dialog(const MidiState& midi, FileDialogs& dialogs) {
    const auto path = dialogs.save_file({midi_mapping_filter()}, proposed_mapping_file_name(midi));
    if (!path) return std::nullopt;
    // Written beside the chosen file first, then renamed over it: an old file there is
    // replaced whole or not at all.
    std::error_code error;
    // The kept lines are passed along with the bindings, so both reach the file. If the write
    // fails without setting a code, the message falls back to a general I/O error instead of
    // printing "success".
    if (!write_file_replacing(*path, format_midi_mapping(midi.mapping, midi.kept_mapping_lines), &error)) {
        return fmt::format("Mapping non enregistré : {}",
                           file_error_text(error ? error : std::make_error_code(std::errc::io_error)));
    }
    return fmt::format("Mapping MIDI enregistré : {}", *path);
}

std::optional<std::string> open_mapping_with_dialog(MidiState& midi, FileDialogs& dialogs) {
    const auto path = dialogs.open_file({midi_mapping_filter()});
    if (!path) return std::nullopt;
    const FileRead read = read_file(*path);
    if (read.status == FileReadStatus::missing)
        return fmt::format("Mapping illisible : {}",
                           file_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    if (read.status != FileReadStatus::ok)
        return fmt::format("Mapping illisible : {}",
                           file_error_text(read.error ? read.error : std::make_error_code(std::errc::io_error)));
    // Each check returns before replace_mapping is reached, so a missing, unreadable or non-UTF-8
    // file leaves the current mapping as it was.
    if (!is_valid_utf8(read.bytes))
        return fmt::format("Mapping illisible : {}", "le fichier n'est pas du texte UTF-8");
    const std::size_t count = midi.replace_mapping(read.bytes);
    return fmt::format("Mapping MIDI ouvert : {} commandes", count);
}

void midi_mapping_file_menu(MidiState& midi, FileDialogs& dialogs, std::string& status) {
    if (ImGui::MenuItem("Enregistrer le mapping MIDI…")) {
        ImGui::CloseCurrentPopup();
        // A cancelled dialog leaves the previous status message in place.
        if (auto text = save_mapping_with_dialog(midi, dialogs)) status = std::move(*text);
    }
    if (ImGui::MenuItem("Ouvrir un mapping MIDI…")) {
        ImGui::CloseCurrentPopup();
        if (auto text = open_mapping_with_dialog(midi, dialogs)) status = std::move(*text);
    }
}

}  // namespace quorvane
