#include "library/itunes_import.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <exception>
#include <new>
#include <utility>

#include <uriparser/Uri.h>

#include "core/paths.h"
#include "core/utf8.h"

namespace quorvane {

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

namespace {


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

// One value read for a key the import uses: its type, and its text for a text value.
struct Value {
    PlistKind kind = PlistKind::none;
    std::string text;

    void set(PlistKind k, std::string_view t) {
        kind = k;
        text.assign(t);  // in the room of the previous track's value
    }

    bool is_true() const { return kind == PlistKind::boolean && text == "true"; }
    std::optional<bool> boolean() const {
        if (kind != PlistKind::boolean) return std::nullopt;
        return text == "true";
    }
    std::optional<std::int64_t> integer() const {
        return kind == PlistKind::integer ? parse_plist_integer(text) : std::nullopt;
    }
    std::optional<std::string_view> string() const {
        if (kind != PlistKind::string) return std::nullopt;
        return std::string_view(text);
    }
    std::string string_or_empty() const { return kind == PlistKind::string ? text : std::string(); }
};

// The import as the document streams by: the root (depth 0), its "Tracks" dictionary and
// "Playlists" array (1), their entries (2), the keys of a track or playlist (3), the items of
// "Playlist Items" (4) and their keys (5). Where the document gives a key twice, the last one
// counts, as for a whole section given twice. Playlist items keep their identifiers until the
// end, when every track (and so the Track ID map) is known.
class ItunesReader final : public PlistEvents {
public:
    // Room for the tracks a document of `bytes` may hold, reserved up front: a list that grows
    // fills fresh memory again at each step, and only the part the tracks fill is ever touched.
    explicit ItunesReader(std::size_t bytes) {
        tracks_.reserve(std::min<std::size_t>(bytes / BYTES_PER_TRACK_AT_LEAST, MAX_RESERVED_TRACKS));
        track_ids_.reserve(tracks_.capacity());
    }

    bool begin_value(std::size_t depth, PlistKind kind, std::optional<std::string_view> key) override {
        switch (depth) {
            case 0:
                root_kind_ = kind;
                return false;
            case 1:
                section_ = Section::other;
                if (root_kind_ != PlistKind::dict || !key) return false;
                if (*key == "Tracks") {
                    section_ = Section::tracks;
                    tracks_kind_ = kind;
                    tracks_.clear();
                    track_ids_.clear();
                } else if (*key == "Playlists") {
                    section_ = Section::playlists;
                    playlists_kind_ = kind;
                    records_.clear();
                }
                return false;
            case 2:
                in_entry_ = kind == PlistKind::dict &&
                            ((section_ == Section::tracks && tracks_kind_ == PlistKind::dict && key) ||
                             (section_ == Section::playlists && playlists_kind_ == PlistKind::array));
                if (!in_entry_) return false;
                if (section_ == Section::tracks) {
                    entry_key_ = *key;
                    for (Value& v : slot_) v.kind = PlistKind::none;
                } else {
                    playlist_ = PlaylistSlots{};
                }
                return false;
            case 3:
                in_items_ = false;
                if (!in_entry_ || !key) return false;
                if (section_ == Section::tracks) {
                    slot_key_ = track_key_of(*key);
                    return slot_key_ >= 0;
                }
                return begin_playlist_key(*key, kind);
            case 4:
                in_item_ = in_items_ && kind == PlistKind::dict;
                item_id_.reset();
                return false;
            case 5:
                return in_item_ && key && *key == "Track ID";
            default:
                return false;
        }
    }

    void end_value(std::size_t depth, PlistKind kind, std::string_view text) override {
        switch (depth) {
            case 1:
                section_ = Section::other;
                break;
            case 2:
                if (in_entry_) {
                    if (section_ == Section::tracks) end_track();
                    else end_playlist();
                }
                in_entry_ = false;
                break;
            case 3:
                if (!in_entry_) break;
                if (section_ == Section::tracks) {
                    if (slot_key_ >= 0) slot_[slot_key_].set(kind, text);
                    slot_key_ = -1;
                } else if (playlist_key_) {
                    playlist_key_->set(kind, text);
                    playlist_key_ = nullptr;
                }
                if (kind == PlistKind::array) in_items_ = false;
                break;
            case 4:
                if (in_item_ && item_id_) playlist_.items.push_back(*item_id_);
                in_item_ = false;
                break;
            case 5:
                if (in_item_) item_id_ = kind == PlistKind::integer ? parse_plist_integer(text) : std::nullopt;
                break;
            default:
                break;
        }
    }

    LibraryLoad finish(const std::string& source) {
        if (root_kind_ != PlistKind::dict) return std::string("ce n'est pas une bibliothèque iTunes");
        if (tracks_kind_ != PlistKind::dict) return std::string("pas de section « Tracks » : est-ce bien l'XML d'iTunes ?");
        Library library;
        library.source = source;
        TrackIdMap ids;
        ids.reserve(tracks_.size());
        for (std::size_t i = 0; i < tracks_.size(); ++i) ids.insert_or_assign(track_ids_[i], i);
        library.tracks = std::move(tracks_);
        track_ids_ = {};

        complete_library_tracks(library, "Toute la musique");

        std::vector<PlaylistRecord> records;
        records.reserve(records_.size());
        for (PendingPlaylist& p : records_) {
            p.record.playlist.tracks = playlist_item_indices(p.items, ids);
            p.items = {};
            records.push_back(std::move(p.record));
        }
        records_ = {};
        std::vector<Playlist> placed = place_playlists(records);
        for (Playlist& p : placed) library.playlists.push_back(std::move(p));
        return library;
    }

private:
    // A track of an export takes at least this much of its text (its keys alone take more), and
    // no more room than for this many tracks is reserved.
    static constexpr std::size_t BYTES_PER_TRACK_AT_LEAST = 512;
    static constexpr std::size_t MAX_RESERVED_TRACKS = 1u << 20;

    enum class Section { other, tracks, playlists };
    struct PlaylistSlots {
        Value master, visible, name, folder, own, parent;
        bool has_kind = false;
        std::vector<std::int64_t> items;
    };
    struct PendingPlaylist {
        PlaylistRecord record;
        std::vector<std::int64_t> items;  // the Track IDs of its items, resolved at the end
    };

    bool begin_playlist_key(std::string_view key, PlistKind kind) {
        playlist_key_ = nullptr;
        if (key == "Master") playlist_key_ = &playlist_.master;
        else if (key == "Distinguished Kind") playlist_.has_kind = true;
        else if (key == "Visible") playlist_key_ = &playlist_.visible;
        else if (key == "Playlist Items") {
            playlist_.items.clear();
            in_items_ = kind == PlistKind::array;
        } else if (key == "Name") playlist_key_ = &playlist_.name;
        else if (key == "Folder") playlist_key_ = &playlist_.folder;
        else if (key == "Playlist Persistent ID") playlist_key_ = &playlist_.own;
        else if (key == "Parent Persistent ID") playlist_key_ = &playlist_.parent;
        return playlist_key_ != nullptr;
    }

    void end_track() {
        const Value* slot = slot_;
        if (slot[k_movie].is_true() || slot[k_tv_show].is_true() || slot[k_podcast].is_true() ||
            slot[k_music_video].is_true()) {
            return;
        }
        if (slot[k_track_type].string() == std::optional<std::string_view>("URL")) return;
        track_ids_.push_back(0);
        Track& t = tracks_.emplace_back();
        t.title = slot[k_name].string_or_empty();
        t.artist = slot[k_artist].string_or_empty();
        t.album = slot[k_album].string_or_empty();
        t.album_artist = slot[k_album_artist].string_or_empty();
        t.genre = slot[k_genre].string_or_empty();
        t.year = slot[k_year].integer();
        t.disc_number = slot[k_disc_number].integer();
        t.track_number = slot[k_track_number].integer();
        t.bpm = slot[k_bpm].integer();
        if (auto total = slot[k_total_time].integer(); total && *total > 0) {
            t.duration_ms = static_cast<std::uint64_t>(*total);
        }
        if (auto url = slot[k_location].string()) t.location = itunes_location(*url);
        const auto id = slot[k_track_id].integer();
        track_ids_.back() = id ? *id : track_key_identifier(entry_key_);
    }

    void end_playlist() {
        PlaylistSlots& p = playlist_;
        if (p.master.is_true() || p.has_kind || p.visible.boolean() == std::optional<bool>(false)) return;
        PendingPlaylist r;
        r.record.playlist.name = p.name.string_or_empty();
        r.record.playlist.folder = p.folder.boolean().value_or(false);
        r.record.persistent_id = p.own.string_or_empty();
        r.record.parent_id = p.parent.string_or_empty();
        r.items = std::move(p.items);
        records_.push_back(std::move(r));
    }

    PlistKind root_kind_ = PlistKind::none;
    PlistKind tracks_kind_ = PlistKind::none;
    PlistKind playlists_kind_ = PlistKind::none;
    Section section_ = Section::other;
    bool in_entry_ = false;  // inside a track or playlist dictionary
    bool in_items_ = false;  // inside its "Playlist Items" array
    bool in_item_ = false;   // inside one of its item dictionaries
    std::string entry_key_;
    Value slot_[k_count];
    int slot_key_ = -1;
    PlaylistSlots playlist_;
    Value* playlist_key_ = nullptr;
    std::optional<std::int64_t> item_id_;
    // The library's own list of tracks, grown as the document is read (a track moves, its
    // texts stay where they are). A list of blocks moved into a list of the final size held
    // both at the end, and its small blocks cost more to allocate than the moves.
    std::vector<Track> tracks_;
    std::vector<std::int64_t> track_ids_;
    std::vector<PendingPlaylist> records_;
};

template <typename Read>
LibraryLoad import_with(Read&& read, const std::string& source, std::size_t bytes) {
    try {
        ItunesReader reader(bytes);
        if (auto error = read(reader)) return "XML illisible : " + *error;
        return reader.finish(source);
    } catch (const std::bad_alloc&) {
        return std::string("XML illisible : mémoire insuffisante");
    } catch (const std::exception& e) {
        return std::string("XML illisible : ") + e.what();
    }
}

}  // namespace

std::vector<std::size_t> playlist_item_indices(const std::vector<std::int64_t>& item_ids, const TrackIdMap& ids) {
    std::vector<std::size_t> out;
    out.reserve(item_ids.size());
    for (std::int64_t id : item_ids) {
        auto it = ids.find(id);
        if (it != ids.end()) out.push_back(it->second);
    }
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
    // One text, decoded and turned into the system's path in place (room for the two leading
    // backslashes of a network path).
    std::string buffer;
    buffer.reserve(rest.size() + 2);
    buffer.assign(rest);
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    // %00 would cut the path short at the system's interface and name another file.
    if (buffer.find('\0') != std::string::npos) return std::nullopt;
    if (!is_valid_utf8(buffer)) buffer = utf8_lossy(buffer);
    if (buffer.size() >= 3 && buffer[0] == '/' && buffer[2] == ':') {
        buffer.erase(0, 1);
        std::replace(buffer.begin(), buffer.end(), '/', '\\');
        return buffer;
    }
    if (!buffer.empty() && buffer[0] == '/') return buffer;
    std::replace(buffer.begin(), buffer.end(), '/', '\\');
    buffer.insert(0, "\\\\");
    return buffer;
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

LibraryLoad import_itunes_library_text(std::string_view text, const std::string& source) {
    return import_with([&](PlistEvents& events) { return read_plist_text(text, events); }, source, text.size());
}

LibraryLoad import_itunes_library(const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(native_path(path), ec);
    return import_with([&](PlistEvents& events) { return read_plist_file(path, events); }, path,
                       ec ? 0 : static_cast<std::size_t>(bytes));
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
