#pragma once
// The music library: tracks, playlists, the album order, the search text and the
// index helpers of the panels and the folder scan. Everything here is pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

struct Track {
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> disc_number;   // absent counts as disc 1 in the album order
    std::optional<std::int64_t> track_number;  // absent counts as 0 in the album order
    std::optional<std::int64_t> bpm;
    std::string title;
    std::string artist;
    std::string album;         // empty: the track belongs to no album
    std::string album_artist;  // empty: `artist` stands in for it
    std::string genre;
    std::string search_text;   // see track_search_text
    std::optional<std::string> location;  // the local audio file (system path text)
    std::uint64_t duration_ms = 0;

    bool operator==(const Track&) const = default;
};

struct Playlist {
    std::string name;
    std::vector<std::size_t> tracks;  // indices into Library::tracks, repeats allowed
    std::uint64_t depth = 0;          // nesting level in the folder tree
    bool folder = false;              // a folder of playlists in its source

    bool operator==(const Playlist&) const = default;
};

// What the per-keystroke filter reads in place of the search texts, built once with the library.
// A query word holds no white space, so each place where it occurs lies inside one piece of a
// text (a run of bytes between spaces and line feeds): the filter searches the library's
// distinct pieces, once each, and takes the tracks that hold the pieces it finds.
struct SearchIndex {
    std::size_t track_count = 0;              // the tracks it was built for
    std::string pieces;                       // every distinct piece once, each followed by a line feed
    std::vector<std::uint32_t> piece_starts;  // where each piece starts, then the end
    std::vector<std::uint32_t> holder_starts; // where each piece's tracks start in `holders`, then the end
    std::vector<std::uint32_t> holders;       // each piece's tracks in ascending order, one list after the other
    std::vector<std::uint32_t> holder_rows;   // per piece, NO_ROW, or its row in `holder_bits` (its list is then empty)
    std::vector<std::uint64_t> holder_bits;   // rows of one bit per track, for the pieces that many tracks hold
    std::vector<std::uint32_t> short_words;   // the common words of one to three bytes (numbered by their bytes), ascending...
    std::vector<std::uint64_t> short_bits;    // ...and for each, a row of one bit per track: the tracks whose text holds it
    static constexpr std::uint32_t NO_ROW = UINT32_MAX;

    bool operator==(const SearchIndex&) const = default;
};

struct Library {
    std::string source;  // the XML file or the folder it was loaded from
    std::vector<Track> tracks;
    std::vector<Playlist> playlists;  // entry 0 holds every track in album order
    SearchIndex search_index;         // see index_search_texts; empty until built
};

// A loaded library, or a French error text for the status line.
using LibraryLoad = std::variant<Library, std::string>;

enum class Ordering { less, equal, greater };

// Artist key (album artist, else artist), album, disc, track number, title bytes.
Ordering compare_album_order(const Track& a, const Track& b);

// The text composed to NFC and lower-cased with the full mapping.
std::string search_key(std::string_view text);

// search_key of title, artist, album and album artist joined by single spaces.
std::string track_search_text(const Track& track);

// Sets every track's search_text.
void fill_search_texts(std::vector<Track>& tracks);

// Builds the library's search index from the tracks' search texts, once, when the library is
// built (the filter falls back to the texts themselves while the index does not match them).
void index_search_texts(Library& library);

// The search index built as the tracks come in, one search text after the other, then whole
// once every track is in (index_search_texts gives the same).
class SearchIndexBuilder {
public:
    // The next track's search text.
    void add(std::string_view search_text);
    // The index of the tracks, whose texts were added in their order; the builder starts afresh.
    SearchIndex build(const std::vector<Track>& tracks);

private:
    std::uint32_t piece_number(std::string_view piece);
    std::string_view piece_text(std::uint32_t p) const;
    void grow();

    std::string pieces_;                      // every distinct piece once, each followed by a line feed
    std::vector<std::uint32_t> piece_starts_; // where each piece starts
    std::vector<std::uint64_t> hashes_;       // each piece's hash
    std::vector<std::uint32_t> slots_;        // the table: piece number + 1, 0 where free
    std::vector<std::uint32_t> held_;         // the pieces of every track in turn...
    std::vector<std::uint32_t> held_ends_;    // ...up to here for each track
    std::vector<std::uint32_t> last_holder_;  // per piece, the last track that held it, plus 1
};

// Completes a library once all its tracks are in: every track's search text, the search index
// and playlist 0, named `all_name`, with every track in album order.
void complete_library_tracks(Library& library, std::string all_name);

// The playlist of every track in album order, named `name`.
Playlist all_tracks_playlist(const std::vector<Track>& tracks, std::string name);

// Stable sort of the indices by the album order.
void sort_album_order(const std::vector<Track>& tracks, std::vector<std::size_t>& indices);

// Every track index 0..n-1 in album order (the all-tracks playlist).
std::vector<std::size_t> album_ordered_indices(const std::vector<Track>& tracks);

// True when every word is a substring of the track's search text (true without words).
bool track_matches_words(const Library& library, const std::vector<std::string>& words,
                         std::size_t index);

// The playlist's indices, in order and with repeats, whose track matches every word.
std::vector<std::size_t> filter_displayed_tracks(const Library& library,
                                                 const std::vector<std::string>& words,
                                                 const std::vector<std::size_t>& playlist);

// The filter of the shown list as the search field is typed: it keeps the tracks of each word
// of the previous keystroke, so that a keystroke searches only the words it changed. The
// generation names the library (a new one starts the search afresh).
class TrackSearch {
public:
    // The same list as filter_displayed_tracks.
    std::vector<std::size_t> filter(const Library& library, std::uint64_t generation,
                                    const std::vector<std::string>& words, const std::vector<std::size_t>& playlist);

private:
    struct Word {
        std::string text;
        std::vector<std::uint64_t> tracks;  // one bit per track: those whose text holds the word
    };
    std::uint64_t generation_ = 0;  // the library the kept words belong to
    std::vector<Word> words_;
};

// The artist that names a track's album: album_artist, else artist.
std::string_view album_artist_key(const Track& track);

bool same_album(const Library& library, std::size_t index, std::string_view album,
                std::string_view artist_key);
std::vector<std::size_t> collect_album_indices(const Library& library, std::string_view album,
                                               std::string_view artist_key);

// The tracks of the track's album in album order; the track alone when it has no album.
std::vector<std::size_t> album_track_indices(const Library& library, std::size_t index);

// Indices, in track order, of the tracks whose location lies inside the folder.
std::vector<std::size_t> folder_track_indices(const std::vector<Track>& tracks,
                                              std::string_view folder);

}  // namespace quorvane
