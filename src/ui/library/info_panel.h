#pragma once
// The information panel, the window's right column: what is heard now (the deck's cover or
// a drawn record, the track's library data), then one album (of the chosen track, else of
// the track heard now), track by track, with "Lire l'album". UI thread only.
#include <cstddef>
#include <optional>
#include <string>

#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

class App;

void info_panel(App& app, Gui& gui);

// The deck the panel shows: the louder deck, else the first deck holding a track.
std::optional<std::size_t> shown_deck(const App& app);
// "En lecture · platine A" / "… B" when the shown deck plays, else "En lecture".
std::string now_playing_title(const App& app, std::optional<std::size_t> deck);
// The detail line: year, genre and "{:.1} BPM détectés", joined by " · ".
std::string detail_line(const Track& track, std::optional<double> detected_bpm);
// An album row: "{:>2}  {}" with the track number (two spaces without one) and the title.
std::string album_row_text(const Track& track);

}  // namespace quorvane
