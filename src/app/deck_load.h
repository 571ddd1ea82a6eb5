#pragma once
// Loading a library track onto a deck: the request (checks, the deck's fields, a detached
// deck-load thread), the installation of the deck's latest result in the per-frame update,
// and storing what a deck knows of its file in the analysis memory. UI thread only.
#include <cstddef>
#include <optional>

#include "analysis/memory.h"
#include "platform/gui.h"

namespace quorvane {

class App;
struct DeckUi;

// The deck-load request for track `track_index` of the library (an index of the current
// library). With `stop_first` (list playback) a playing deck is paused first; otherwise a
// playing deck refuses with a status text. A track without a local file only gets the deck
// message. Does nothing without a library or for an index outside it.
void load_track_on_deck(App& app, std::size_t deck, std::size_t track_index, Gui& gui, bool stop_first);

// Takes every waiting deck-load result and installs each deck's latest one.
void install_load_result(App& app);

// What the deck knows of its installed track (tempo, first beat, key, hot cues); none
// without a track or while a load is pending (the hot cues then belong to the coming file
// and the installed track to the former one).
std::optional<TrackAnalysis> deck_analysis(const DeckUi& ui);

// Stores deck_analysis under the installed track's own file, and saves the memory file when
// that changed anything. Nothing without a track or while a load is pending.
void remember_deck_analysis(App& app, std::size_t deck);

// Texts of the load request.
inline constexpr const char* NO_LOCAL_FILE_TEXT = "Ce morceau n'a pas de fichier local (iCloud ?)";
inline constexpr const char* UNTITLED_TEXT = "Sans titre";

}  // namespace quorvane
