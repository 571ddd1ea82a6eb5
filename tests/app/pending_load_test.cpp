// A deck while its next load is pending: the former track is still installed (and may be in
// the engine) while the deck already names the coming file. Loads are held back by the
// scripted decoder so that each action falls inside the decode.
#include <gtest/gtest.h>

#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app_fixture.h"
#include "ui/window/frame.h"

namespace quorvane::testing {
namespace {

class PendingLoadTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        add_card();
        start({}, decoder_.decoder());
        Library library;
        library.source = root_.string();
        for (const char* name : {"vif", "lent"}) {
            put(file(name), "x");
            Track t;
            t.title = name;
            t.location = file(name);
            library.tracks.push_back(t);
        }
        Track cloud;
        cloud.title = "Nuage";
        library.tracks.push_back(cloud);
        library.playlists.push_back(Playlist{"Tout", {0, 1, 2}, 0, false});
        app_->library = std::move(library);
        decoder_.answer(file("vif"), tone_track(44100, 128.0, 0.2, 4));
        decoder_.answer(file("lent"), tone_track(88200, 100.0, 0.3, 17));
    }
    std::string file(const std::string& name) const { return (root_ / (name + ".wav")).string(); }
    bool wait_loaded(std::size_t deck) {
        return frames_until([&] { return !app_->decks[deck].loading; });
    }
    // "vif" installed and stopped at 0.5 s on deck A, then "lent" requested and held back.
    void vif_then_pending_lent() {
        load_track_on_deck(*app_, 0, 0, gui_, false);
        ASSERT_TRUE(wait_loaded(0));
        app_->send_engine(cmd::Seek{0, 22050});
        render();
        decoder_.gate(file("lent"));
        load_track_on_deck(*app_, 0, 1, gui_, false);
        ASSERT_TRUE(app_->decks[0].loading);
        ASSERT_EQ(app_->decks[0].path, file("lent"));
    }
    void finish_lent() {
        decoder_.open(file("lent"));
        ASSERT_TRUE(wait_loaded(0));
    }
    SharedTrackAudio engine_track(std::size_t deck) {
        auto engine = app_->engine->engine->lock();
        return engine->decks[deck].track;
    }

    ScriptedDecoder decoder_;
};

TEST_F(PendingLoadTest, EditsDuringAPendingLoadNeverStoreTheFormerTrackUnderTheNewFile) {
    struct Case {
        const char* edit;
        std::function<void(App&)> act;
    } cases[] = {
        {"empty pad", [](App& app) { hot_cue(app, 0, 1); }},
        {"/2", [](App& app) { remember_deck_analysis(app, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        app_->analysis_memory = AnalysisMemory();
        vif_then_pending_lent();
        if (std::string(c.edit) == "/2") app_->decks[0].track->bpm = 64.0;  // the halving of the former track
        c.act(*app_);
        // Nothing is stored for "lent" from "vif", and "vif"'s own entry is untouched.
        EXPECT_FALSE(app_->analysis_memory.lookup(file("lent")));
        ASSERT_TRUE(app_->analysis_memory.lookup(file("vif")));
        EXPECT_EQ(app_->analysis_memory.lookup(file("vif"))->bpm, std::optional<double>(128.0));
        EXPECT_FALSE(app_->analysis_memory.lookup(file("vif"))->hot_cues[1]);
        finish_lent();
        // Installed, "lent" is stored with its own analysis, and no pad from the former track.
        const TrackAnalysis* lent = app_->analysis_memory.lookup(file("lent"));
        ASSERT_TRUE(lent);
        EXPECT_EQ(lent->bpm, std::optional<double>(100.0));
        EXPECT_EQ(lent->first_beat, 0.3);
        EXPECT_EQ(lent->key, std::optional<std::uint8_t>(17));
        EXPECT_FALSE(lent->hot_cues[1]);
        const std::string saved = read(root_ / "Quorvane" / "analyses.tsv");
        EXPECT_EQ(saved.find("128"), saved.rfind("128")) << saved;  // only "vif" has 128
        // Loaded again on B, "lent" shows its own tempo.
        load_track_on_deck(*app_, 1, 1, gui_, false);
        ASSERT_TRUE(wait_loaded(1));
        EXPECT_EQ(app_->decks[1].track->bpm, std::optional<double>(100.0));
    }
}

TEST_F(PendingLoadTest, ADeckDoesNotStartWhileItsLoadIsPending) {
    vif_then_pending_lent();
    const SharedTrackAudio vif = app_->decks[0].track->audio;
    // The play button (and MIDI Play, which comes to the same operation), then the key Q.
    play_pause_deck(*app_, 0);
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_EQ(app_->status, "La platine A charge un morceau : elle pourra jouer une fois le chargement fini.");
    gui_.press_key("q");
    frame();
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    // The empty pad and the jumps wait too.
    hot_cue(*app_, 0, 0);
    EXPECT_FALSE(app_->decks[0].hot_cues[0]);
    finish_lent();
    render();
    EXPECT_NE(engine_track(0), vif);
    EXPECT_EQ(engine_track(0), app_->decks[0].track->audio);
    play_pause_deck(*app_, 0);
    render();
    EXPECT_TRUE(deck_playing(*app_, 0));
}

TEST_F(PendingLoadTest, AFailedLoadEmptiesTheEngineDeckAndReleasesTheFormerBuffer) {
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    render();
    std::weak_ptr<const TrackAudio> vif = app_->decks[0].track->audio;
    decoder_.answer(file("vif"), std::string("parti"));  // the decoder keeps no reference
    decoder_.answer(file("lent"), std::string("fichier illisible"));
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>("fichier illisible"));
    EXPECT_FALSE(app_->decks[0].track);
    render();
    EXPECT_FALSE(engine_track(0));
    EXPECT_FALSE(deck_playing(*app_, 0));
    frame();  // the engine's reference comes back and is released here
    EXPECT_TRUE(vif.expired());
    // The deck takes a new load at once.
    decoder_.answer(file("vif"), tone_track(1000));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_TRUE(app_->decks[0].track);
}

TEST_F(PendingLoadTest, BatchResultsKeepWhatWasStoredWhileTheBatchRan) {
    // The batch has "lent" to analyse; meanwhile the user loads it and sets a hot cue.
    auto [tx, rx] = make_channel<AnalysisResult>();
    app_->analysis_batch = AnalysisBatch{std::move(rx), std::make_shared<std::atomic<bool>>(false), 2, 0};
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    app_->send_engine(cmd::Seek{0, 1.5 * 44100});
    render();
    hot_cue(*app_, 0, 0);
    ASSERT_EQ(app_->analysis_memory.lookup(file("lent"))->hot_cues[0], std::optional<double>(1.5));

    TrackAnalysis detected;
    detected.bpm = 100.0;
    detected.first_beat = 0.3;
    tx.send(AnalysisResult{file("lent"), detected});
    TrackAnalysis fresh;
    fresh.bpm = 128.0;
    tx.send(AnalysisResult{file("vif"), fresh});
    tx.reset();
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; }));
    EXPECT_EQ(app_->analysis_memory.lookup(file("lent"))->hot_cues[0], std::optional<double>(1.5));
    EXPECT_EQ(app_->analysis_memory.lookup(file("lent"))->key, std::optional<std::uint8_t>(17));
    EXPECT_EQ(app_->analysis_memory.lookup(file("vif"))->bpm, std::optional<double>(128.0));  // unknown: stored
    const AnalysisMemory saved = AnalysisMemory::load((root_ / "Quorvane" / "analyses.tsv").string());
    ASSERT_TRUE(saved.lookup(file("lent")));
    EXPECT_EQ(saved.lookup(file("lent"))->hot_cues[0], std::optional<double>(1.5));
}

TEST_F(PendingLoadTest, TheNoLocalFileMessageReachesTheStatusLineOfALoadedDeck) {
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    load_track_on_deck(*app_, 0, 2, gui_, false);
    EXPECT_EQ(app_->status, NO_LOCAL_FILE_TEXT);
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>(NO_LOCAL_FILE_TEXT));
    EXPECT_EQ(app_->decks[0].title, "vif");  // the deck keeps its track
    EXPECT_TRUE(app_->decks[0].track);
}

TEST_F(PendingLoadTest, ANewLibraryRelinksADeckWhateverTheDriveLetterCase) {
    app_->decks[0].path = "C:\\Musique\\a.mp3";
    app_->decks[1].path = "C:\\Musique\\B.mp3";
    Library library;
    library.source = "c:\\Musique";
    for (const char* location : {"c:\\Musique\\b.mp3", "c:\\Musique\\a.mp3"}) {
        Track t;
        t.location = location;
        library.tracks.push_back(t);
    }
    library.playlists.push_back(Playlist{"Tout", {0, 1}, 0, false});
    auto [tx, rx] = make_channel<LibraryLoad>();
    app_->library_rx = std::move(rx);
    tx.send(std::move(library));
    frame();
    EXPECT_EQ(app_->decks[0].library_index, std::optional<std::size_t>(1));
#ifdef _WIN32
    EXPECT_EQ(app_->decks[1].library_index, std::optional<std::size_t>(0));  // Windows: the same file
#else
    EXPECT_FALSE(app_->decks[1].library_index);  // a name in another case is another file
#endif
}

}  // namespace
}  // namespace quorvane::testing
