#pragma once
// The header panel (the header band with its deck lights and tempo, then at its right end
// the "CONFIG" menu, the tool row and the record button) and the recording controls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/recording.h"
#include "platform/gui.h"
#include "ui/widgets.h"

namespace quorvane {

class App;

// What the record button shows.
struct RecordButtonFace {
    std::string text;  // "REC" or the elapsed "m:ss"
    bool stop_icon = false;
    bool lit = false;
};
// Idle (no elapsed time) or recording for `elapsed_seconds`.
RecordButtonFace record_button_face(std::optional<double> elapsed_seconds);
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
// The content of the "CONFIG" menu, inside an open menu or popup.
void config_menu(App& app, Gui& gui);
void config_menu_button(App& app, Gui& gui);

// Starts the file explorer without waiting for it: on the folder, or showing the file
// selected. A failure to start it is ignored.
void show_folder_in_explorer(const std::string& folder);
void show_file_in_explorer(const std::string& file);

}  // namespace quorvane
