#include "library/itunes_import.h"

#include <charconv>
#include <exception>
#include <new>
#include <utility>

#include <uriparser/Uri.h>

#include "core/paths.h"
#include "core/utf8.h"

namespace quorvane {
namespace {

// The keys of a track dictionary that the import reads.
enum TrackKey : int {
    k_movie, k_tv_show, k_podcast, k_music_video, k_track_type, k_name, k_artist, k_album,
    k_album_artist, k_genre, k_year, k_disc_number, k_track_number, k_bpm, k_total_time,
    k_location, k_track_id, k_count
};

int track_key_of(std::string_view key) {
    switch (key.size()) {
        case 3:
            if (key == "BPM") return k_bpm;
            break;
        case 4:
            if (key == "Name") return k_name;
            if (key == "Year") return k_year;
            break;
        case 5:
            if (key == "Movie") return k_movie;
            if (key == "Album") return k_album;
            if (key == "Genre") return k_genre;
            break;
        case 6:
            if (key == "Artist") return k_artist;
            break;
        case 7:
            if (key == "TV Show") return k_tv_show;
            if (key == "Podcast") return k_podcast;
            break;
        case 8:
            if (key == "Location") return k_location;
            if (key == "Track ID") return k_track_id;
            break;
        case 10:
            if (key == "Track Type") return k_track_type;
            if (key == "Total Time") return k_total_time;
            break;
        case 11:
            if (key == "Music Video") return k_music_video;
            if (key == "Disc Number") return k_disc_number;
            break;
        case 12:
            if (key == "Album Artist") return k_album_artist;
            if (key == "Track Number") return k_track_number;
            break;
        default:
            break;
    }
    return -1;
}

std::string text_of(PlistNode v) {
    auto s = v.string();
    return s ? std::string(*s) : std::string();
}

bool is_true(PlistNode v) { return v.boolean().value_or(false); }

// Builds the placement of playlists once for a whole import: records by parent
// identifier, with one shared cursor per parent.
class PlaylistPlacer {
public:
    PlaylistPlacer(const std::vector<PlaylistRecord>& records, std::vector<Playlist>& out, std::vector<bool>& visited)
        : records_(records), out_(out), visited_(visited) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            children_[records[i].parent_id].indices.push_back(i);
        }
    }

    // Every child of `parent_id` not yet placed, each followed by its subtree.
    void place_children(const std::string& parent_id, std::uint64_t depth) {
        struct Frame {
            Children* children;
            std::uint64_t depth;
        };
        std::vector<Frame> stack;
        auto push = [&](const std::string& id, std::uint64_t d) {
            auto it = children_.find(id);
            if (it != children_.end()) stack.push_back({&it->second, d});
        };
        push(parent_id, depth);
        while (!stack.empty()) {
            Frame& f = stack.back();
            Children& c = *f.children;
            // Every child before the cursor is placed already: the cursor only moves on.
            while (c.cursor < c.indices.size() && visited_[c.indices[c.cursor]]) ++c.cursor;
            if (c.cursor == c.indices.size()) {
                stack.pop_back();
                continue;
            }
            std::size_t j = c.indices[c.cursor];
            std::uint64_t d = f.depth;
            visited_[j] = true;
            out_.push_back(records_[j].playlist);
            out_.back().depth = d;
            if (!records_[j].persistent_id.empty()) push(records_[j].persistent_id, d + 1);
        }
    }

private:
    struct Children {
        std::vector<std::size_t> indices;
        std::size_t cursor = 0;
    };
    const std::vector<PlaylistRecord>& records_;
    std::vector<Playlist>& out_;
    std::vector<bool>& visited_;
    std::unordered_map<std::string, Children> children_;
};

LibraryLoad import_from_document(PlistDocument doc, const std::string& source) {
    if (!doc.ok()) return std::string("XML illisible : ") + doc.error;
    const PlistNode root = doc.root;
    if (!root.is(PlistKind::dict)) return std::string("ce n'est pas une bibliothèque iTunes");
    PlistNode tracks_node;
    PlistNode playlists_node;
    root.for_each_entry([&](std::string_view key, PlistNode value) {
        if (key == "Tracks") tracks_node = value;
        if (key == "Playlists") playlists_node = value;
    });
    if (!tracks_node.is(PlistKind::dict)) {
        return std::string("pas de section « Tracks » : est-ce bien l'XML d'iTunes ?");
    }

    Library library;
    library.source = source;
    const std::size_t entry_count = tracks_node.entry_count();
    library.tracks.reserve(entry_count);
    TrackIdMap ids;
    ids.reserve(entry_count);

    tracks_node.for_each_entry([&](std::string_view entry_key, PlistNode entry) {
        if (!entry.is(PlistKind::dict)) return;
        PlistNode slot[k_count];
        entry.for_each_entry([&](std::string_view key, PlistNode value) {
            int k = track_key_of(key);
            if (k >= 0) slot[k] = value;  // a key written twice: the last one counts
        });
        if (is_true(slot[k_movie]) || is_true(slot[k_tv_show]) || is_true(slot[k_podcast]) ||
            is_true(slot[k_music_video])) {
            return;
        }
        if (slot[k_track_type].string() == std::optional<std::string_view>("URL")) return;
        Track t;
        t.title = text_of(slot[k_name]);
        t.artist = text_of(slot[k_artist]);
        t.album = text_of(slot[k_album]);
        t.album_artist = text_of(slot[k_album_artist]);
        t.genre = text_of(slot[k_genre]);
        t.year = slot[k_year].integer();
        t.disc_number = slot[k_disc_number].integer();
        t.track_number = slot[k_track_number].integer();
        t.bpm = slot[k_bpm].integer();
        if (auto total = slot[k_total_time].integer(); total && *total > 0) {
            t.duration_ms = static_cast<std::uint64_t>(*total);
        }
        if (auto url = slot[k_location].string()) t.location = itunes_location(*url);
        std::int64_t id = slot[k_track_id].integer().value_or(0);
        if (!slot[k_track_id].integer()) id = track_key_identifier(entry_key);
        ids.insert_or_assign(id, library.tracks.size());
        library.tracks.push_back(std::move(t));
    });

    fill_search_texts(library.tracks);
    index_search_texts(library);

    Playlist all;
    all.name = "Toute la musique";
    all.tracks = album_ordered_indices(library.tracks);
    library.playlists.push_back(std::move(all));

    std::vector<PlaylistRecord> records;
    playlists_node.for_each_element([&](PlistNode element) {
        if (!element.is(PlistKind::dict)) return;
        PlistNode master, kind, visible, items, name, folder, own, parent;
        bool has_kind = false;
        element.for_each_entry([&](std::string_view key, PlistNode value) {
            if (key == "Master") master = value;
            else if (key == "Distinguished Kind") has_kind = true;
            else if (key == "Visible") visible = value;
            else if (key == "Playlist Items") items = value;
            else if (key == "Name") name = value;
            else if (key == "Folder") folder = value;
            else if (key == "Playlist Persistent ID") own = value;
            else if (key == "Parent Persistent ID") parent = value;
        });
        if (is_true(master) || has_kind || visible.boolean() == std::optional<bool>(false)) return;
        PlaylistRecord r;
        r.playlist.name = text_of(name);
        r.playlist.tracks = playlist_item_indices(items, ids);
        r.playlist.folder = folder.boolean().value_or(false);
        r.persistent_id = text_of(own);
        r.parent_id = text_of(parent);
        records.push_back(std::move(r));
    });
    std::vector<Playlist> placed = place_playlists(records);
    for (Playlist& p : placed) library.playlists.push_back(std::move(p));
    return library;
}

}  // namespace

std::vector<std::size_t> playlist_item_indices(PlistNode items, const TrackIdMap& ids) {
    std::vector<std::size_t> out;
    items.for_each_element([&](PlistNode item) {
        if (!item.is(PlistKind::dict)) return;
        auto id = item.find("Track ID").integer();
        if (!id) return;
        auto it = ids.find(*id);
        if (it != ids.end()) out.push_back(it->second);
    });
    return out;
}

void append_child_playlists(const std::vector<PlaylistRecord>& records, const std::string& parent_id,
                            std::uint64_t depth, std::vector<Playlist>& out, std::vector<bool>& visited) {
    PlaylistPlacer placer(records, out, visited);
    placer.place_children(parent_id, depth);
}

std::vector<Playlist> place_playlists(const std::vector<PlaylistRecord>& records) {
    std::vector<Playlist> out;
    std::vector<bool> visited(records.size(), false);
    std::unordered_map<std::string_view, bool> known;
    known.reserve(records.size());
    for (const PlaylistRecord& r : records) known.emplace(r.persistent_id, true);
    PlaylistPlacer placer(records, out, visited);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (visited[i]) continue;
        const PlaylistRecord& r = records[i];
        if (!r.parent_id.empty() && known.count(r.parent_id)) continue;  // placed under its parent
        visited[i] = true;
        out.push_back(r.playlist);
        out.back().depth = 0;
        if (!r.persistent_id.empty()) placer.place_children(r.persistent_id, 1);
    }
    return out;
}

std::string replace_char(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out) {
        if (c == from) c = to;
    }
    return out;
}

std::optional<std::string> itunes_location(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    if (rest.size() >= 9 && rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    std::string buffer(rest);
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    // %00 would cut the path short at the system's interface and name another file.
    if (buffer.find('\0') != std::string::npos) return std::nullopt;
    std::string decoded = is_valid_utf8(buffer) ? std::move(buffer) : utf8_lossy(buffer);
    if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') {
        return replace_char(std::string_view(decoded).substr(1), '/', '\\');
    }
    if (!decoded.empty() && decoded[0] == '/') return decoded;
    return "\\\\" + replace_char(decoded, '/', '\\');
}

std::int64_t track_key_identifier(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::string_view body = digits;
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    if (body.empty()) return -1;
    for (char c : body) {
        if (c < '0' || c > '9') return -1;
    }
    if (key.size() >= 2 && key[0] == '+' && key[1] == '-') return -1;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
    return value;
}

LibraryLoad import_itunes_library_text(std::string text, const std::string& source) {
    try {
        return import_from_document(parse_plist(std::move(text)), source);
    } catch (const std::bad_alloc&) {
        return std::string("XML illisible : mémoire insuffisante");
    } catch (const std::exception& e) {
        return std::string("XML illisible : ") + e.what();
    }
}

LibraryLoad import_itunes_library(const std::string& path) {
    try {
        return import_from_document(read_plist_file(path), path);
    } catch (const std::bad_alloc&) {
        return std::string("XML illisible : mémoire insuffisante");
    } catch (const std::exception& e) {
        return std::string("XML illisible : ") + e.what();
    }
}

std::vector<std::string> itunes_library_candidates(const Environment& env) {
    std::optional<std::string> home = home_folder(env);
    if (!home) return {};
    std::vector<std::string> out;
    // Joined one name at a time, so that each gets the system's separator.
    const std::string music = path_join(*home, "Music");
    for (const std::string& folder : {path_join(music, "iTunes"), path_join(music, "Music"), music}) {
        for (std::string_view name : {"iTunes Music Library.xml", "iTunes Library.xml", "Library.xml", "Bibliothèque.xml"}) {
            out.push_back(path_join(folder, name));
        }
    }
    return out;
}

}  // namespace quorvane
