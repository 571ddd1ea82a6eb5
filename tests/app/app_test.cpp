// Start-up, library source choice, dropped files and shut-down of the application object.
#include "app/settings.h"
#include <gtest/gtest.h>

#include <cstring>

#include "app/settings.h"
#include "app_fixture.h"
#include "library/unicode.h"
#include "recorder/recorder.h"
#include "support/utf8_path.h"
#include "ui/window/frame.h"

namespace quorvane::testing {
namespace {

// The start values travel to the engine as commands, and a rendered buffer is what takes them.
// Without the render() call the checks would read the engine as it stood before any of them
// arrived.
TEST_F(AppTest, StartsTheEngineAndSendsTheFirstMixValues) {
    add_card(2);
    start();
    ASSERT_TRUE(app_->engine);
    ASSERT_TRUE(app_->engine);
    EXPECT_FALSE(app_->audio_error);
    render();
    // lock() can come back empty, so its result is asserted before any field is read through it,
    // and it is held for all the reads below.
    auto engine = app_->engine->engine->lock();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->crossfader, 0.0f);
    EXPECT_EQ(engine->master_volume, 0.9f);
    EXPECT_EQ(engine->decks[0].fader, 0.85f);
    EXPECT_EQ(engine->decks[1].fader, 0.85f);
    // A 2-channel card gets no headphone route and nothing is saved.
    EXPECT_FALSE(app_->engine->routing.headphones);
    // read() gives an empty text for a missing file, so this passes both when no settings file was
    // written and when one exists without the key.
    EXPECT_EQ(settings().find("son_sortie"), std::string::npos);
    // Fresh decks.
    for (const DeckUi& deck : app_->decks) {
        EXPECT_EQ(deck.pitch, 0.0);
        // pitch_range is an index into PITCH_RANGES. The test pins the value it picks, 0.08 or 8 %
        // of normal speed, so the table may be reordered as long as the default range stays the
        // same.
        EXPECT_EQ(PITCH_RANGES[deck.pitch_range], 0.08);
        EXPECT_EQ(deck.fader, 0.85f);
        EXPECT_EQ(deck.waveform_span, 8.0f);
        EXPECT_EQ(deck.glide_seconds, 4.0f);
        EXPECT_TRUE(deck.geq_on);
    }
    EXPECT_TRUE(app_->logo);
}

// A headphone route needs channels beyond the first two: this card yields pair 1, where a
// 2-channel card yields none. An empty text in the optional still counts as a route and must
// survive the settings file as such.
TEST_F(AppTest, FirstRunOnAFourChannelCardRoutesTheHeadphonesOnceAndSavesIt) {
    add_card(4);
    start();
    ASSERT_TRUE(app_->engine);
    EXPECT_EQ(app_->engine->routing.headphones, std::optional<std::string>(""));
    EXPECT_EQ(app_->engine->routing.headphone_pair, 1u);
    auto saved = read_audio_routing(env_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->headphones, std::optional<std::string>(""));
    EXPECT_EQ(saved->headphone_pair, 1u);
    const std::string after_first = settings();

    // The second start keeps the routing as saved.
    app_.reset();
    // The fake host, its card and the per-user folder belong to the fixture and outlive
    // app_.reset(), so this start meets the same card together with the file saved by the first
    // one.
    start();
    ASSERT_TRUE(app_->engine);
    EXPECT_EQ(app_->engine->routing.headphone_pair, 1u);
    // Comparing the whole text shows that the second start neither changed the routing nor added
    // another key.
    EXPECT_EQ(settings(), after_first);
}

TEST_F(AppTest, WithoutAnyDeviceTheProgramRunsSilentAndDropsCommands) {
    start();
    EXPECT_FALSE(app_->engine);
    ASSERT_TRUE(app_->audio_error);
    EXPECT_FALSE(app_->audio_error->empty());
    // A dropped command releases what it carries.
    auto audio = std::make_shared<const TrackAudio>(std::vector<float>(64, 0.0f), 44100);
    // The command becomes the only owner of the audio. The weak pointer therefore expires only if
    // send_engine destroys the command at once; a command kept in a queue that nobody reads would
    // hold the samples.
    std::weak_ptr<const TrackAudio> watch = audio;
    app_->send_engine(cmd::LoadTrack{0, std::move(audio)});
    EXPECT_TRUE(watch.expired());
    // The deck queries must answer without an engine: not playing, position 0 and no louder deck.
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_EQ(deck_position(*app_, 1), 0.0);
    EXPECT_FALSE(louder_deck(*app_));
    frame();
}

// Each setting falls back on its own when its text is not understood. "fondu=six" gives 0 while
// "midi_pitch=haut" beside it gives false and "wav48" is still read as 1. Format names are matched
// by letter case, so "WAV48" falls back to 0, the same value as "wav44".
TEST_F(AppTest, ReadsTheTypedSettingsOfStartUp) {
    struct Case {
        std::string text;
        bool up_faster;
        float fade;
        std::uint8_t format;
    } cases[] = {
        {"", false, 0.0f, 0},
        {"midi_pitch=haut_plus\nfondu=6\nenregistrement=mp3", true, 6.0f, 2},
        {"midi_pitch=haut\nfondu=six\nenregistrement=wav48", false, 0.0f, 1},
        {"fondu=2.5\nenregistrement=WAV48", false, 2.5f, 0},
        {"enregistrement=wav44", false, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The file is written anew for each case, so no key of the former case remains.
        put_settings(c.text);
        start();
        EXPECT_EQ(app_->pitch_fader_up_faster, c.up_faster);
        EXPECT_EQ(app_->fade_seconds, c.fade);
        EXPECT_EQ(app_->record_format, c.format);
        // start() builds the new application before it replaces the pointer. Without this reset
        // two of them would be alive at once over the same settings file.
        app_.reset();
    }
}

// Capture mode is switched on by the variable being present, and it leaves out only the analysis
// file and the MIDI mapping: the fade time is still read from the settings. The second start, with
// the variable gone, proves that the mapping file was valid all along.
TEST_F(AppTest, CaptureModeKeepsNoAnalysisFileNorMapping) {
    put(root_ / "Quorvane" / "midi.tsv", "Play(0)\t144\t0\t36\t0\n");
    env_.set("QUORVANE_CAPTURE", "");
    put_settings("fondu=3");
    start();
    EXPECT_FALSE(app_->analysis_memory.path());
    EXPECT_TRUE(app_->midi.mapping.empty());
    EXPECT_EQ(app_->fade_seconds, 3.0f);
    env_.unset("QUORVANE_CAPTURE");
    app_.reset();
    start();
    EXPECT_EQ(app_->analysis_memory.path(), std::optional<std::string>((root_ / "Quorvane" / "analyses.tsv").string()));
    EXPECT_EQ(app_->midi.mapping.size(), 1u);
}

// ---- library source ----

TEST_F(AppTest, AnExistingFolderArgumentStartsAScanAndIsSaved) {
    const auto folder = root_ / "Musique";
    std::filesystem::create_directories(folder);
    // Only the first argument names a source; the second has no effect.
    start({folder.string(), "ignored"});
    // These checks run before any frame. The result is taken from library_rx inside frame(), so
    // the status and the receiver are still in place even if the scan thread has already finished.
    EXPECT_EQ(app_->status, "Scan de " + folder.string() + "…");
    EXPECT_TRUE(app_->library_rx);
    EXPECT_TRUE(app_->scan_progress);
    // The source is saved when the load starts, not when it succeeds: "source" holds the kind, and
    // the key named after that kind holds the path. This scan ends in an error and its folder is
    // saved all the same.
    EXPECT_EQ(read_setting("source", env_), std::optional<std::string>("dossier"));
    EXPECT_EQ(read_setting("dossier", env_), std::optional<std::string>(folder.string()));
    // The empty folder's scan ends in its error text.
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
    EXPECT_FALSE(app_->scan_progress);
    EXPECT_EQ(app_->status, "aucun fichier son dans ce dossier");
    EXPECT_FALSE(app_->library);
}

// The argument is judged by what exists on disk and not by its extension: a folder is scanned, and
// any other existing file is read as a library, even a .txt.
TEST_F(AppTest, AnExistingFileArgumentOfAnyKindStartsAnImport) {
    const auto file = root_ / "notes.txt";
    put(file, "pas une bibliothèque");
    start({file.string()});
    EXPECT_EQ(app_->status, "Lecture de " + file.string() + "…");
    // Progress belongs to folder scans; an import has none.
    EXPECT_FALSE(app_->scan_progress);
    EXPECT_EQ(read_setting("source", env_), std::optional<std::string>("xml"));
    EXPECT_EQ(read_setting("xml", env_), std::optional<std::string>(file.string()));
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
    EXPECT_FALSE(app_->status.empty());
    // The wording of the import error is left open. The test asks only that some text has replaced
    // the "reading" status.
    EXPECT_EQ(app_->status.find("Lecture de"), std::string::npos);
}

// The order is argument, saved source, default locations, then the request to choose. Each step
// below takes away the source that won before it, so that the next one shows.
TEST_F(AppTest, SourceFallsThroughArgumentSavedSourceAndDefaultLocations) {
    // The accented name makes the path pass through the settings file and the status line as
    // UTF-8.
    const auto saved_folder = root_ / testing::utf8_path("Sauvé");
    std::filesystem::create_directories(saved_folder);
    const auto candidate = root_ / "home" / "Music" / "Music" / "Library.xml";

    // A missing argument falls through to the saved source.
    put_settings("source=dossier\ndossier=" + testing::utf8_text(saved_folder));
    start({(root_ / "absent").string()});
    EXPECT_EQ(app_->status, "Scan de " + testing::utf8_text(saved_folder) + "…");
    app_.reset();

    // A saved source that no longer exists falls through to the default locations.
    put_settings("source=dossier\ndossier=" + (root_ / "parti").string());
    // This path lies under the folder the fixture gives as HOME, which is where the default
    // locations are looked for.
    put(candidate, "<plist/>");
    start({(root_ / "absent").string()});
    EXPECT_EQ(app_->status, "Lecture de " + testing::utf8_text(candidate) + "…");
    // The reading ends before the file goes: Windows removes no file that is open.
    EXPECT_TRUE(frames_until([&] { return !app_->library_rx; }));
    app_.reset();

    // Nothing applies: the user is asked to choose.
    put_settings("source=dossier\ndossier=" + (root_ / "parti").string());
    // With the default file gone, the argument and the saved folder both missing, no source is
    // left.
    std::filesystem::remove(candidate);
    start({(root_ / "absent").string()});
    EXPECT_EQ(app_->status, CHOOSE_MUSIC_TEXT);
    EXPECT_FALSE(app_->library_rx);
    app_.reset();

    // Without HOME and USERPROFILE there is no default location either.
    put(candidate, "<plist/>");
    // The default file is put back first, so the missing HOME alone explains why it is not found.
    // The fixture never sets USERPROFILE.
    env_.unset("HOME");
    put_settings("");
    start();
    EXPECT_EQ(app_->status, CHOOSE_MUSIC_TEXT);
}

// Order in the list decides, and files and folders count alike: b.xml wins over c although both
// exist, and c is taken when only a, which is missing, comes before it.
TEST_F(AppTest, FirstExistingPathTakesTheFirstThatExists) {
    put(root_ / "b.xml", "");
    std::filesystem::create_directories(root_ / "c");
    EXPECT_EQ(first_existing_path({(root_ / "a").string(), (root_ / "b.xml").string(), (root_ / "c").string()}),
              std::optional<std::string>((root_ / "b.xml").string()));
    EXPECT_EQ(first_existing_path({(root_ / "a").string(), (root_ / "c").string()}),
              std::optional<std::string>((root_ / "c").string()));
    EXPECT_FALSE(first_existing_path({}));
    EXPECT_FALSE(first_existing_path({(root_ / "a").string()}));
}

// ---- dropped files ----

TEST_F(AppTest, OnlyTheFirstDroppedFolderOrXmlFileActs) {
    std::filesystem::create_directories(root_ / "un");
    std::filesystem::create_directories(root_ / "deux");
    // A folder with an .xml name must be scanned as a folder, so the folder check has to come
    // before the extension check.
    std::filesystem::create_directories(root_ / "vieux.xml");
    put(root_ / "a.txt", "");
    put(root_ / "morceau.mp3", "");
    struct Case {
        std::vector<std::string> dropped;
        std::string status;
    } cases[] = {
        {{(root_ / "un").string(), (root_ / "deux").string()}, "Scan de " + (root_ / "un").string() + "…"},
        {{(root_ / "morceau.mp3").string(), (root_ / "LIB.XML").string(), (root_ / "un").string()},
         "Lecture de " + (root_ / "LIB.XML").string() + "…"},
        {{(root_ / "a.txt").string(), (root_ / "vieux.xml").string()},
         "Scan de " + (root_ / "vieux.xml").string() + "…"},
        {{(root_ / "a.txt").string(), (root_ / "morceau.mp3").string()}, CHOOSE_MUSIC_TEXT},
    };
    // In the second case the .mp3 is passed over and LIB.XML acts before the folder behind it.
    // That file is never created: the extension is enough, in capitals too, and a failed read
    // would be reported later. In the last case nothing qualifies and the status stays as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        put_settings("");  // the former case's drop saved its source
        start();
        ASSERT_EQ(app_->status, CHOOSE_MUSIC_TEXT);
        // A drop is handed to the application by the next frame, so the status changes only after
        // frame().
        gui_.drop_files(c.dropped);
        frame();
        EXPECT_EQ(app_->status, c.status);
        app_.reset();
    }
}

TEST_F(AppTest, ANewerLoadReplacesTheRunningOneWhoseResultIsNeverRead) {
    start();
    // A channel made by the test stands in for a running load, which leaves the test holding the
    // sender of the old one.
    auto [old_tx, old_rx] = make_channel<LibraryLoad>();
    app_->library_rx = std::move(old_rx);
    std::filesystem::create_directories(root_ / "vide");
    app_->start_folder_scan((root_ / "vide").string(), gui_);
    // Starting the scan overwrites library_rx and so destroys the old receiver. The send then
    // reports failure, and the old load has no way left to put its text into the status.
    EXPECT_FALSE(old_tx.send(LibraryLoad(std::string("ancienne"))));
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
    EXPECT_EQ(app_->status, "aucun fichier son dans ce dossier");
}

// ---- library load ----

Library library_of(std::string source, std::vector<std::optional<std::string>> locations, std::size_t playlists = 1) {
    Library library;
    library.source = std::move(source);
    for (auto& location : locations) {
        Track track;
        track.title = "Titre";
        track.location = std::move(location);
        library.tracks.push_back(std::move(track));
    }
    // Each playlist lists all the tracks in library order. The first one stands for the whole
    // library, which is why three playlists are reported as two.
    for (std::size_t p = 0; p < playlists; ++p) {
        Playlist playlist;
        for (std::size_t i = 0; i < library.tracks.size(); ++i) playlist.tracks.push_back(i);
        library.playlists.push_back(std::move(playlist));
    }
    return library;
}

TEST_F(AppTest, AnInstalledLibraryRelinksTheDecksByPathComponents) {
    start();
    // The decks start with indices from an earlier library. Index 5 does not even exist in the new
    // one, so the link has to be found again from the path.
    app_->decks[0].path = "D:\\Musique\\a.mp3";
    app_->decks[0].library_index = 5;
    app_->decks[1].path = "D:\\Musique\\b.mp3";
    app_->decks[1].library_index = 1;
    app_->selected_playlist = 3;
    app_->selected_track = 2;
    auto [tx, rx] = make_channel<LibraryLoad>();
    app_->library_rx = std::move(rx);
    // Deck 0 looks for D:\Musique\a.mp3. Track 0 has no location and is skipped, track 1 is
    // another file, and track 2 matches because slash direction and a doubled slash do not count
    // when paths are compared by components. Track 3 matches as well, but the first match wins,
    // giving index 2.
    tx.send(library_of("D:\\Bibliothèques\\iTunes Library.xml",
                       {std::nullopt, "d:/musique/b.mp3", "D:/Musique//a.mp3", "D:\\Musique\\a.mp3"}, 3));
    frame();
    EXPECT_FALSE(app_->library_rx);
    EXPECT_EQ(app_->status, "4 morceaux, 2 playlists — iTunes Library.xml");
    EXPECT_EQ(app_->decks[0].library_index, std::optional<std::size_t>(2));
#ifdef _WIN32
    EXPECT_EQ(app_->decks[1].library_index, std::optional<std::size_t>(1));  // one file in any case
#else
    EXPECT_FALSE(app_->decks[1].library_index);  // letter case differs
#endif
    // The old selections were positions in the former library, so the playlist goes back to the
    // first and the track selection is cleared.
    EXPECT_EQ(app_->selected_playlist, 0u);
    EXPECT_FALSE(app_->selected_track);
    EXPECT_EQ(app_->displayed_tracks, (std::vector<std::size_t>{0, 1, 2, 3}));

    // An error text keeps the library.
    auto [tx2, rx2] = make_channel<LibraryLoad>();
    // The first result emptied library_rx, so a second load needs a channel of its own.
    app_->library_rx = std::move(rx2);
    tx2.send(LibraryLoad(std::string("fichier illisible")));
    frame();
    EXPECT_EQ(app_->status, "fichier illisible");
    ASSERT_TRUE(app_->library);
    EXPECT_EQ(app_->library->tracks.size(), 4u);
}

TEST_F(AppTest, ALoadWhoseSenderWentWithoutSendingStaysRunning) {
    start();
    auto [tx, rx] = make_channel<LibraryLoad>();
    app_->library_rx = std::move(rx);
    // The sender is dropped without a message. A closed channel is not taken as a result, so the
    // receiver stays and the load still counts as running.
    tx.reset();
    gui_.clear_requests();
    frame();
    EXPECT_TRUE(app_->library_rx);
    // The scan's count of files read is drawn again ten times a second.
    EXPECT_EQ(gui_.redraw_after(), std::chrono::milliseconds(100));
}

TEST(LibraryLoadedText, CountsPlaylistsButTheWholeLibraryOne) {
    EXPECT_EQ(library_loaded_text(12, 1, "/home/moi/Musique"), "12 morceaux, 0 playlists — Musique");
    // A drive root has no last path component, so nothing follows the dash.
    EXPECT_EQ(library_loaded_text(0, 1, "D:\\"), "0 morceaux, 0 playlists — ");
}

TEST_F(AppTest, TheShownListFollowsSearchWordsAndTheClampedPlaylist) {
    start();
    Library library = library_of("/m", {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"}, 2);
    library.tracks[0].search_text = "daft punk one more time";
    library.tracks[1].search_text = "été indien joe dassin";
    library.tracks[2].search_text = "one love";
    // The playlist is out of library order and holds track 2 twice; the shown list must keep both
    // the order and the repeat.
    library.playlists[1].tracks = {2, 0, 2};
    app_->library = std::move(library);
    struct Case {
        std::string search;
        std::size_t playlist;
        std::vector<std::size_t> shown;
    } cases[] = {
        {"", 0, {0, 1, 2}},
        {"   ", 0, {0, 1, 2}},
        {"ONE", 0, {0, 2}},
        {"one\u00a0time", 0, {0}},
        {"ÉTÉ", 0, {1}},
        {"one", 7, {2, 0, 2}},
    };
    // Each word must occur in the track's text: "one" with "time" leaves track 0 alone, while
    // "one" also finds track 2. Playlist 7 is past the end, so the last one is shown, giving {2,
    // 0, 2}, but selected_playlist itself keeps the 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        app_->search_text = c.search;
        app_->selected_playlist = c.playlist;
        // The fields are set directly here, so the test raises the flag itself; the frame rebuilds
        // the list and lowers it.
        app_->view_dirty = true;
        frame();
        EXPECT_FALSE(app_->view_dirty);
        EXPECT_EQ(app_->displayed_tracks, c.shown);
        EXPECT_EQ(app_->selected_playlist, c.playlist);
    }
}

TEST(SplitSearchWords, SplitsAtUnicodeWhiteSpace) {
    // Runs of white space and those at either end make no empty words, and no-break, em and
    // ideographic spaces separate words just as a tab does.
    EXPECT_EQ(split_search_words("  a\tb\u2003c\u3000\u3000d \u00a0"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_search_words("été\u202findien"), (std::vector<std::string>{"été", "indien"}));
    EXPECT_TRUE(split_search_words(" \u0085\n").empty());
}

// ---- per-frame timing ----

TEST_F(AppTest, BeatPeriodsAreSentOnceAndOnlyWhenTheyMove) {
    add_card();
    start();
    frame();
    // An empty deck gets the period of 120 beats per minute: 60 / 120 = 0.5 s.
    EXPECT_EQ(app_->decks[0].beat_period_sent, 0.5f);
    EXPECT_EQ(app_->decks[1].beat_period_sent, 0.5f);
    // The pitch shortens the period: 60 / (120 × 1.25) = 0.4 s. A track without a tempo keeps 0.5
    // s whatever its pitch, so deck 1 stays unchanged at 0.1.
    app_->decks[0].track = loaded_track_from(tone_track(1024, 120.0));
    app_->decks[0].pitch = 0.25;
    app_->decks[1].track = loaded_track_from(tone_track(1024, std::nullopt));
    app_->decks[1].pitch = 0.1;
    frame();
    EXPECT_FLOAT_EQ(app_->decks[0].beat_period_sent, 0.4f);
    EXPECT_EQ(app_->decks[1].beat_period_sent, 0.5f);
    // This moves the period by about 3.2e-7 s, too little to be sent. It is still more than the
    // four float steps EXPECT_FLOAT_EQ forgives, so a value sent again would fail the check.
    app_->decks[0].pitch = 0.25 + 1e-6;
    frame();
    EXPECT_FLOAT_EQ(app_->decks[0].beat_period_sent, 0.4f);
}

TEST_F(AppTest, ASpeedReturnFollowsTheEngineAndEndsAtNormalSpeed) {
    start();  // no engine: the return ends in the first frame
    app_->decks[1].gliding = true;
    app_->decks[1].pitch = 0.05;
    gui_.clear_requests();
    frame();
    EXPECT_FALSE(app_->decks[1].gliding);
    EXPECT_EQ(app_->decks[1].pitch, 0.0);
    // The frame that ends the return must ask for one more, or the window could go on showing the
    // old pitch.
    EXPECT_TRUE(gui_.redraw_requested());
}

TEST_F(AppTest, AGraphicEqDragIsWrittenOnceAfterTheButtonIsReleased) {
    start();
    app_->decks[1].geq_gains[0] = 3.0f;
    // geq_changed marks gains not yet written. It has to stay raised through the frames with the
    // button down, so that a drag costs one write and not one per frame.
    app_->decks[1].geq_changed = true;
    gui_.set_mouse(10, 10);
    gui_.set_button(0, true);
    frame();
    frame();
    EXPECT_FALSE(read_setting("egaliseur_b", env_));
    EXPECT_TRUE(app_->decks[1].geq_changed);
    gui_.set_button(0, false);
    frame();
    // The text holds the on flag, a semicolon and the gains with one decimal each.
    EXPECT_EQ(read_setting("egaliseur_b", env_),
              std::optional<std::string>("1;3.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0"));
    EXPECT_FALSE(app_->decks[1].geq_changed);
}

TEST_F(AppTest, SavedGraphicEqSettingsReachTheDecksAtStartUp) {
    // Fields keep their position even when unreadable: "x" and the empty field take places 1 and
    // 2, so -20 lands in band 3 and is limited to -12. The leading 0 turns the equaliser off.
    put_settings("egaliseur_b=0;3.0,x,,-20");
    start();
    EXPECT_TRUE(app_->decks[0].geq_on);
    EXPECT_FALSE(app_->decks[1].geq_on);
    EXPECT_EQ(app_->decks[1].geq_gains[0], 3.0f);
    EXPECT_EQ(app_->decks[1].geq_gains[3], -12.0f);
    // Loading does not count as a change, or every start would write the settings back.
    EXPECT_FALSE(app_->decks[1].geq_changed);
}

// ---- shut-down ----

TEST_F(AppTest, ClosingWhileRecordingFinishesTheFile) {
    add_card();
    start();
    ASSERT_TRUE(app_->engine);
    const auto folder = root_ / "enregistrements";
    auto started = Recorder::start(folder.string(), RecordingFormat::Wav44, app_->engine->sample_rate);
    ASSERT_TRUE(started.recorder) << started.error;
    // The engine receives the sending end of the recording queue, while the application keeps the
    // recorder that writes the file. The path is copied before the recorder is moved, since it is
    // needed after the application is gone.
    app_->send_engine(cmd::AttachRecorder{std::move(started.recorder->attach->producer),
                                          started.recorder->attach->lost_frames});
    started.recorder->attach.reset();
    const std::string path = started.recorder->path;
    app_->recorder.emplace(std::move(*started.recorder));
    for (int i = 0; i < 20; ++i) render(441);
    // Destroying the application is what completes the file, so it is read only afterwards.
    app_.reset();
    // A complete WAV file: its RIFF size covers the whole file and its data is all there.
    const std::string bytes = read(path);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    std::uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    // A RIFF size leaves out the first 8 bytes, the tag and the size field itself.
    EXPECT_EQ(riff + 8u, bytes.size());
    // 20 buffers of 441 frames are 8820 frames. At 6 bytes each, two channels of 3 bytes, that is
    // 52920 bytes after the 44 of the header.
    EXPECT_GE(bytes.size(), 44u + 20u * 441u * 6u);
}

TEST_F(AppTest, FramesAskForRedrawsOnlyWhileSomethingMoves) {
    start();
    // Requests made during start-up are cleared so that only those of the next frame are seen. An
    // idle frame must ask neither for an immediate redraw nor for a timed one.
    gui_.clear_requests();
    frame();
    EXPECT_FALSE(gui_.redraw_requested());
    EXPECT_FALSE(gui_.redraw_after());
    // A pending load draws nothing that moves: its result wakes the window.
    app_->decks[1].loading = true;
    frame();
    EXPECT_FALSE(gui_.redraw_requested());
    EXPECT_FALSE(gui_.redraw_after());
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {

// A folder whose name is not UTF-8 (from the command line, a drop or a dialog) is saved
// with U+FFFD in its place: the settings file stays readable and every other setting
// survives the next start.
TEST_F(AppTest, AFolderPathThatIsNotUtf8KeepsTheSettingsReadable) {
#ifdef _WIN32
    // The skip returns from the test here, so nothing below runs on Windows.
    GTEST_SKIP() << "a Windows name is UTF-16 text: its one form that is not text, an unpaired surrogate, "
                    "reaches the program as U+FFFD from the wide command line (WindowsCommandLine tests), "
                    "and no folder of that name can be given to the program";
#endif
    put_settings("fondu=2.5\nenregistrement=mp3");
    // Neither 0xE9 byte is followed by the continuation bytes UTF-8 requires, so each is replaced
    // on its own and the saved name holds two U+FFFD, written as EF BF BD below.
    const std::filesystem::path folder = root_ / "musique-\xE9t\xE9";
    std::filesystem::create_directories(folder);
    start({folder.string()});
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
    app_.reset();
    const std::string text = settings();
    EXPECT_NE(text.find("dossier=" + (root_ / "musique-\xEF\xBF\xBDt\xEF\xBF\xBD").string()), std::string::npos) << text;
    EXPECT_EQ(read_setting("source", env_), std::optional<std::string>("dossier"));
    EXPECT_EQ(read_setting("fondu", env_), std::optional<std::string>("2.5"));
    // Changing one key has to work on the file that holds the replaced name, not just reading it.
    write_setting("enregistrement", "wav48", env_);
    EXPECT_EQ(read_setting("enregistrement", env_), std::optional<std::string>("wav48"));
    // The saved name no longer matches the folder on disk, so it cannot be used as a source. The
    // start must still go through and read the other settings.
    start();
    EXPECT_EQ(app_->fade_seconds, 2.5f);
}

}  // namespace quorvane::testing
