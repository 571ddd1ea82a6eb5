#pragma once
// The library panel, the window's left column: where the music comes from, how far a scan
// has gone, the list playback controls, the playlists, the search field and the track
// table. It keeps nothing between frames: the browser state lives in the application object.
#include <cstddef>
#include <optional>

#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

class App;

void library_panel(App& app, Gui& gui);
// "Ouvrir l'XML…", "Scanner un dossier…" and "↻".
void library_source_buttons(App& app, Gui& gui);
// One selectable row per playlist; the index of the row clicked (the last one when several).
std::optional<std::size_t> playlist_row(Gui& gui, const Library& library, std::size_t selected_playlist);
// "Morceaux · {}" and, at the right, the analysis control.
void track_count_header(App& app, Gui& gui, bool& start_analysis);

// The text of a playlist row: four spaces per depth, the icon ("♫" all tracks, "▸" folder,
// "≡" other), two spaces, the name.
std::string playlist_row_text(const Playlist& playlist, std::size_t index);
// The width of each of the two wide source buttons in a row of width `available`.
float source_button_width(float available, float spacing);

}  // namespace quorvane
