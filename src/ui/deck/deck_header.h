#pragma once
// The top of a deck column: the cover square (a record drawing without a cover, the deck
// badge in its corner) and, to its right, the status word, title, artist and album.
// UI thread only, inside a frame.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/gui.h"

namespace quorvane {

class App;
struct DeckUi;
struct Library;

inline constexpr float COVER_SIDE = 84.0f;

void deck_header(App& app, Gui& gui, std::size_t deck);

// The header's text column: status word (when not empty), title, artist, then the album
// of the deck's library track when there is one.
void deck_title_block(Gui& gui, const std::string& status, const std::optional<Library>& library,
                      const DeckUi& deck_ui, std::size_t deck);

// The album line of the deck's library track: none without a library, for an index
// outside its tracks or for an empty album.
std::optional<std::string> deck_album(const std::optional<Library>& library, const DeckUi& deck_ui);

}  // namespace quorvane
