// The import builds the tracks on a thread of its own, a few batches behind the reading of the
// document: exports of many batches come out whole and in order, a document that fails half-way
// stops both threads, and a second "Tracks" section drops every track built before it.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "library/itunes_import.h"

namespace quorvane {
namespace {

std::string tracks_section(int first, int count, const std::string& title_prefix, std::size_t title_bytes = 0) {
    std::string s = "<key>Tracks</key><dict>\n";
    for (int i = first; i < first + count; ++i) {
        const std::string id = std::to_string(i);
        std::string title = title_prefix + " " + id;
        if (title_bytes > title.size()) title.append(title_bytes - title.size(), 'x');
        s += "<key>" + id + "</key><dict><key>Track ID</key><integer>" + id + "</integer><key>Name</key><string>" +
             title + "</string><key>Artist</key><string>Artiste " + std::to_string(i % 7) +
             "</string><key>Kind</key><string>Fichier audio MPEG</string><key>Location</key><string>file:///M/" + id +
             ".mp3</string></dict>\n";
    }
    return s + "</dict>\n";
}

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// A playlist of the first and the last track, for the identifiers the builder recorded.
std::string playlists(int first, int last) {
    return "<key>Playlists</key><array><dict><key>Name</key><string>Deux</string><key>Playlist Items</key><array>"
           "<dict><key>Track ID</key><integer>" + std::to_string(first) + "</integer></dict>"
           "<dict><key>Track ID</key><integer>" + std::to_string(last) + "</integer></dict></array></dict></array>";
}

void expect_tracks(const Library& lib, int first, int count, const std::string& title_prefix) {
    ASSERT_EQ(lib.tracks.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Track& t = lib.tracks[static_cast<std::size_t>(i)];
        ASSERT_EQ(t.title.substr(0, title_prefix.size() + 1 + std::to_string(first + i).size()),
                  title_prefix + " " + std::to_string(first + i)) << "track " << i;
        ASSERT_EQ(t.location, "/M/" + std::to_string(first + i) + ".mp3");
        ASSERT_EQ(t.search_text, search_key(t.title) + " artiste " + std::to_string((first + i) % 7) + "  ");
    }
    ASSERT_FALSE(lib.playlists.empty());
    EXPECT_EQ(lib.playlists[0].tracks.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(lib.search_index.track_count, static_cast<std::size_t>(count));
}

TEST(ItunesImportConcurrency, EveryBatchInOrder) {
    // Around the size of a batch, and many batches.
    for (int count : {0, 1, 255, 256, 257, 513, 4000}) {
        LibraryLoad load = import_itunes_library_text(document(tracks_section(1, count, "Titre") + playlists(1, count)), "x.xml");
        ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
        const Library& lib = std::get<Library>(load);
        expect_tracks(lib, 1, count, "Titre");
        if (count == 0) continue;
        ASSERT_EQ(lib.playlists.size(), 2u);
        EXPECT_EQ(lib.playlists[1].tracks, (std::vector<std::size_t>{0, static_cast<std::size_t>(count - 1)}));
    }
}

// Tracks whose texts alone fill a batch: the batches cut by size rather than by count.
TEST(ItunesImportConcurrency, LongTextsFillTheBatches) {
    LibraryLoad load = import_itunes_library_text(document(tracks_section(1, 300, "Long", 40000)), "x.xml");
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    const Library& lib = std::get<Library>(load);
    expect_tracks(lib, 1, 300, "Long");
    EXPECT_EQ(lib.tracks[299].title.size(), 40000u);
}

TEST(ItunesImportConcurrency, FailureHalfWayStopsTheImport) {
    // Thousands of tracks already handed over when the document breaks off.
    const std::string broken = document(tracks_section(1, 4000, "Titre")).substr(0, 300000) + "<dict></plist>";
    LibraryLoad load = import_itunes_library_text(broken, "x.xml");
    ASSERT_TRUE(std::holds_alternative<std::string>(load));
    EXPECT_EQ(std::get<std::string>(load).substr(0, 15), "XML illisible :");
}

TEST(ItunesImportConcurrency, SecondTracksSectionStartsAfresh) {
    LibraryLoad load = import_itunes_library_text(
        document(tracks_section(1, 3000, "Avant") + tracks_section(5000, 300, "Après") + playlists(1, 5299)), "x.xml");
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    const Library& lib = std::get<Library>(load);
    expect_tracks(lib, 5000, 300, "Après");
    ASSERT_EQ(lib.playlists.size(), 2u);
    EXPECT_EQ(lib.playlists[1].tracks, (std::vector<std::size_t>{299}));  // track 1 is gone
}

}  // namespace
}  // namespace quorvane
