#pragma once
// Saved configurations: one ".quorvane" file holding the whole settings file and the MIDI
// mapping. The "CONFIG" menu of the header saves the current setup to such a file and opens
// one; opening replaces the settings file and the mapping and applies them at once.
//
// File: the header line "# Quorvane — configuration", then "[reglages]" and the settings
// lines, then "[midi]" and the mapping lines, every line ended by LF.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_dialog.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// The first 28 bytes of every configuration file.
inline constexpr std::string_view CONFIGURATION_HEADER = "# Quorvane \xE2\x80\x94 configuration";
inline constexpr std::string_view NOT_A_CONFIGURATION = "ce n'est pas un fichier de configuration Quorvane";

// The one filter of the dialogs, and the name proposed when saving.
FileFilter configuration_filter();
inline constexpr std::string_view PROPOSED_CONFIGURATION_NAME = "Ma configuration.quorvane";

// A line holding nothing but Unicode white space (the empty line too).
bool is_blank_line(std::string_view line);

// The configuration text of a settings text and a mapping text; blank lines are left out. A
// content line that would read as a section line ("[midi]", "[reglages]", also behind
// backslashes) is written with one backslash more before it, which the reader removes.
std::string write_configuration(std::string_view settings_text, std::string_view mapping_text);

struct ParsedConfiguration {
    std::string settings;  // each line followed by LF
    std::string midi;
};
// The two texts of a configuration, or NOT_A_CONFIGURATION when the text does not start
// with the header. Content before any section line belongs to the settings; "[reglages]"
// and "[midi]" (white space around them allowed) switch sections, any number of times.
std::variant<ParsedConfiguration, std::string> parse_configuration(std::string_view text);

// Writes the text to the path through a temporary file beside it; the system's error text
// on failure.
std::optional<std::string> write_configuration_file(const std::string& path, std::string_view text);
// Reads the file as UTF-8 text and parses it; the system's error text or the reader's on
// failure.
std::variant<ParsedConfiguration, std::string> read_configuration_file(const std::string& path);

// Re-applies the settings file after it was replaced: the routing (unless a recording
// runs), a new MIDI state, the pitch direction, the recording format, the fade length, the
// 16-band equalisers and the library source.
void apply_configuration(App& app, Gui& gui);

// The two actions of the menu, without the menu. Nothing when the dialog was cancelled,
// else the status text.
std::optional<std::string> save_configuration_with_dialog(App& app);
std::optional<std::string> open_configuration_with_dialog(App& app, Gui& gui);

}  // namespace quorvane
