/*
 * Feeds hand-written iTunes property lists to the importer and checks the Library or the error
 * text that comes back. Small helpers glue raw XML fragments into one fixture, which is built
 * once, only read, and imported afresh by the tests that need it. Those tests then look tracks up
 * by title, or by the index that playlists store. Playlist placement is also compared with a slow
 * recursive walk written here, on random forests, and is run on a very deep parent chain.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/paths.h"
#include "library/itunes_import.h"
#include "support/utf8_path.h"

namespace quorvane {
namespace {

// The body goes in unescaped and unchecked, so a caller can pass broken XML on purpose: a body
// that leaves its dict elements open meets the closing plist tag and makes the document malformed.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "</plist>\n";
}

// One track entry: the key in "Tracks" and its raw key/value XML.
std::string track(const std::string& key, const std::string& fields) {
    // The key and the "Track ID" inside the fields are independent. Entry 113 carries Track ID
    // 200, and entry 1234 has no Track ID at all.
    return "<key>" + key + "</key><dict>" + fields + "</dict>\n";
}
// The value is raw XML, so it may hold character references but must not hold a bare ampersand or
// angle bracket.
std::string str(const std::string& k, const std::string& v) { return "<key>" + k + "</key><string>" + v + "</string>"; }
// Takes the number as text so that values no 64-bit integer can hold, such as 9223372036854775808,
// can still be written.
std::string num(const std::string& k, const std::string& v) { return "<key>" + k + "</key><integer>" + v + "</integer>"; }
// A property list boolean is the element itself, not text inside one.
std::string flag(const std::string& k, bool v) { return "<key>" + k + "</key>" + (v ? "<true/>" : "<false/>"); }

// Returns the key together with its array, ready to be appended to the other fields of a playlist
// dictionary.
std::string items(std::initializer_list<const char*> ids) {
    std::string s = "<key>Playlist Items</key><array>";
    for (const char* id : ids) s += "<dict>" + num("Track ID", id) + "</dict>";
    return s + "</array>";
}

// Of the 18 dictionaries under "Tracks", three are dropped on import (movie 109, podcast 110, URL
// stream 111), as is the string under 116, which leaves 15 tracks. Several tests rely on that
// count and on the order of the entries. Entries 113 and 114 share Track ID 200 to show which of
// them a playlist item resolves to.
const std::string& fixture() {
    // Among the playlists, A is written before its parent F, Orphan names a hidden parent, and X
    // and Y name each other, so the expected tree differs from the written order.
    static const std::string xml = plist(
        "<dict>" + num("Major Version", "1") +
        "<key>Tracks</key><dict>\n" +
        track("100", num("Track ID", "100") + str("Name", "Mon titre") + str("Artist", "Artiste") +
                         str("Album", "Disque") + num("Year", "1999") + num("Track Number", "3") +
                         num("Total Time", "215000") +
                         str("Location", "file://localhost/C:/Musique/Mon%20titre.mp3")) +
        track("101", num("Track ID", "101") + str("Name", "a") + str("Location", "file:///C:/Musique/a.mp3")) +
        track("102", num("Track ID", "102") + str("Name", "unc") + str("Location", "file://serveur/partage/a.mp3")) +
        track("103", num("Track ID", "103") + str("Name", "mac") + str("Location", "file:///Users/moi/a.mp3") +
                         num("Total Time", "-5")) +
        track("104", num("Track ID", "104") + str("Name", "upper scheme") + str("Location", "File:///x.mp3") +
                         num("Total Time", "0")) +
        track("105", num("Track ID", "105") + str("Name", "web") + str("Location", "http://example.org/a.mp3")) +
        track("106", num("Track ID", "106") + str("Name", "bad escape") + str("Location", "file:///M/%E9t%C3%A9%4.mp3")) +
        track("107", num("Track ID", "107") + str("Name", "amp") + str("Location", "file:///M/R&#38;B/a%26b.mp3")) +
        track("108", num("Track ID", "108") + num("Name", "5") + num("Location", "3") +
                         num("Year", "9223372036854775808") + str("Genre", "Jazz")) +
        track("109", num("Track ID", "109") + str("Name", "movie") + flag("Movie", true)) +
        track("110", num("Track ID", "110") + str("Name", "podcast") + flag("Podcast", true)) +
        track("111", num("Track ID", "111") + str("Name", "stream") + str("Track Type", "URL")) +
        track("112", num("Track ID", "112") + str("Name", "file type") + str("Track Type", "File") +
                         flag("Movie", false)) +
        track("1234", str("Name", "keyed")) +
        track("abc", str("Name", "unkeyed")) +
        track("113", num("Track ID", "200") + str("Name", "first 200")) +
        track("114", num("Track ID", "200") + str("Name", "second 200")) +
        track("115", num("Track ID", "115") + str("Name", "nul") + str("Location", "file:///M/a.mp3%00.txt")) +
        "<key>116</key><string>not a dictionary</string>\n"
        "</dict>\n"
        "<key>Playlists</key><array>\n"
        "<dict>" + str("Name", "Bibliothèque") + flag("Master", true) + items({"100"}) + "</dict>\n"
        "<dict>" + str("Name", "Musique") + num("Distinguished Kind", "4") + "</dict>\n"
        "<dict>" + str("Name", "Hidden") + flag("Visible", false) + str("Playlist Persistent ID", "H") + "</dict>\n"
        "<dict>" + str("Name", "Orphan") + str("Playlist Persistent ID", "O") + str("Parent Persistent ID", "H") +
                   items({"100", "999", "100", "200", "1234"}) + "</dict>\n"
        "<dict>" + str("Name", "A") + str("Playlist Persistent ID", "PA") + str("Parent Persistent ID", "PF") +
                   flag("Folder", true) + "</dict>\n"
        "<dict>" + str("Name", "F") + str("Playlist Persistent ID", "PF") + flag("Folder", true) + "</dict>\n"
        "<dict>" + str("Name", "B") + str("Playlist Persistent ID", "PB") + str("Parent Persistent ID", "PF") + "</dict>\n"
        "<dict>" + str("Name", "C") + str("Playlist Persistent ID", "PC") + str("Parent Persistent ID", "PA") +
                   items({"109", "101"}) + "</dict>\n"
        "<dict>" + str("Name", "X") + str("Playlist Persistent ID", "PX") + str("Parent Persistent ID", "PY") + "</dict>\n"
        "<dict>" + str("Name", "Y") + str("Playlist Persistent ID", "PY") + str("Parent Persistent ID", "PX") + "</dict>\n"
        "<string>not a playlist</string>\n"
        "<dict>" + str("Name", "Visible") + flag("Visible", true) + "</dict>\n"
        "</array></dict>\n");
    return xml;
}

Library import_fixture() {
    LibraryLoad load = import_itunes_library_text(fixture(), "lib.xml");
    // The streamed message is evaluated only when the check fails, so std::get<std::string> does
    // not throw on a successful import. After a failure the next line throws
    // std::bad_variant_access and ends the test.
    EXPECT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    return std::get<Library>(std::move(load));
}

// Returns the first exact match, or null. The pointer refers into lib.tracks, so the library must
// stay alive and unchanged while it is used.
const Track* by_title(const Library& lib, const std::string& title) {
    for (const Track& t : lib.tracks) {
        if (t.title == title) return &t;
    }
    return nullptr;
}

// Playlists store positions in lib.tracks, so expected item lists are built from this. A missing
// title gives SIZE_MAX, which equals no real position and makes the comparison fail.
std::size_t index_of(const Library& lib, const std::string& title) {
    for (std::size_t i = 0; i < lib.tracks.size(); ++i) {
        if (lib.tracks[i].title == title) return i;
    }
    return SIZE_MAX;
}

TEST(ItunesImport, TracksSkippedKindsAndFields) {
    Library lib = import_fixture();
    EXPECT_EQ(lib.source, "lib.xml");
    std::vector<std::string> titles;
    for (const Track& t : lib.tracks) titles.push_back(t.title);
    // The empty title belongs to entry 108, whose "Name" is an integer: a value of the wrong type
    // leaves the field empty and the track is still imported.
    EXPECT_EQ(titles, (std::vector<std::string>{"Mon titre", "a", "unc", "mac", "upper scheme", "web", "bad escape",
                                                "amp", "", "file type", "keyed", "unkeyed", "first 200",
                                                "second 200", "nul"}));
    const Track* t = by_title(lib, "Mon titre");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->artist, "Artiste");
    EXPECT_EQ(t->album, "Disque");
    EXPECT_EQ(t->year, 1999);
    EXPECT_EQ(t->track_number, 3);
    EXPECT_EQ(t->disc_number, std::nullopt);
    EXPECT_EQ(t->duration_ms, 215000u);
    // The text is lower-cased, and the trailing space is part of the expected value.
    EXPECT_EQ(t->search_text, "mon titre artiste disque ");
    // Durations are unsigned, so the -5 written here must end up as 0 and not wrap round to a huge
    // number.
    EXPECT_EQ(by_title(lib, "mac")->duration_ms, 0u);
    EXPECT_EQ(by_title(lib, "upper scheme")->duration_ms, 0u);
    // Entry 108 again: its year is one past the largest signed 64-bit integer and its location is
    // an integer. Both are left unset, while the valid genre beside them is kept.
    const Track& wrong = lib.tracks[index_of(lib, "")];
    EXPECT_EQ(wrong.genre, "Jazz");
    EXPECT_EQ(wrong.year, std::nullopt);
    EXPECT_EQ(wrong.location, std::nullopt);
}

// Drive paths lose the slash before the letter and get backslashes, a host other than localhost
// becomes a UNC prefix, and other paths keep their slashes. In "bad escape", %E9 alone is not
// valid UTF-8 and turns into U+FFFD, %C3%A9 decodes to one letter, and %4 lacks a second hex digit
// and stays as written. An encoded NUL leaves no location.
TEST(ItunesImport, Locations) {
    Library lib = import_fixture();
    struct Case {
        const char* title;
        std::optional<std::string> location;
    } cases[] = {
        {"Mon titre", "C:\\Musique\\Mon titre.mp3"},
        {"a", "C:\\Musique\\a.mp3"},
        {"unc", "\\\\serveur\\partage\\a.mp3"},
        {"mac", "/Users/moi/a.mp3"},
        {"upper scheme", std::nullopt},
        {"web", std::nullopt},
        {"bad escape", "/M/\uFFFDt\u00e9%4.mp3"},
        {"amp", "/M/R&B/a&b.mp3"},
        {"nul", std::nullopt},
    };
    for (const Case& c : cases) {
        const Track* t = by_title(lib, c.title);
        // Must stop the test here, as the next line dereferences the pointer.
        ASSERT_TRUE(t) << c.title;
        EXPECT_EQ(t->location, c.location) << c.title;
    }
}

// The word localhost is cut off as a plain prefix, with no slash required after it: "localhostX/a"
// leaves "X/a", which then reads as host X. An empty rest gives the bare UNC prefix, while a
// single slash after the colon gives no location.
TEST(ItunesImport, LocationRuleEdges) {
    EXPECT_EQ(itunes_location("file://"), "\\\\");
    EXPECT_EQ(itunes_location("file:/"), std::nullopt);
    EXPECT_EQ(itunes_location("file://localhost"), "\\\\");
    EXPECT_EQ(itunes_location("file://localhostX/a"), "\\\\X\\a");
    EXPECT_EQ(itunes_location("file:///C:"), "C:");
}

// A key counts as an identifier when it is one optional sign, at least one digit and nothing else,
// within the signed 64-bit range. Everything else maps to -1, so unreadable keys share one
// identifier.
TEST(ItunesImport, TrackIdentifiers) {
    struct Case {
        const char* key;
        std::int64_t id;
    } cases[] = {{"1234", 1234}, {"+12", 12}, {"-7", -7}, {"abc", -1}, {"", -1}, {"+", -1}, {"-", -1},
                 {"12a", -1}, {"+-1", -1}, {"9223372036854775808", -1}, {"-9223372036854775808", INT64_MIN}};
    for (const Case& c : cases) EXPECT_EQ(track_key_identifier(c.key), c.id) << c.key;
}

TEST(ItunesImport, PlaylistsTreeAndItems) {
    Library lib = import_fixture();
    struct Expected {
        std::string name;
        std::uint64_t depth;
        bool folder;
    };
    // Entry 0 is the list of the whole library that the import adds itself. Orphan becomes a root
    // because its hidden parent H is not imported. F then pulls in A, C below A, and B, depth
    // first. X and Y form a cycle without a root and are left out.
    std::vector<Expected> expected = {{"Toute la musique", 0, false}, {"Orphan", 0, false}, {"F", 0, true},
                                      {"A", 1, true}, {"C", 2, false}, {"B", 1, false}, {"Visible", 0, false}};
    // Fatal, since the loop indexes both lists by the same counter.
    ASSERT_EQ(lib.playlists.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lib.playlists[i].name, expected[i].name);
        EXPECT_EQ(lib.playlists[i].depth, expected[i].depth) << expected[i].name;
        EXPECT_EQ(lib.playlists[i].folder, expected[i].folder) << expected[i].name;
    }
    // Unknown and skipped identifiers are dropped, repeats kept, the later track 200 named.
    EXPECT_EQ(lib.playlists[1].tracks,
              (std::vector<std::size_t>{index_of(lib, "Mon titre"), index_of(lib, "Mon titre"),
                                        index_of(lib, "second 200"), index_of(lib, "keyed")}));
    // C lists 109 and 101, but 109 is the movie that was not imported.
    EXPECT_EQ(lib.playlists[4].tracks, (std::vector<std::size_t>{index_of(lib, "a")}));
    std::vector<std::size_t> all = lib.playlists[0].tracks;
    EXPECT_EQ(all.size(), lib.tracks.size());
    EXPECT_EQ(all, album_ordered_indices(lib.tracks));
}

// The "Tracks" dictionary may be empty but must exist, whereas "Playlists" may be absent. The list
// of the whole library is added even when there is nothing to put in it.
TEST(ItunesImport, WithoutPlaylistsOrTracks) {
    auto load = import_itunes_library_text(plist("<dict><key>Tracks</key><dict/></dict>"), "x.xml");
    ASSERT_TRUE(std::holds_alternative<Library>(load));
    const Library& lib = std::get<Library>(load);
    EXPECT_TRUE(lib.tracks.empty());
    ASSERT_EQ(lib.playlists.size(), 1u);
    EXPECT_EQ(lib.playlists[0].name, "Toute la musique");
    EXPECT_TRUE(lib.playlists[0].tracks.empty());
}

TEST(ItunesImport, Errors) {
    const std::string tracks_error = "pas de section « Tracks » : est-ce bien l'XML d'iTunes ?";
    // Only prefixes are compared, because what follows "XML illisible : " is the reader's own
    // description. A well-formed plist element without a value also counts as unreadable.
    struct Case {
        std::string xml;
        std::string prefix;
    } cases[] = {
        {plist("<dict><key>Tracks</key><dict>"), "XML illisible : "},
        {"", "XML illisible : "},
        {"<plist></plist>", "XML illisible : "},
        {plist("<array/>"), "ce n'est pas une bibliothèque iTunes"},
        {plist("<dict><key>Playlists</key><array/></dict>"), tracks_error},
        {plist("<dict><key>Tracks</key><array/></dict>"), tracks_error},
    };
    for (const Case& c : cases) {
        auto load = import_itunes_library_text(c.xml, "x.xml");
        ASSERT_TRUE(std::holds_alternative<std::string>(load)) << c.xml;
        // With a start position of 0, rfind can match only at the beginning, so 0 means "starts
        // with".
        EXPECT_EQ(std::get<std::string>(load).rfind(c.prefix, 0), 0u) << std::get<std::string>(load);
    }
    // The second path exists but is a directory, which must be reported like a missing file.
    for (const std::string& path : {std::string("/nonexistent/dir/lib.xml"), std::filesystem::temp_directory_path().string()}) {
        auto load = import_itunes_library(path);
        ASSERT_TRUE(std::holds_alternative<std::string>(load)) << path;
        EXPECT_EQ(std::get<std::string>(load).rfind("XML illisible : ", 0), 0u) << std::get<std::string>(load);
    }
}

TEST(ItunesImport, ReadsAFile) {
    // The random suffix keeps test runs at the same time from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("quorvane_itunes_file_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    // The importer takes its path as UTF-8 text, so the accented file name exercises the
    // conversion to a native path.
    auto path = testing::utf8_text(dir / testing::utf8_path("Bibliothèque.xml"));
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the import opens it. Binary mode keeps the bytes as they are.
    std::ofstream(testing::utf8_path(path), std::ios::binary) << fixture();
    auto load = import_itunes_library(path);
    ASSERT_TRUE(std::holds_alternative<Library>(load));
    EXPECT_EQ(std::get<Library>(load).source, path);
    EXPECT_EQ(std::get<Library>(load).tracks.size(), 15u);
    std::filesystem::remove_all(dir);
}

TEST(ItunesImport, DeepParentChainDoesNotExhaustTheStack) {
    // One call frame per level would mean 100000 nested calls.
    const int n = 100000;
    std::vector<PlaylistRecord> records(n);
    for (int i = 0; i < n; ++i) {
        // Written deepest first, so every record waits for its parent's turn.
        int level = n - 1 - i;
        records[i].playlist.name = std::to_string(level);
        records[i].persistent_id = "P" + std::to_string(level);
        if (level > 0) records[i].parent_id = "P" + std::to_string(level - 1);
    }
    // The result runs from the root down, the reverse of the input: with three records the names
    // 2, 1, 0 come out as 0, 1, 2 at depths 0, 1, 2.
    std::vector<Playlist> placed = place_playlists(records);
    ASSERT_EQ(placed.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(placed[i].depth, static_cast<std::uint64_t>(i));
        ASSERT_EQ(placed[i].name, std::to_string(i));
    }
}

// The placement as the tree walk states it, one scan of all records per parent.
void naive_children(const std::vector<PlaylistRecord>& r, const std::string& id, std::uint64_t depth,
                    std::vector<Playlist>& out, std::vector<bool>& visited) {
    for (std::size_t j = 0; j < r.size(); ++j) {
        // Skipping visited records is what ends the walk on cycles, and it keeps a record from
        // being placed twice when identifiers repeat.
        if (visited[j] || r[j].parent_id != id) continue;
        visited[j] = true;
        out.push_back(r[j].playlist);
        out.back().depth = depth;
        // A record without an identifier cannot have children. Searching for the empty identifier
        // would match the records that have no parent.
        if (!r[j].persistent_id.empty()) naive_children(r, r[j].persistent_id, depth + 1, out, visited);
    }
}

std::vector<Playlist> naive_place(const std::vector<PlaylistRecord>& r) {
    std::vector<Playlist> out;
    std::vector<bool> visited(r.size());
    std::set<std::string> ids;
    // Empty identifiers land in the set too, so the test below must check for an empty parent
    // before looking it up.
    for (const auto& x : r) ids.insert(x.persistent_id);
    for (std::size_t i = 0; i < r.size(); ++i) {
        // Roots are records whose parent is empty or unknown. The members of a cycle all have a
        // known parent, so no walk starts from them.
        if (visited[i] || (!r[i].parent_id.empty() && ids.count(r[i].parent_id))) continue;
        visited[i] = true;
        out.push_back(r[i].playlist);
        out.back().depth = 0;
        if (!r[i].persistent_id.empty()) naive_children(r, r[i].persistent_id, 1, out, visited);
    }
    return out;
}

TEST(ItunesImport, PlacementMatchesTheTreeWalkOnRandomForests) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        int n = 1 + static_cast<int>(rng() % 30);
        std::vector<PlaylistRecord> r(n);
        for (int i = 0; i < n; ++i) {
            r[i].playlist.name = std::to_string(i);
            // Few identifiers, so duplicates, cycles, empty and missing parents all occur.
            int own = static_cast<int>(rng() % 12);
            r[i].persistent_id = own == 0 ? "" : "P" + std::to_string(own);
            int parent = static_cast<int>(rng() % 14);
            // Draws 0 to 2 give no parent, and 3 to 13 give P1 to P11, the same names as the
            // identifiers above. A parent is missing when no record of the round drew that name.
            r[i].parent_id = parent < 3 ? "" : "P" + std::to_string(parent - 2);
        }
        ASSERT_EQ(place_playlists(r), naive_place(r)) << "round " << round;
        std::vector<Playlist> a, b;
        // The child placement is also called directly, with nothing visited and a starting depth
        // of 3, and its visited marks must agree as well as its output.
        std::vector<bool> va(n), vb(n);
        append_child_playlists(r, "P1", 3, a, va);
        naive_children(r, "P1", 3, b, vb);
        ASSERT_EQ(a, b);
        ASSERT_EQ(va, vb);
    }
}

TEST(ItunesImport, Candidates) {
    FakeEnvironment env{{"USERPROFILE", "C:\\Users\\moi"}};
    auto c = itunes_library_candidates(env);
    ASSERT_EQ(c.size(), 12u);
    const std::string sep(1, native_separator());
    EXPECT_EQ(c[0], "C:\\Users\\moi" + sep + "Music" + sep + "iTunes" + sep + "iTunes Music Library.xml");
    EXPECT_EQ(c[5], "C:\\Users\\moi" + sep + "Music" + sep + "Music" + sep + "iTunes Library.xml");
    EXPECT_EQ(c[11], "C:\\Users\\moi" + sep + "Music" + sep + "Bibliothèque.xml");
    // With both variables set, HOME is preferred to USERPROFILE.
    env.set("HOME", "/home/moi");
    EXPECT_EQ(itunes_library_candidates(env)[0], "/home/moi" + sep + "Music" + sep + "iTunes" + sep + "iTunes Music Library.xml");
    // Without a home directory there are no candidates, not paths relative to the working
    // directory.
    EXPECT_TRUE(itunes_library_candidates(FakeEnvironment{}).empty());
}

}  // namespace
}  // namespace quorvane
