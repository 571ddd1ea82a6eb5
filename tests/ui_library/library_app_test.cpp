// The library state, table requests and batch analysis through a started application object
// (headless GUI, fake audio host, scripted decoder).
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/app_fixture.h"
#include "app/batch_analysis.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "ui/library/info_panel.h"
#include "ui/library/library_panel.h"
#include "ui/library/track_table.h"
#include "ui/window/frame.h"

namespace quorvane::testing {
namespace {

// Whole seconds are cut off, never rounded up: 59999 ms stays "0:59". Minutes run on past an hour,
// so 3600000 ms reads "60:00" and there is no hours field.
TEST(TrackRowTexts, DurationTruncatesSeconds) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {59999, "0:59"}, {61500, "1:01"}, {187000, "3:07"}, {3600000, "60:00"}};
    for (const Case& c : cases) EXPECT_EQ(duration_text(c.ms), c.text) << c.ms;
}

// A key number is the semitone above C, with 12 added for minor: 21 is 12 + 9, A minor, hence
// "8A". Two keys match when they share the wheel number, or when they share the letter and the
// numbers are neighbours, with 12 and 1 counted as neighbours. Changing number and letter
// together, as from 8A to 9B, is no match.
TEST(TrackRowTexts, WheelCodesAndKeyMatches) {
    EXPECT_EQ(key_wheel_code(0), "8B");    // C major
    EXPECT_EQ(key_wheel_code(21), "8A");   // A minor
    EXPECT_EQ(key_wheel_code(7), "9B");    // G major
    EXPECT_EQ(key_wheel_code(16), "9A");   // E minor
    EXPECT_EQ(key_wheel_code(5), "7B");    // F major
    EXPECT_EQ(key_wheel_code(20), "1A");   // G# minor
    EXPECT_EQ(key_wheel_code(13), "12A");  // C# minor
    struct Case {
        std::uint8_t a, b;
        bool match;
    } cases[] = {
        {21, 21, true},  // same key
        {21, 16, true},  // 8A and 9A
        {20, 13, true},  // 1A next to 12A
        {21, 0, true},   // 8A and 8B
        {21, 2, false},  // 8A and 10B
        {21, 23, false}, // 8A and 10A
        {21, 7, false},  // 8A and 9B
    };
    for (const Case& c : cases) EXPECT_EQ(keys_match(c.a, c.b), c.match) << int(c.a) << " " << int(c.b);
}

// The range is half open: its second value is one past the last row to draw. Rows are 39 px apart,
// so row 10 begins exactly at 390 and is still included, giving an end of 11. A short list cuts
// the end to its row count, and an empty one gives an empty range.
TEST(TrackRowTexts, VisibleRangeAndScrollOffset) {
    const float pitch = 39.0f;
    EXPECT_EQ(visible_row_range(0.0f, 390.0f, 100, pitch), (std::pair<std::size_t, std::size_t>{0, 11}));
    EXPECT_EQ(visible_row_range(40.0f, 400.0f, 100, pitch), (std::pair<std::size_t, std::size_t>{1, 12}));
    EXPECT_EQ(visible_row_range(0.0f, 390.0f, 5, pitch), (std::pair<std::size_t, std::size_t>{0, 5}));
    EXPECT_EQ(visible_row_range(0.0f, 390.0f, 0, pitch), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(scroll_offset_for_row(2, pitch), 0.0f);
    // Row 10 begins at 390 px, so an offset of 288 leaves 102 px of earlier rows above it. Row 2
    // begins at 78 px, less than that lead, which is why its offset stops at 0 instead of going
    // negative.
    EXPECT_EQ(scroll_offset_for_row(10, pitch), 288.0f);
}

// Each level of depth indents by four spaces. The last field marks a folder, shown with ▸, and the
// row at index 0 gets ♫ where other playlists get ≡.
TEST(LibraryPanelTexts, PlaylistRowsAndSourceButtons) {
    EXPECT_EQ(playlist_row_text(Playlist{"Tout", {}, 0, false}, 0), "♫  Tout");
    EXPECT_EQ(playlist_row_text(Playlist{"Rock", {}, 2, true}, 3), "        ▸  Rock");
    EXPECT_EQ(playlist_row_text(Playlist{"Soirée", {}, 1, false}, 4), "    ≡  Soirée");
    // The two wide buttons, 30 px and two gaps fill the row.
    for (float width : {260.0f, 310.0f, 580.0f}) EXPECT_EQ(2 * source_button_width(width, 6.0f) + 30.0f + 12.0f, width);
}

// The detail line joins only the parts that are present, so a title alone gives an empty text and
// no stray separator appears. The tempo is rounded to one decimal, 124.04 to 124.0.
TEST(InfoPanelTexts, DetailLineAndAlbumRows) {
    Track t;
    t.title = "Titre";
    EXPECT_EQ(detail_line(t, std::nullopt), "");
    t.year = 1997;
    t.genre = "House";
    EXPECT_EQ(detail_line(t, 124.04), "1997 · House · 124.0 BPM détectés");
    // A negative year is printed as it stands; only a missing year is left out.
    t.year = -5;
    t.genre.clear();
    EXPECT_EQ(detail_line(t, std::nullopt), "-5");
    EXPECT_EQ(album_row_text(t), "    Titre");
    // The number is right-aligned in two columns and followed by two spaces. A missing number
    // leaves four blanks so that titles stay aligned, while three digits push the title one column
    // to the right.
    t.track_number = 7;
    EXPECT_EQ(album_row_text(t), " 7  Titre");
    t.track_number = 123;
    EXPECT_EQ(album_row_text(t), "123  Titre");
}

// Fixture with a fixed six-track library whose indices the tests rely on: 0 to 2 share an album, 3
// ("casse") fails to decode, 4 has no album, and 5 has neither file nor artist.
class LibraryAppTest : public AppTest {
protected:
    void start_with_library(bool with_card = true) {
        if (with_card) add_card();
        // This decoder serves deck loads and batch analysis alike. It reads the fixture's members
        // when it is called, so a gate set after the start still holds later decodes.
        start({}, [this](std::string_view path, const std::optional<CachedAnalysis>&) -> DecodeResult {
            // Counted before the wait, so a test can tell that a decode has begun while the gate
            // still holds it.
            decoded.fetch_add(1);
            if (gate.valid()) gate.wait();
            // Returning a string instead of a track is the decoder's way to report failure. The
            // search covers the whole path, so no folder above the files may contain this word.
            if (path.find("casse") != std::string_view::npos) return std::string("illisible");
            return tone_track(4410, 128.0, 0.1, 21);
        });
        Library library;
        library.source = (root_ / "musique").string();
        std::filesystem::create_directories(root_ / "musique");
        const char* names[] = {"a", "b", "c", "casse", "e"};
        for (int i = 0; i < 5; ++i) {
            Track t;
            t.title = std::string("Titre ") + names[i];
            t.artist = "Artiste";
            t.album = i < 3 ? "Album" : "";
            t.track_number = i + 1;
            const auto file = root_ / "musique" / (std::string(names[i]) + ".mp3");
            // The file must really exist although its content is never decoded: the stale-entry
            // test changes its modification time.
            put(file, "x");
            t.location = file.string();
            library.tracks.push_back(t);
        }
        Track cloud;
        cloud.title = "Nuage";
        library.tracks.push_back(cloud);
        // Runs once every title, artist and album is set, and after the cloud track is added, so
        // that the track without a file can be found too.
        fill_search_texts(library.tracks);
        library.playlists.push_back(Playlist{"Tout", {0, 1, 2, 3, 4, 5}, 0, false});
        // Deliberately out of index order, to show that rows keep the playlist's order.
        library.playlists.push_back(Playlist{"Deux", {4, 1}, 0, false});
        install(std::move(library));
    }
    // Hands a library over as a finished load: the receiver is replaced and the library sent
    // before the frame runs, so that single frame finds it waiting and the caller can check the
    // result at once.
    void install(Library library) {
        auto [tx, rx] = make_channel<LibraryLoad>();
        app_->library_rx = std::move(rx);
        tx.send(std::move(library));
        frame();
    }
    // Valid for tracks 0 to 4 only; track 5 has no location to dereference.
    std::string path(std::size_t track) const { return *app_->library->tracks[track].location; }

    // Not valid by default, which lets decodes run freely. Set it before the work that should wait
    // is started.
    std::shared_future<void> gate;
    // Atomic because the decoder increments it on another thread while the test reads it.
    std::atomic<int> decoded{0};
};

TEST_F(LibraryAppTest, ShownRowsFollowPlaylistAndSearch) {
    start_with_library();
    EXPECT_EQ(app_->displayed_tracks, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    app_->selected_playlist = 7;  // beyond the last: the last playlist
    // The fields are written directly here, so the test itself must mark the rows as out of date
    // before the next frame.
    app_->view_dirty = true;
    frame();
    EXPECT_EQ(app_->displayed_tracks, (std::vector<std::size_t>{4, 1}));
    app_->selected_playlist = 0;
    // Case and extra spaces do not matter, and every word must occur somewhere in the track's
    // text: "c" keeps "Titre c" and "Titre casse" but drops "Titre a".
    app_->search_text = "  TITRE   c ";
    app_->view_dirty = true;
    frame();
    EXPECT_EQ(app_->displayed_tracks, (std::vector<std::size_t>{2, 3}));
}

// The search typed letter by letter narrows from each keystroke's rows; a library installed
// under the same search text is searched afresh.
TEST_F(LibraryAppTest, TypedSearchFollowsEachKeystrokeAndANewLibrary) {
    start_with_library();
    // The sequence also goes backwards: from "titre ca" to "titre c" row 2 must return, and "e"
    // must bring back all six after a single row was left. Words match anywhere, so "ss" finds
    // "casse".
    const std::pair<const char*, std::vector<std::size_t>> typed[] = {
        {"t", {0, 1, 2, 3, 4}}, {"ti", {0, 1, 2, 3, 4}}, {"titre c", {2, 3}}, {"titre ca", {3}},
        {"titre c", {2, 3}},    {"titre c ss", {3}},      {"e", {0, 1, 2, 3, 4, 5}}};
    for (const auto& [text, rows] : typed) {
        app_->search_text = text;
        app_->view_dirty = true;
        frame();
        EXPECT_EQ(app_->displayed_tracks, rows) << text;
    }
    // Leaves rows 2 and 3 shown before the new library arrives. There these indices are "y" and
    // "z", so narrowing from the old rows would find nothing; only a fresh search gives row 0.
    app_->search_text = "titre c";
    app_->view_dirty = true;
    frame();
    Library next;
    next.source = "/autre";
    for (const char* title : {"Titre c nouveau", "x", "y", "z"}) {
        Track t;
        t.title = title;
        next.tracks.push_back(t);
    }
    fill_search_texts(next.tracks);
    index_search_texts(next);
    next.playlists = {Playlist{"Tout", {3, 2, 1, 0}, 0, false}};
    install(std::move(next));
    EXPECT_EQ(app_->displayed_tracks, (std::vector<std::size_t>{0}));
}

TEST_F(LibraryAppTest, ANewLibraryForgetsCoversAndEndsTheListButKeepsTheDecks) {
    start_with_library();
    ASSERT_TRUE(app_->cover_loader);
    app_->cover_loader->get(app_->library->tracks[0]);
    EXPECT_FALSE(app_->cover_loader->thumbnails().empty());
    app_->simple_playback = SimplePlayback{"Liste", {0, 1}, std::nullopt, 0, 0, false};
    // The deck is tied to the library by its path. The new library lists the same file as track 0,
    // so the deck's index must become 0 while its title stays, although the new track has none.
    app_->decks[1].path = path(4);
    app_->decks[1].title = "gardé";
    Library next;
    next.source = "/autre";
    Track t;
    // Read from the old library, so this has to come before the install replaces it.
    t.location = path(4);
    next.tracks = {t};
    next.playlists = {Playlist{"Tout", {0}, 0, false}};
    install(std::move(next));
    EXPECT_TRUE(app_->cover_loader->thumbnails().empty() ||
                app_->cover_loader->thumbnails().size() == 1);  // the table may ask again this frame
    EXPECT_FALSE(app_->simple_playback);
    EXPECT_EQ(app_->decks[1].library_index, std::optional<std::size_t>(0));
    EXPECT_EQ(app_->decks[1].title, "gardé");
}

TEST_F(LibraryAppTest, DoubleClickGoesToAnEmptyDeckElseTheQuieterOne) {
    start_with_library(false);  // no engine: nothing plays, "louder" names no deck
    EXPECT_EQ(choose_load_deck(*app_), 0u);
    app_->decks[0].track = LoadedTrack{};
    EXPECT_EQ(choose_load_deck(*app_), 1u);
    app_->decks[1].loading = true;
    EXPECT_EQ(choose_load_deck(*app_), 1u);  // neither plays: B
    app_->decks[0].track.reset();
    app_->decks[0].loading = true;
    // Deck A holds no track now but is loading, and that counts as occupied; otherwise the answer
    // would be A.
    EXPECT_EQ(choose_load_deck(*app_), 1u);
    // The reference deck: A when it holds a track, else B.
    EXPECT_EQ(reference_deck(*app_), 1u);
    // Unlike the choice of a deck to load, the reference deck ignores a pending load: A was
    // loading just above and B was still named.
    app_->decks[0].track = LoadedTrack{};
    EXPECT_EQ(reference_deck(*app_), 0u);
}

TEST_F(LibraryAppTest, RowRequestsSelectLoadAndEndTheList) {
    start_with_library();
    app_->simple_playback = SimplePlayback{"Liste", {0, 1}, std::nullopt, 0, 0, false};
    TableRequests select;
    // Selecting a row only moves the selection; a running list goes on.
    select.row = TrackRowRequest{2, TrackRowRequest::Kind::select, std::nullopt};
    carry_out_table_requests(*app_, gui_, select);
    EXPECT_EQ(app_->selected_track, std::optional<std::size_t>(2));
    EXPECT_TRUE(app_->simple_playback);

    // A load of a track without file is refused by the deck, but the list has ended.
    TableRequests load;
    load.row = TrackRowRequest{5, TrackRowRequest::Kind::load, std::size_t{1}};
    carry_out_table_requests(*app_, gui_, load);
    EXPECT_FALSE(app_->simple_playback);
    // The selection moves to the requested row even though the deck refuses the load, and the
    // refusal is reported on the deck that was asked for.
    EXPECT_EQ(app_->selected_track, std::optional<std::size_t>(5));
    EXPECT_EQ(app_->decks[1].message, std::optional<std::string>(NO_LOCAL_FILE_TEXT));

    TableRequests learn;
    learn.learn_target = MidiAction::of(MidiKind::BrowseUp);
    carry_out_table_requests(*app_, gui_, learn);
    EXPECT_EQ(app_->midi.learn_target, std::optional<MidiAction>(MidiAction::of(MidiKind::BrowseUp)));
}

TEST_F(LibraryAppTest, ACuePressEndsTheListAndLeavesTheOtherDeck) {
    start_with_library();
    app_->simple_playback = SimplePlayback{"Liste", {0, 1}, std::nullopt, 0, 0, false};
    // Gives deck B something to lose: the cue on deck A must end the list without clearing what B
    // refers to.
    app_->decks[1].library_index = 1;
    cue_deck(*app_, 0);
    EXPECT_FALSE(app_->simple_playback);
    EXPECT_EQ(app_->decks[1].library_index, std::optional<std::size_t>(1));
}

TEST_F(LibraryAppTest, PlayFromHereNamesTheSearchAndStartsOnDeckA) {
    start_with_library();
    app_->search_text = " titre ";
    app_->view_dirty = true;
    frame();
    TableRequests requests;
    // The search shows tracks 0 to 4 in order, so row 2 and track 2 are the same here.
    requests.play_from_here = 2;
    carry_out_table_requests(*app_, gui_, requests);
    ASSERT_TRUE(app_->simple_playback);
    EXPECT_EQ(app_->simple_playback->name, "Recherche « titre »");
    // The list takes the rows as searched, so the cloud track is not in it. The name uses the
    // search text without its outer spaces.
    EXPECT_EQ(app_->simple_playback->tracks, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(app_->simple_playback->position, 2u);
    EXPECT_EQ(app_->decks[0].library_index, std::optional<std::size_t>(2));
    EXPECT_TRUE(app_->decks[0].play_after_load);
    // Once installed the deck plays and the crossfader is on A.
    app_->crossfader = 0.5f;
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    EXPECT_TRUE(app_->decks[0].track);
    // The crossfader was moved to the middle after the request, so 0 here shows that it is set
    // when the track is installed, not when the load is asked for.
    EXPECT_EQ(app_->crossfader, 0.0f);
}

TEST_F(LibraryAppTest, BatchAnalysisTakesOnlyTracksWithoutAValidEntry) {
    start_with_library();
    TrackAnalysis stored;
    stored.bpm = 100.0;
    app_->analysis_memory.remember(path(1), stored);
    // A stale entry counts as unanalysed.
    app_->analysis_memory.remember(path(2), stored);
    // The entry was remembered with the earlier modification time. Moving the file's time back a
    // day makes the two differ, so track 2 must be analysed again while track 1 keeps its entry.
    std::filesystem::last_write_time(path(2), std::filesystem::last_write_time(path(2)) - std::chrono::hours(24));
    app_->selected_playlist = 0;
    app_->search_text = "album";  // tracks 0, 1, 2 (the cloud track has no album)
    app_->view_dirty = true;
    frame();
    EXPECT_EQ(unanalysed_paths(app_->displayed_tracks, *app_->library, app_->analysis_memory),
              (std::vector<std::string>{path(0), path(2)}));

    run_analysis_start(*app_, gui_);
    ASSERT_TRUE(app_->analysis_batch);
    EXPECT_EQ(app_->analysis_batch->total, 2u);
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; }));
    // The number in brackets is the size of the whole memory, including the entry stored for track
    // 1, not the number of files in this batch.
    EXPECT_EQ(app_->status, fmt::format("Analyse terminée : 2 morceaux ({} en mémoire).", app_->analysis_memory.size()));
    ASSERT_TRUE(app_->analysis_memory.lookup(path(0)));
    // Tempo and key are those the scripted decoder gives its tone track.
    EXPECT_EQ(app_->analysis_memory.lookup(path(0))->bpm, std::optional<double>(128.0));
    EXPECT_EQ(app_->analysis_memory.lookup(path(0))->key, std::optional<std::uint8_t>(21));
    // The table reads the stored tempo and key.
    EXPECT_EQ(tempo_key_text(app_->library->tracks[0], app_->analysis_memory).text, "128.0  8A");

    // Now nothing is left.
    app_->status.clear();
    // With nothing to analyse no batch is created and the status is set within the call, without a
    // frame.
    run_analysis_start(*app_, gui_);
    EXPECT_FALSE(app_->analysis_batch);
    EXPECT_EQ(app_->status, ALL_ANALYSED_TEXT);
}

TEST_F(LibraryAppTest, AnUndecodableFileCountsButStaysUnanalysedAndACloudListIsDone) {
    start_with_library();
    app_->search_text = "nuage";
    app_->view_dirty = true;
    frame();
    run_analysis_start(*app_, gui_);
    EXPECT_FALSE(app_->analysis_batch);
    EXPECT_EQ(app_->status, ALL_ANALYSED_TEXT);

    app_->search_text = "casse";
    app_->view_dirty = true;
    frame();
    run_analysis_start(*app_, gui_);
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; }));
    EXPECT_EQ(app_->status, "Analyse terminée : 1 morceaux (0 en mémoire).");
    // The failure leaves no entry in the memory, so the track is still listed and another start
    // would take it again.
    EXPECT_EQ(unanalysed_paths(app_->displayed_tracks, *app_->library, app_->analysis_memory).size(), 1u);
}

TEST_F(LibraryAppTest, TheStopFlagEndsTheBatchBeforeItsNextFile) {
    start_with_library();
    std::promise<void> open;
    // Set before the batch starts, so the first decode is sure to find it. Should an assertion end
    // the test early, destroying the promise also releases the waiting decoder.
    gate = open.get_future().share();
    run_analysis_start(*app_, gui_);  // all five local tracks
    ASSERT_TRUE(app_->analysis_batch);
    EXPECT_EQ(app_->analysis_batch->total, 5u);
    while (decoded.load() == 0) std::this_thread::yield();
    // The flag is raised while the first file is held in its decode. That file is still finished
    // and counted; the flag takes effect before the second, so one of five is decoded.
    app_->analysis_batch->stop->store(true);
    open.set_value();
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; }));
    EXPECT_EQ(decoded.load(), 1);
    EXPECT_EQ(app_->status, fmt::format("Analyse terminée : 1 morceaux ({} en mémoire).", app_->analysis_memory.size()));
}

// Three covers are expected at the end: one shared by tracks 0 to 2, one each for tracks 3 and 4,
// and none for the cloud track.
TEST_F(LibraryAppTest, PanelsDrawEveryStateWithoutALibraryAndWithOne) {
    add_card();
    start();
    frame();  // no library: the help text
    // The first application, started without a library, is destroyed before the fixture starts a
    // second one.
    app_.reset();
    start_with_library();
    app_->selected_track = 1;
    app_->simple_playback = SimplePlayback{"Liste", {0, 1}, std::nullopt, 1, 1, false};
    app_->decks[1].library_index = 1;
    app_->decks[1].title = "Titre b";
    frame();
    frame();
    // The table asked the cover loader for the rows in view: one key for the album, one per
    // track without album that has a file.
    EXPECT_EQ(app_->cover_loader->thumbnails().size(), 3u);
}

}  // namespace
}  // namespace quorvane::testing
