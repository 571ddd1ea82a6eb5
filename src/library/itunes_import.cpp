#include "library/itunes_import.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <filesystem>
#include <exception>
#include <new>
#include <utility>

#include <uriparser/Uri.h>

#include "core/paths.h"
#include "core/utf8.h"

namespace quorvane {

namespace {

// The key against a name of the same size, compared as a block of known length.
template <std::size_t N>
bool same_bytes(std::string_view key, const char (&name)[N]) {
    return std::memcmp(key.data(), name, N - 1) == 0;
}

}  // namespace

int track_key_of(std::string_view key) {
    // Every key of every track comes here: by size, then by a byte that tells the names of that
    // size apart, then one comparison.
    const auto is = [&](int k, const auto& name) { return same_bytes(key, name) ? k : -1; };
    switch (key.size()) {
        case 3:
            return is(k_bpm, "BPM");
        case 4:
            return key[0] == 'N' ? is(k_name, "Name") : is(k_year, "Year");
        case 5:
            return key[0] == 'M' ? is(k_movie, "Movie") : key[0] == 'A' ? is(k_album, "Album") : is(k_genre, "Genre");
        case 6:
            return is(k_artist, "Artist");
        case 7:
            return key[0] == 'T' ? is(k_tv_show, "TV Show") : is(k_podcast, "Podcast");
        case 8:
            return key[0] == 'L' ? is(k_location, "Location") : is(k_track_id, "Track ID");
        case 10:
            return key[1] == 'r' ? is(k_track_type, "Track Type") : is(k_total_time, "Total Time");
        case 11:
            return key[0] == 'M' ? is(k_music_video, "Music Video") : is(k_disc_number, "Disc Number");
        case 12:
            return key[0] == 'A' ? is(k_album_artist, "Album Artist") : is(k_track_number, "Track Number");
        default:
            return -1;
    }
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

// A value as the document gives it, for a key the import uses: its type, and its text for a
// text value ("true" or "false" for a boolean).
struct ValueView {
    PlistKind kind = PlistKind::none;
    std::string_view text;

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
        return text;
    }
    std::string string_or_empty() const { return kind == PlistKind::string ? std::string(text) : std::string(); }
};

// The same, holding its text.
struct Value {
    PlistKind kind = PlistKind::none;
    std::string text;

    void set(PlistKind k, std::string_view t) {
        kind = k;
        text.assign(t);
    }
    ValueView view() const { return {kind, text}; }
};

// Tracks as the document gives them, handed from the thread that reads the document to the one
// that builds the tracks: per track, the last value of each key the import reads, then its key
// in "Tracks".
struct TrackBatch {
    struct Text {
        PlistKind kind = PlistKind::none;
        std::size_t at = 0, size = 0;  // in `bytes`
    };
    static constexpr std::size_t TEXTS_PER_TRACK = k_count + 1;

    std::string bytes;        // the texts, one after the other
    std::vector<Text> texts;  // TEXTS_PER_TRACK per track
    bool restart = false;     // a "Tracks" section starts again: the tracks before it are dropped

    std::size_t tracks() const { return texts.size() / TEXTS_PER_TRACK; }
    ValueView value(std::size_t track, std::size_t slot) const {
        const Text& t = texts[track * TEXTS_PER_TRACK + slot];
        return {t.kind, std::string_view(bytes).substr(t.at, t.size)};
    }
    void clear() {
        bytes.clear();
        texts.clear();
        restart = false;
    }
};

// The library's tracks built from the batches in turn, with their search texts and the search
// index as it grows, and their identifiers.
class TrackBuilder {
public:
    // Room for the tracks a document of `bytes` may hold, reserved up front: a list that grows
    // fills fresh memory again at each step, and only the part the tracks fill is ever touched.
    explicit TrackBuilder(std::size_t bytes) {
        tracks.reserve(std::min<std::size_t>(bytes / BYTES_PER_TRACK_AT_LEAST, MAX_RESERVED_TRACKS));
        ids.reserve(tracks.capacity());
    }

    void take(const TrackBatch& batch) {
        if (batch.restart) {
            tracks.clear();
            ids.clear();
            index = SearchIndexBuilder();
        }
        for (std::size_t i = 0; i < batch.tracks(); ++i) add(batch, i);
    }

    // The library's own list of tracks (a track moves, its texts stay where they are). A list of
    // blocks moved into a list of the final size held both at the end, and its small blocks cost
    // more to allocate than the moves.
    std::vector<Track> tracks;
    std::vector<std::int64_t> ids;  // each track's identifier
    SearchIndexBuilder index;

private:
    // A track of an export takes at least this much of its text (its keys alone take more), and
    // no more room than for this many tracks is reserved.
    static constexpr std::size_t BYTES_PER_TRACK_AT_LEAST = 512;
    static constexpr std::size_t MAX_RESERVED_TRACKS = 1u << 20;

    void add(const TrackBatch& batch, std::size_t i) {
        const auto slot = [&](int key) { return batch.value(i, static_cast<std::size_t>(key)); };
        if (slot(k_movie).is_true() || slot(k_tv_show).is_true() || slot(k_podcast).is_true() ||
            slot(k_music_video).is_true()) {
            return;
        }
        if (slot(k_track_type).string() == std::optional<std::string_view>("URL")) return;
        ids.push_back(0);
        Track& t = tracks.emplace_back();
        t.title = slot(k_name).string_or_empty();
        t.artist = slot(k_artist).string_or_empty();
        t.album = slot(k_album).string_or_empty();
        t.album_artist = slot(k_album_artist).string_or_empty();
        t.genre = slot(k_genre).string_or_empty();
        t.year = slot(k_year).integer();
        t.disc_number = slot(k_disc_number).integer();
        t.track_number = slot(k_track_number).integer();
        t.bpm = slot(k_bpm).integer();
        if (auto total = slot(k_total_time).integer(); total && *total > 0) {
            t.duration_ms = static_cast<std::uint64_t>(*total);
        }
        if (auto url = slot(k_location).string()) t.location = itunes_location(*url);
        const auto id = slot(k_track_id).integer();
        ids.back() = id ? *id : track_key_identifier(slot(k_count).text);
        t.search_text = track_search_text(t);
        index.add(t.search_text);
    }
};

// The track builder on a thread of its own, a few batches behind the reading of the document:
// the reading thread only copies the values' texts. Without a thread, each batch is built as it
// is handed over.
class TrackPipeline {
public:
    explicit TrackPipeline(std::size_t bytes) : builder_(bytes) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    TrackPipeline(const TrackPipeline&) = delete;
    TrackPipeline& operator=(const TrackPipeline&) = delete;

    // An import abandoned half-way: the batches still waiting are dropped.
    ~TrackPipeline() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closed_ = abandoned_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The batch being filled by the reading thread.
    TrackBatch& batch() { return filling_; }
    bool batch_is_full() const {
        return filling_.tracks() >= BATCH_TRACKS || filling_.bytes.size() >= BATCH_BYTES;
    }

    // Hands the batch over (waiting while as many as allowed wait to be built) and starts an
    // empty one.
    void send() {
        if (!thread_.joinable()) {
            builder_.take(filling_);
            filling_.clear();
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < MAX_WAITING || failure_; });
        if (failure_) {
            filling_.clear();
            return;
        }
        waiting_.push_back(std::move(filling_));
        filling_ = TrackBatch();
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
    }

    // Once the document is read: every batch built (the builder's failure thrown here). The
    // search index is then built on the pipeline's thread while the caller reads the tracks
    // (and only reads them) until it takes the index.
    const TrackBuilder& finish() {
        send();
        if (!thread_.joinable()) {
            index_ = builder_.index.build(builder_.tracks);
            return builder_;
        }
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return built_ || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        return builder_;
    }

    // The tracks, their identifiers and their search index, once it is built.
    TrackBuilder& take(SearchIndex& index) {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        index = std::move(index_);
        return builder_;
    }

private:
    // About 250 tracks of a real export per batch; the batches waiting hold at most a few
    // hundred kilobytes beyond the texts of a single odd track.
    static constexpr std::size_t BATCH_TRACKS = 256;
    static constexpr std::size_t BATCH_BYTES = 64 * 1024;
    static constexpr std::size_t MAX_WAITING = 4;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
            if (abandoned_) return;
            if (closed_ && waiting_.empty()) break;
            TrackBatch batch = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            changed_.notify_all();
            std::exception_ptr failure;
            try {
                builder_.take(batch);
            } catch (...) {
                failure = std::current_exception();
            }
            batch.clear();
            lock.lock();
            if (failure) {
                failure_ = failure;
                changed_.notify_all();
                return;
            }
            if (spare_.size() < MAX_WAITING) spare_.push_back(std::move(batch));
        }
        built_ = true;
        lock.unlock();
        changed_.notify_all();
        try {
            index_ = builder_.index.build(builder_.tracks);
        } catch (...) {
            // Read once the thread has ended (take joins it first).
            failure_ = std::current_exception();
        }
    }

    TrackBuilder builder_;
    TrackBatch filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TrackBatch> waiting_;  // handed over, not built yet
    std::vector<TrackBatch> spare_;   // built, their room kept for the next ones
    bool closed_ = false;             // no batch will follow
    bool abandoned_ = false;          // the import stopped: none is built any more
    bool built_ = false;              // every batch is built, the index is being built
    SearchIndex index_;
    std::exception_ptr failure_;      // the builder's
    std::thread thread_;
};

// The import as the document streams by: the root (depth 0), its "Tracks" dictionary and
// "Playlists" array (1), their entries (2), the keys of a track or playlist (3), the items of
// "Playlist Items" (4) and their keys (5). Where the document gives a key twice, the last one
// counts, as for a whole section given twice. Playlist items keep their identifiers until the
// end, when every track (and so the Track ID map) is known.
class ItunesReader final : public PlistEvents {
public:
    explicit ItunesReader(std::size_t bytes) : tracks_(bytes) {}

    bool begin_value(std::size_t depth, PlistKind kind, const std::string_view* key) override {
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
                    tracks_.send();
                    tracks_.batch().restart = true;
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
                    TrackBatch& batch = tracks_.batch();
                    entry_key_ = {PlistKind::string, batch.bytes.size(), key->size()};
                    batch.bytes += *key;
                    for (TrackBatch::Text& t : slot_) t = {};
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
                    if (slot_key_ >= 0) {
                        TrackBatch& batch = tracks_.batch();
                        slot_[slot_key_] = {kind, batch.bytes.size(), text.size()};
                        batch.bytes += text;
                    }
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
        const TrackBuilder& built = tracks_.finish();
        if (root_kind_ != PlistKind::dict) return std::string("ce n'est pas une bibliothèque iTunes");
        if (tracks_kind_ != PlistKind::dict) return std::string("pas de section « Tracks » : est-ce bien l'XML d'iTunes ?");
        // While the search index is built: the playlists, every track in album order first.
        Library library;
        library.source = source;
        library.playlists.push_back(all_tracks_playlist(built.tracks, "Toute la musique"));
        TrackIdMap ids;
        ids.reserve(built.tracks.size());
        for (std::size_t i = 0; i < built.tracks.size(); ++i) ids.insert_or_assign(built.ids[i], i);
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
        library.tracks = std::move(tracks_.take(library.search_index).tracks);
        return library;
    }

private:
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
        TrackBatch& batch = tracks_.batch();
        batch.texts.insert(batch.texts.end(), std::begin(slot_), std::end(slot_));
        batch.texts.push_back(entry_key_);
        if (tracks_.batch_is_full()) tracks_.send();
    }

    void end_playlist() {
        PlaylistSlots& p = playlist_;
        if (p.master.view().is_true() || p.has_kind || p.visible.view().boolean() == std::optional<bool>(false)) return;
        PendingPlaylist r;
        r.record.playlist.name = p.name.view().string_or_empty();
        r.record.playlist.folder = p.folder.view().boolean().value_or(false);
        r.record.persistent_id = p.own.view().string_or_empty();
        r.record.parent_id = p.parent.view().string_or_empty();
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
    // The track being read: its values and key, in the batch's texts.
    TrackBatch::Text slot_[k_count];
    TrackBatch::Text entry_key_;
    int slot_key_ = -1;
    PlaylistSlots playlist_;
    Value* playlist_key_ = nullptr;
    std::optional<std::int64_t> item_id_;
    TrackPipeline tracks_;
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
