#pragma once
// The steps of the per-frame update that change the application's state without drawing,
// and their helpers. UI thread only; none waits on a channel.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.h"

namespace quorvane {

class App;

// Step 1: takes the running library load's message, if one came. An error text becomes the
// status; a library replaces the installed one, re-links the decks by their paths and resets
// the selection.
void install_library_load(App& app);
// Step 3: drops every track buffer the engine handed back, on this thread.
void drop_released_tracks(App& app);
// Step 4: the first dropped folder or ".xml" file starts a scan or an import.
void open_dropped_library(App& app, Gui& gui);
// A folder starts a scan, any other path an iTunes import.
void load_library_source(App& app, const std::string& path, Gui& gui);
// Step 5: recomputes the track table's rows when they are marked stale.
void refresh_displayed_tracks(App& app);
// Step 9: while a progressive return to normal speed runs, the pitch follows the engine's
// speed; the return ends within 1e-9 of normal speed.
void finish_speed_returns(App& app, Gui& gui);
// Step 12: stores the batch analysis results and ends the batch once its thread is gone.
void receive_analysis_results(App& app);
// Step 14: writes the changed 16-band settings once no pointer button is held.
void save_deck_graphic_eq_settings(App& app, bool pointer_button_held);
// Step 16: sends each deck's beat period when it moved by more than 1e-4 s.
void send_beat_periods(App& app);
// The current tempo of the audible deck: (1 + pitch) × BPM; none without one.
std::optional<double> audible_tempo(const App& app);

// The first path that names an existing folder or has the extension "xml" in any case.
std::optional<std::string> first_library_drop(std::vector<std::string> paths);

// The status after a library load: tracks, playlists but the whole-library one, source name.
std::string library_loaded_text(std::size_t tracks, std::size_t playlists, std::string_view source);

}  // namespace quorvane
