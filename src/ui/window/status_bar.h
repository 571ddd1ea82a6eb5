#pragma once
// The status bar at the bottom of the window: where the sound goes (or why there is none),
// the running recording with its lost samples or the outcome of the last one with a button
// that shows the file, and the help text at the right end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/gui.h"
#include "recorder/recorder.h"
#include "ui/window/header.h"

namespace quorvane {

inline constexpr std::string_view STATUS_HELP_TEXT =
    "Q / P : lecture A / B · molette sur la forme d'onde : zoom";

// What the bar shows, from the fields it reads.
struct StatusBarItems {
    std::string output;                       // "Sortie : {}", "Pas de son : {}" or empty
    std::optional<std::string> recording;     // the running recording's line
    std::optional<std::string> last_message;  // the last outcome's message
    std::optional<std::string> show_path;     // the path behind "Afficher"
};
StatusBarItems status_bar_items(const EngineHandle* engine, const std::optional<std::string>& audio_error,
                                const Recorder* recorder, const std::optional<RecordingOutcome>& last_recording);

// " · {} échantillons perdus", or empty for 0.
std::string lost_samples_suffix(std::uint64_t lost);

// The bottom panel's content: a row as high as a button, items vertically centred.
void status_panel(Gui& gui, const EngineHandle* engine, const std::optional<std::string>& audio_error,
                  const Recorder* recorder, const std::optional<RecordingOutcome>& last_recording);
// The help text, right-aligned in what is left of the row.
void footer_line(Gui& gui);

}  // namespace quorvane
