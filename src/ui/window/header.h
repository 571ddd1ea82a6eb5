#pragma once
// The header panel (the header band with its deck lights and tempo, then at its right end
// the "CONFIG" menu, the tool row and the record button) and the recording controls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/gui.h"
#include "recorder/recorder.h"
#include "ui/widgets.h"

namespace quorvane {

class App;

// The outcome of the last recording start failure or the last finished recording.
struct RecordingOutcome {
    std::string message;              // the status bar's line
    std::optional<std::string> path;  // the recorded file; none for an error
    bool operator==(const RecordingOutcome&) const = default;
};

// The last component of a path as text (invalid UTF-8 replaced); empty without one.
std::string file_name_text(std::string_view path);

// Starts a recording when none runs, stops the running one otherwise. Without an engine a
// start does nothing. The engine's commands go through `engine` (none: dropped).
void toggle_recording(std::optional<Recorder>& recorder, std::optional<RecordingOutcome>& last_recording,
                      EngineHandle* engine, std::uint8_t record_format, std::string_view folder);
// The same on the application object, with the recordings folder of the settings.
void toggle_recording(App& app);

// What the record button shows.
struct RecordButtonFace {
    std::string text;  // "REC" or the elapsed "m:ss"
    bool stop_icon = false;
    bool lit = false;
};
// Idle (no elapsed time) or recording for `elapsed_seconds`.
RecordButtonFace record_button_face(std::optional<double> elapsed_seconds);
// Whole seconds plus nanoseconds ÷ 10^9 since the start.
double seconds_since(std::chrono::steady_clock::time_point start,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Labels of the recording-format box and values of the setting `enregistrement`.
std::string_view record_format_label(std::uint8_t format);
std::string_view record_format_setting_value(std::uint8_t format);

// The header panel's content.
void header_panel(App& app, Gui& gui, bool deck_a_playing, bool deck_b_playing, std::optional<double> tempo);
// The header controls inside the rectangle that the header band leaves for them.
void header_controls_area(App& app, Gui& gui, const HeaderRect& rect);
// The controls at the right of the header band: record button, tool row, "CONFIG".
void header_controls(App& app, Gui& gui);
void record_button(App& app, Gui& gui);
void header_tool_row(App& app, Gui& gui);
// The popup of the recording-format box; `format` changes in place.
void recording_options_menu(App& app, Gui& gui, std::uint8_t& format);
void config_menu_button(App& app, Gui& gui);

// Opens the "Réglages son" window with fresh device lists and the routing in force (the
// default routing without an engine); nothing while it is open.
void open_sound_settings(App& app);

// Starts the file explorer without waiting for it: on the folder, or showing the file
// selected. A failure to start it is ignored.
void show_folder_in_explorer(const std::string& folder);
void show_file_in_explorer(const std::string& file);

}  // namespace quorvane
