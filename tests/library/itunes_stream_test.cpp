// The streaming import against the former importer, which read the whole document into
// pugixml's tree: on generated exports full of the odd cases the two give the same library.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "library/itunes_import.h"
#include "library/plist.h"
#include "support/utf8_path.h"

namespace quorvane {
namespace {
namespace former {

using PlistKind = quorvane::PlistKind;

// A light handle on one element that owns nothing: the PlistDocument it came from must outlive it
// and the string views it returns. A default-constructed node has kind none, and reading or
// walking it yields nothing, so callers need not test for missing values first.
class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(pugi::xml_node node) : node_(node) {}

    PlistKind kind() const;
    bool is(PlistKind k) const { return kind() == k; }

    // The value when the node has that type; none otherwise (an integer outside the
    // signed 64-bit range is none too).
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    std::optional<std::string_view> string() const;

    // Dictionary lookup; with a key written twice the last one wins.
    PlistNode find(std::string_view key) const;

    // Dictionary entries in document order: f(key, value).
    template <typename F>
    void for_each_entry(F&& f) const {
        if (!is(PlistKind::dict)) return;
        // Holds the key still waiting for its value. A second key arriving first, or the end of
        // the dictionary, reports the waiting key with an empty node. For key a, key b, true, the
        // calls are (a, none) and (b, true). An element with no key waiting is ignored.
        pugi::xml_node key;
        for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
            // Steps over text between the elements, which would otherwise be taken for a value.
            if (c.type() != pugi::node_element) continue;
            if (std::string_view(c.name()) == "key") {
                if (key) f(std::string_view(key.child_value()), PlistNode());
                key = c;
            } else if (key) {
                f(std::string_view(key.child_value()), PlistNode(c));
                key = pugi::xml_node();
            }
        }
        if (key) f(std::string_view(key.child_value()), PlistNode());
    }

    // Array elements in order: f(value).
    template <typename F>
    void for_each_element(F&& f) const {
        // Other kinds yield no elements, so a "Playlists" section that is a dictionary gives no
        // playlists.
        if (!is(PlistKind::array)) return;
        for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) f(PlistNode(c));
        }
    }

    std::size_t entry_count() const;

private:
    pugi::xml_node node_;
};


// Text and document sit behind pointers so that the struct can be moved while nodes and views stay
// valid. A short std::string held directly would carry its characters inside itself and change
// their address on a move.
struct PlistDocument {
    std::unique_ptr<std::string> text;  // the parsed bytes, which the document points into
    std::unique_ptr<pugi::xml_document> document;
    PlistNode root;
    std::string error;  // not empty when reading failed: the reader's description

    bool ok() const { return error.empty(); }
};


// A null node has to be caught here, because the lookups hand out such nodes for missing values.
PlistKind PlistNode::kind() const {
    if (!node_ || node_.type() != pugi::node_element) return PlistKind::none;
    return plist_kind(node_.name());
}

std::optional<bool> PlistNode::boolean() const {
    if (!is(PlistKind::boolean)) return std::nullopt;
    // The kind check has already limited the name to a boolean element, so the first letter is
    // enough.
    return node_.name()[0] == 't';
}

std::optional<std::int64_t> PlistNode::integer() const {
    if (!is(PlistKind::integer)) return std::nullopt;
    // An element without text passes an empty string to the parser.
    return parse_plist_integer(node_.child_value());
}

std::optional<std::string_view> PlistNode::string() const {
    if (!is(PlistKind::string)) return std::nullopt;
    // The view covers the first run of text and not the whole content: a string split by a nested
    // element or a comment ends at the split, so "avant", a comment and then more text reads as
    // "avant".
    return std::string_view(node_.child_value());
}

PlistNode PlistNode::find(std::string_view key) const {
    PlistNode found;
    // The walk goes on after a match, which is how the last entry wins. A later repeat without a
    // value therefore replaces an earlier value with none.
    for_each_entry([&](std::string_view k, PlistNode v) {
        if (k == key) found = v;
    });
    return found;
}

// Counts dictionary entries with their repeats and valueless keys, or array elements; a scalar
// gives 0. The import uses it as an upper bound when reserving space.
std::size_t PlistNode::entry_count() const {
    std::size_t n = 0;
    if (is(PlistKind::dict)) {
        for_each_entry([&](std::string_view, PlistNode) { ++n; });
    } else {
        for_each_element([&](PlistNode) { ++n; });
    }
    return n;
}

PlistDocument parse_plist(std::string text) {
    PlistDocument out;
    // The text must reach its final place before parsing, because the in-place load rewrites this
    // buffer and leaves the document pointing into it.
    out.text = std::make_unique<std::string>(std::move(text));
    out.document = std::make_unique<pugi::xml_document>();
    // Embedding stores an element's leading text in the element itself rather than in a child
    // node. The single white space option keeps text made of blanks when it is the sole content,
    // so a title of two spaces does not become empty.
    pugi::xml_parse_result r = out.document->load_buffer_inplace(
        out.text->data(), out.text->size(),
        pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single);
    if (!r) {
        out.error = r.status == pugi::status_out_of_memory
                        ? std::string("mémoire insuffisante")
                        : fmt::format("{} (octet {})", r.description(), r.offset);
        return out;
    }
    pugi::xml_node top = out.document->document_element();
    // A plist wrapper is optional: without one, the top element is itself the value. With one, its
    // first child element counts, and a wrapper holding no element is reported as a reading error.
    if (std::string_view(top.name()) == "plist") {
        pugi::xml_node value = top.first_child();
        while (value && value.type() != pugi::node_element) value = value.next_sibling();
        if (!value) {
            out.error = "la liste de propriétés ne contient aucune valeur";
            return out;
        }
        out.root = PlistNode(value);
    } else {
        out.root = PlistNode(top);
    }
    return out;
}


// Missing values and values of another type both become the empty string.
std::string text_of(PlistNode v) {
    auto s = v.string();
    return s ? std::string(*s) : std::string();
}

// Anything but a true element counts as false, including a missing value or a string.
bool is_true(PlistNode v) { return v.boolean().value_or(false); }


std::vector<std::size_t> playlist_item_indices(PlistNode items, const TrackIdMap& ids);

// Takes the document by value to keep it alive while nodes and views into it are in use. Sections
// are first located and then read, tracks before playlists, because playlist items are resolved
// through the identifiers gathered from the tracks. The order of the two sections in the text
// therefore does not matter.
LibraryLoad import_from_document(PlistDocument doc, const std::string& source) {
    if (!doc.ok()) return std::string("XML illisible : ") + doc.error;
    const PlistNode root = doc.root;
    if (!root.is(PlistKind::dict)) return std::string("ce n'est pas une bibliothèque iTunes");
    PlistNode tracks_node;
    PlistNode playlists_node;
    // A repeated section replaces the earlier one, even when the repeat has no value: "Tracks"
    // given again without a value leads to the error below.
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
        // Slots start as empty nodes, so a key absent from the entry reads as missing further
        // down.
        PlistNode slot[k_count];
        entry.for_each_entry([&](std::string_view key, PlistNode value) {
            int k = track_key_of(key);
            if (k >= 0) slot[k] = value;  // a key written twice: the last one counts
        });
        // Such entries are dropped before they get an index or an identifier, so playlist items
        // that refer to them find nothing.
        if (is_true(slot[k_movie]) || is_true(slot[k_tv_show]) || is_true(slot[k_podcast]) ||
            is_true(slot[k_music_video])) {
            return;
        }
        // A missing or non-string type compares unequal and the track is kept. The match is exact,
        // so "url" in lower case is kept too.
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
        // The check for a positive value must come before the cast, which would turn -5 into a
        // huge unsigned duration.
        if (auto total = slot[k_total_time].integer(); total && *total > 0) {
            t.duration_ms = static_cast<std::uint64_t>(*total);
        }
        // The location can stay unset in two ways: there is no string here, or the URL is one that
        // itunes_location turns down.
        if (auto url = slot[k_location].string()) t.location = itunes_location(*url);
        std::int64_t id = slot[k_track_id].integer().value_or(0);
        // Without a usable integer in the entry, its key in the "Tracks" dictionary supplies the
        // identifier.
        if (!slot[k_track_id].integer()) id = track_key_identifier(entry_key);
        // The current size is the index the track gets from the push_back below, so this must run
        // first. A repeated identifier moves to the later track, while the earlier one stays in
        // the library.
        ids.insert_or_assign(id, library.tracks.size());
        library.tracks.push_back(std::move(t));
    });

    fill_search_texts(library.tracks);
    index_search_texts(library);

    // Added before the file's own playlists, so it stands at position 0 in the library.
    Playlist all;
    all.name = "Toute la musique";
    all.tracks = album_ordered_indices(library.tracks);
    library.playlists.push_back(std::move(all));

    std::vector<PlaylistRecord> records;
    playlists_node.for_each_element([&](PlistNode element) {
        if (!element.is(PlistKind::dict)) return;
        PlistNode master, kind, visible, items, name, folder, own, parent;
        // The presence of the key alone excludes the playlist, so its value is not kept.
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
        // Only an explicit false hides a playlist; a missing "Visible" or one of another type
        // leaves it in.
        if (is_true(master) || has_kind || visible.boolean() == std::optional<bool>(false)) return;
        PlaylistRecord r;
        r.playlist.name = text_of(name);
        r.playlist.tracks = playlist_item_indices(items, ids);
        r.playlist.folder = folder.boolean().value_or(false);
        r.persistent_id = text_of(own);
        r.parent_id = text_of(parent);
        records.push_back(std::move(r));
    });
    // Parents are resolved after the last record is collected, since a parent may be written after
    // its children. Playlists excluded above are absent from the records, so their children are
    // placed as if the parent were unknown.
    std::vector<Playlist> placed = place_playlists(records);
    for (Playlist& p : placed) library.playlists.push_back(std::move(p));
    return library;
}


// Keeps order and repeats, and drops items without an integer identifier or with one that no
// imported track has.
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


LibraryLoad import_text(std::string text, const std::string& source) {
    return import_from_document(parse_plist(std::move(text)), source);
}

}  // namespace former

// A generated export with every odd case the import meets, drawn at random: keys missing,
// given twice or without value, values of the wrong type, entities and character references,
// comments, CDATA and white space in values, non-ASCII text, file URLs with %-escapes, skipped
// kinds, tracks keyed without "Track ID", repeated identifiers, playlists in folders (missing,
// hidden or circular parents), items without or with unknown identifiers.
std::string generated_export(std::uint32_t seed, int track_count, bool playlists_first) {
    // The draws use the raw generator with a modulo, so the seed fixes the sequence without
    // depending on how a library implements its distributions.
    std::mt19937 rng(seed);
    auto pick = [&](std::initializer_list<const char*> options) {
        // The list must not be empty, as its size is the divisor.
        return std::string(options.begin()[rng() % options.size()]);
    };
    // The pieces are raw XML, which is why markup characters appear as references except where a
    // comment, CDATA section or instruction is intended. Half of the values get a number from 0 to
    // 49 appended, which makes the texts more varied.
    auto text = [&] {
        return pick({"Titre", "Caf\u00e9", "R&amp;B", "a&#38;b", "&lt;tag&gt;", "&#xE9;t&#233;", "\u65e5\u672c",
                     "\U0001F3B5 emoji", " espace ", "", "  ", "line\r\nfeed", "&co;", "Dj &quot;X&quot;",
                     "<![CDATA[brut & <cdata>]]>", "avant<!-- note -->apr\u00e8s", " <!-- c -->suite",
                     "<?pi x?>pi", "A\u0301ccent", "\u0130stanbul", "\u03a3\u039f\u03a3", "\x1b[1mgras", "fin\x03", "\x01\x1f"}) +
               (rng() % 2 ? std::to_string(rng() % 50) : "");
    };
    // Four draws in twelve replace the value with a fixed element whatever was asked for. Case 0
    // can still have the wanted type, in which case just the content changes.
    auto value = [&](const std::string& wanted_type, const std::string& v) {
        switch (rng() % 12) {
            case 0: return std::string("<integer>7</integer>");
            case 1: return std::string("<string>7</string>");
            case 2: return std::string("<true/>");
            case 3: return std::string("<array><string>x</string></array>");
            default: return "<" + wanted_type + ">" + v + "</" + wanted_type + ">";
        }
    };
    // Includes the largest signed 64-bit integer and the number after it, to test both sides of
    // the range, along with signs, blanks, trailing letters and an empty text.
    auto number = [&] {
        return pick({"1", "-5", "0", "+12", " 42 ", "9223372036854775807", "9223372036854775808", "12a", "", "3"});
    };
    auto url = [&] {
        return pick({"file://localhost/C:/Musique/Mon%20titre.mp3", "file:///C:/Musique/a.mp3", "file://serveur/partage/b.mp3",
                     "file:///Users/moi/%C3%A9t%C3%A9.m4a", "File:///x.mp3", "http://example.org/a.mp3",
                     "file:///M/%E9t%C3%A9%4.mp3", "file:///M/R&#38;B/a%26b.mp3", "file:///M/a.mp3%00.txt", "file://",
                     "file:///D:/%E6%97%A5%E6%9C%AC/%F0%9F%8E%B5.flac", "file://localhostX/a"});
    };
    // The internal subset declares the entity "co" that some of the generated texts refer to.
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\" "
                    "[ <!ENTITY co \"Compagnie\"> ]>\n"
                    "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n";
    std::string tracks = "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 0; i < track_count; ++i) {
        // One track in twenty halves its number and so tends to repeat an earlier identifier:
        // track 10 gets 105, the number normally given to track 5.
        const std::string id = std::to_string(100 + (rng() % 20 == 0 ? i / 2 : i));
        tracks += "\t\t<key>" + (rng() % 25 == 0 ? pick({"abc", "+77", "-3", ""}) : id) + "</key>\n";
        if (rng() % 40 == 0) {
            tracks += "\t\t<string>pas un dictionnaire</string>\n";
            continue;
        }
        tracks += "\t\t<dict>\n";
        // An empty value writes the key alone, which the "Name" line below uses to override a name
        // already given.
        auto kv = [&](const std::string& key, const std::string& v) { tracks += std::string("\t\t\t<key>") + key + "</key>" + v + "\n"; };
        // One track in ten has no "Track ID" and must be identified by its key.
        if (rng() % 10) kv("Track ID", value("integer", rng() % 15 == 0 ? number() : id));
        const char* string_keys[] = {"Name", "Artist", "Album", "Album Artist", "Genre", "Composer", "Kind"};
        // One key in six is left out. "Composer" and "Kind" fill no field of a track, so they
        // check that unread keys do no harm.
        for (const char* k : string_keys)
            if (rng() % 6) kv(k, value("string", text()));
        const char* number_keys[] = {"Year", "Disc Number", "Track Number", "BPM", "Total Time", "Play Count"};
        for (const char* k : number_keys)
            if (rng() % 4) kv(k, value("integer", number()));
        if (rng() % 8) kv("Location", value("string", url()));
        // Half of these flags are false, and those must not cause the track to be skipped.
        if (rng() % 30 == 0) kv(pick({"Movie", "TV Show", "Podcast", "Music Video"}), rng() % 2 ? "<true/>" : "<false/>");
        if (rng() % 20 == 0) kv("Track Type", value("string", pick({"URL", "File", "url", "Remote"})));
        if (rng() % 15 == 0) kv("Name", "");  // a key without value: the name is missing
        if (rng() % 15 == 0) kv("Artist", value("string", text()));  // given twice: the last counts
        if (rng() % 20 == 0) tracks += "\t\t\t<string>valeur sans cl\u00e9</string>\n";
        tracks += "\t\t</dict>\n";
    }
    tracks += "\t</dict>\n";
    std::string lists = "\t<key>Playlists</key>\n\t<array>\n";
    // For 1500 tracks this gives 78 playlists.
    const int list_count = 3 + track_count / 20;
    for (int p = 0; p < list_count; ++p) {
        if (rng() % 30 == 0) {
            lists += "\t\t<string>pas une liste</string>\n";
            continue;
        }
        lists += "\t\t<dict>\n";
        auto kv = [&](const char* key, const std::string& v) { lists += std::string("\t\t\t<key>") + key + "</key>" + v + "\n"; };
        kv("Name", value("string", text()));
        if (p == 0) kv("Master", "<true/>");
        if (rng() % 25 == 0) kv("Distinguished Kind", "<integer>4</integer>");
        if (rng() % 10 == 0) kv("Visible", rng() % 2 ? "<false/>" : "<true/>");
        // Asking for the type "true" with no content writes an empty true element, unless the draw
        // substitutes another value.
        if (rng() % 4 == 0) kv("Folder", value("true", ""));
        if (rng() % 8) kv("Playlist Persistent ID", value("string", "P" + std::to_string(rng() % (list_count + 3))));
        // Own and parent identifiers come from small overlapping ranges, so duplicates and cycles
        // occur. The parent range is two wider: with 78 playlists, P81 and P82 can be named as
        // parents but belong to no playlist.
        if (rng() % 2) kv("Parent Persistent ID", value("string", "P" + std::to_string(rng() % (list_count + 5))));
        if (rng() % 6) {
            // The first playlist lists the whole range of tracks, but its "Master" flag keeps it
            // out of the result, so its items are read and then discarded.
            const int items = p == 0 ? track_count : static_cast<int>(rng() % 30);
            std::string array = "<array>\n";
            for (int k = 0; k < items; ++k) {
                switch (rng() % 20) {
                    case 0: array += "\t\t\t\t<integer>101</integer>\n"; break;
                    case 1: array += "\t\t\t\t<dict></dict>\n"; break;
                    case 2: array += "\t\t\t\t<dict><key>Track ID</key><string>101</string></dict>\n"; break;
                    // The second "Track ID" has no value and cancels the 100 before it, so the
                    // item is dropped.
                    case 3: array += "\t\t\t\t<dict><key>Track ID</key><integer>100</integer><key>Track ID</key></dict>\n"; break;
                    default:
                        // Identifiers of the other playlists run up to ten past the last track, so
                        // some of them refer to nothing.
                        array += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" +
                                 std::to_string(100 + (p == 0 ? k : static_cast<int>(rng() % (track_count + 10)))) +
                                 "</integer>\n\t\t\t\t</dict>\n";
                }
            }
            kv("Playlist Items", rng() % 25 == 0 ? std::string("<string>rien</string>") : array + "\t\t\t</array>");
        }
        lists += "\t\t</dict>\n";
    }
    lists += "\t</array>\n";
    // With the playlists first, their items arrive before the tracks they refer to, which is the
    // hard order for a reader that goes through the document once.
    s += playlists_first ? lists + tracks : tracks + lists;
    s += "</dict>\n</plist>\n";
    return s;
}

// The fatal checks stop this helper and not the calling test, so a caller goes on to its next
// document after a mismatch.
void expect_same_library(const LibraryLoad& streamed, const LibraryLoad& tree) {
    ASSERT_EQ(streamed.index(), tree.index());
    if (const auto* error = std::get_if<std::string>(&tree)) {
        // Sixteen bytes cover exactly "XML illisible : ". What follows comes from two different
        // readers and may be worded differently.
        EXPECT_EQ(std::get<std::string>(streamed).substr(0, 16), error->substr(0, 16));
        return;
    }
    const Library& a = std::get<Library>(streamed);
    const Library& b = std::get<Library>(tree);
    EXPECT_EQ(a.source, b.source);
    ASSERT_EQ(a.tracks.size(), b.tracks.size());
    // Fatal, so one shifted track does not produce a failure for each track after it.
    for (std::size_t i = 0; i < a.tracks.size(); ++i) ASSERT_EQ(a.tracks[i], b.tracks[i]) << "track " << i;
    EXPECT_EQ(a.playlists, b.playlists);
    // Wrapped in EXPECT_TRUE, so a mismatch prints a plain false and not the contents of both
    // indexes.
    EXPECT_TRUE(a.search_index == b.search_index);
}

TEST(ItunesStream, SameLibraryAsTheTreeReader) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        // Seeds 3 and 6 put the playlists before the tracks.
        const std::string xml = generated_export(seed, 1500, seed % 3 == 0);
        const LibraryLoad tree = former::import_text(xml, "lib.xml");
        ASSERT_TRUE(std::holds_alternative<Library>(tree)) << std::get<std::string>(tree);
        // These lower bounds keep the comparison meaningful: two nearly empty libraries would also
        // be equal.
        EXPECT_GT(std::get<Library>(tree).tracks.size(), 1000u);
        EXPECT_GT(std::get<Library>(tree).playlists.size(), 20u);
        expect_same_library(import_itunes_library_text(xml, "lib.xml"), tree);
    }
}

// Through a file, so that the document reaches the reader in 8 KiB steps cut anywhere: in a
// key, in a character reference, in a multi-byte character.
TEST(ItunesStream, SameLibraryFromAFile) {
    const std::string xml = generated_export(11, 3000, false);
    auto dir = std::filesystem::temp_directory_path() / ("quorvane_itunes_stream_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    auto path = testing::utf8_text(dir / testing::utf8_path("Biblioth\u00e8que.xml"));
    std::ofstream(testing::utf8_path(path), std::ios::binary) << xml;
    // Both importers get the same path as source, because the source is part of the comparison.
    expect_same_library(import_itunes_library(path), former::import_text(xml, path));
    std::filesystem::remove_all(dir);
}

// Documents at the edges of the property list: the root and the sections in turn.
TEST(ItunesStream, SameResultForOddDocuments) {
    const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    // Neighbouring literals join into one document and only the commas separate them, so a lost
    // comma would silently merge two cases. In the first case the second "Tracks" replaces the
    // first, leaving the single track b; in the next, a repeat without a value removes the section
    // and gives an error.
    const char* bodies[] = {
        "<dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>a</string></dict></dict>"
        "<key>Tracks</key><dict><key>2</key><dict><key>Name</key><string>b</string></dict></dict></dict>",
        "<dict><key>Tracks</key><dict><key>1</key><dict/></dict><key>Tracks</key></dict>",
        "<dict><key>Tracks</key><dict/><key>Playlists</key><array><dict><key>Name</key><string>L</string></dict></array>"
        "<key>Playlists</key><string>x</string></dict>",
        "<dict><key>Tracks</key><dict><key>5</key><dict><key>Name</key><string>x</string></dict></dict>"
        "<key>Playlists</key><dict><key>a</key><dict><key>Name</key><string>L</string></dict></dict></dict>",
        "<array><dict><key>Tracks</key><dict/></dict></array>",
        "<dict><key>Tracks</key><array><dict><key>Name</key><string>a</string></dict></array></dict>",
        "<dict><key>Tracks</key><dict><key>1</key><array><dict><key>Name</key><string>a</string></dict></array>"
        "<key>2</key><dict><key>Name</key><string>n<b>x</b>y</string><key>Artist</key><string> <b/> </string>"
        "<key>Album</key><string><![CDATA[ ]]></string><key>Genre</key><string> \n </string></dict></dict></dict>",
        "<dict><key>Tracks</key><dict><key>1</key><dict><key>Na<!--c-->me</key><string>a</string>"
        "<key> Name</key><string>b</string><foo>c</foo><key>Name</key><foo>d</foo></dict></dict></dict>",
        "<dict><key>Tracks</key><dict><key>3</key><dict><key>Name</key><string>s</string></dict></dict>"
        "<key>Playlists</key><array><dict><key>Playlist Items</key><array><dict><key>Track ID</key><integer>3</integer>"
        "</dict></array><key>Playlist Items</key><array><dict><key>Track ID</key><integer>4</integer></dict>"
        "<array><dict><key>Track ID</key><integer>3</integer></dict></array></array></dict></array></dict>",
        "",
        "<dict/>",
    };
    for (const char* body : bodies) {
        const std::string xml = head + body + "</plist>";
        expect_same_library(import_itunes_library_text(xml, "x.xml"), former::import_text(xml, "x.xml"));
        const std::string bare = body;  // without the plist element around it
        // The same content must also give equal results with the dictionary or array as the top
        // element and no XML declaration.
        if (!bare.empty()) expect_same_library(import_itunes_library_text(bare, "x.xml"), former::import_text(bare, "x.xml"));
    }
}

}  // namespace
}  // namespace quorvane
