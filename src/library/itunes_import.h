#pragma once
// Reading an iTunes / Music library exported in XML into a Library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/library.h"
#include "library/plist.h"
#include "platform/environment.h"

namespace quorvane {

// The library read from the XML export, or a French error text. Runs on the import thread;
// the file streams through, only the library being built is held.
LibraryLoad import_itunes_library(const std::string& path);

// The same from a document already in memory (source = the given path).
LibraryLoad import_itunes_library_text(std::string_view text, const std::string& source);

// The keys of a track dictionary that the import reads, and the one a key text names (-1 for
// the others).
enum TrackKey : int {
    k_movie, k_tv_show, k_podcast, k_music_video, k_track_type, k_name, k_artist, k_album,
    k_album_artist, k_genre, k_year, k_disc_number, k_track_number, k_bpm, k_total_time,
    k_location, k_track_id, k_count
};

int track_key_of(std::string_view key);

// Track ID -> index of the track in the library being built.
using TrackIdMap = std::unordered_map<std::int64_t, std::size_t>;

// The indices named by the Track IDs of a "Playlist Items" array (its items that are
// dictionaries with an integer "Track ID"), in order, unknown identifiers left out.
std::vector<std::size_t> playlist_item_indices(const std::vector<std::int64_t>& item_ids, const TrackIdMap& ids);

// One playlist of the XML with its place in the folder tree.
struct PlaylistRecord {
    Playlist playlist;
    std::string persistent_id;
    std::string parent_id;
};

// Appends the descendants of the playlist `parent_id` depth first, children in document
// order, each directly followed by its own subtree. Works with an explicit stack, so a
// deep chain of folders cannot exhaust the thread's stack.
void append_child_playlists(const std::vector<PlaylistRecord>& records, const std::string& parent_id,
                            std::uint64_t depth, std::vector<Playlist>& out, std::vector<bool>& visited);

// The top-level playlists with their subtrees, in the order the browser shows them.
std::vector<Playlist> place_playlists(const std::vector<PlaylistRecord>& records);

// The local path of a "Location" file URL; none for anything else.
std::optional<std::string> itunes_location(std::string_view url);

// The entry's key read as the identifier of a track without "Track ID"; -1 when it is
// not a decimal integer in range.
std::int64_t track_key_identifier(std::string_view key);

// The twelve default places of the XML export under the home folder (HOME, else
// USERPROFILE); empty without a home folder.
std::vector<std::string> itunes_library_candidates(const Environment& env = system_environment());

}  // namespace quorvane
