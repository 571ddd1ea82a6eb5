// Loading library tracks onto the decks through the deck-load threads, and the release of
// replaced track buffers on the UI thread.
#include <gtest/gtest.h>


#include <mutex>
#include <thread>

#include "analysis/decode.h"
#include "analysis/media_writer.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "engine/engine_fixture.h"
#include "app_fixture.h"
#include "support/stalling_bytes.h"
#include "ui/window/frame.h"

namespace quorvane::testing {
namespace {

class DeckLoadTest : public AppTest {
protected:
    void start_with_library(bool with_card = true) {
        if (with_card) add_card();
        start({}, decoder_.decoder(), [made = made_](std::uint32_t rate) -> TimeStretcherPtr {
            std::lock_guard lock(made->mutex);
            made->threads.push_back(std::this_thread::get_id());
            return std::make_unique<FakeStretcher>(made->log, rate);
        });
        Library library;
        library.source = "/musique";
        for (auto [title, artist, location] :
             {std::tuple<const char*, const char*, std::optional<std::string>>{"Un", "Artiste", file("un.wav")},
              {"", "", file("deux.wav")},
              {"Nuage", "Moi", std::nullopt}}) {
            Track track;
            track.title = title;
            track.artist = artist;
            track.location = location;
            library.tracks.push_back(track);
        }
        library.playlists.push_back(Playlist{"Tout", {0, 1, 2}});
        app_->library = std::move(library);
        // Real files, so that the analysis memory knows their modification times.
        put(file("un.wav"), "x");
        put(file("deux.wav"), "y");
        ASSERT_EQ(static_cast<bool>(app_->engine), with_card);
    }
    std::string file(const char* name) const { return (root_ / name).string(); }
    bool wait_loaded(std::size_t deck) {
        return frames_until([&] { return !app_->decks[deck].loading; });
    }
    SharedTrackAudio engine_track(std::size_t deck) {
        auto engine = app_->engine->engine->lock();
        return engine->decks[deck].track;
    }

    // The stretchers the deck loads made, and on which threads.
    struct Made {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::shared_ptr<FakeStretcherLog> log = std::make_shared<FakeStretcherLog>();
    };
    std::vector<std::thread::id> stretcher_threads() {
        std::lock_guard lock(made_->mutex);
        return made_->threads;
    }

    ScriptedDecoder decoder_;
    std::shared_ptr<Made> made_ = std::make_shared<Made>();
};

TEST_F(DeckLoadTest, ALoadIsDecodedOnItsThreadAndInstalledWithItsAnalysis) {
    start_with_library();
    DecodedTrack decoded = tone_track(44100, 128.0, 0.5, 14);
    decoded.cover = ColorImage{2, 2, std::vector<std::uint8_t>(16, 200)};
    const SharedTrackAudio audio = decoded.audio;
    decoder_.answer(file("un.wav"), std::move(decoded));

    app_->decks[0].pitch = 0.04;
    app_->decks[0].reverse = true;
    app_->decks[0].loop_region = LoopRegion{10, 20};
    app_->decks[0].cue_point = 99;
    load_track_on_deck(*app_, 0, 0, gui_, false);
    EXPECT_TRUE(app_->decks[0].loading);
    EXPECT_EQ(app_->decks[0].title, "Un");
    EXPECT_EQ(app_->decks[0].artist, "Artiste");
    EXPECT_EQ(app_->decks[0].library_index, std::optional<std::size_t>(0));
    EXPECT_EQ(app_->load_request_ids[0], 1u);
    ASSERT_TRUE(wait_loaded(0));

    const DeckUi& deck = app_->decks[0];
    ASSERT_TRUE(deck.track);
    EXPECT_EQ(deck.track->audio, audio);
    EXPECT_EQ(deck.track->bpm, std::optional<double>(128.0));
    EXPECT_EQ(deck.track->key, std::optional<std::uint8_t>(14));
    ASSERT_TRUE(deck.cover);
    EXPECT_EQ(deck.cover->width(), 2u);
    EXPECT_EQ(deck.pitch, 0.0);
    EXPECT_FALSE(deck.reverse);
    EXPECT_FALSE(deck.loop_region);
    EXPECT_EQ(deck.cue_point, 0.0);
    // No stored analysis: nothing cached was passed, and the result is stored and saved.
    EXPECT_FALSE(decoder_.cached_seen().at(0));
    const TrackAnalysis* stored = app_->analysis_memory.lookup(file("un.wav"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bpm, std::optional<double>(128.0));
    EXPECT_EQ(stored->first_beat, 0.5);
    EXPECT_TRUE(std::filesystem::exists(root_ / "Quorvane" / "analyses.tsv"));

    render();
    EXPECT_EQ(engine_track(0), audio);
    auto engine = app_->engine->engine->lock();
    EXPECT_EQ(engine->decks[0].speed, 1.0);
    EXPECT_FALSE(engine->decks[0].reverse);
    EXPECT_FALSE(engine->decks[0].playing);
}

TEST_F(DeckLoadTest, AStoredAnalysisIsPassedOnWithItsHotCuesAndNothingIsRewritten) {
    start_with_library();
    TrackAnalysis analysis;
    analysis.bpm = 100.0;
    analysis.first_beat = 0.125;
    analysis.key = 3;
    analysis.hot_cues = {1.0, std::nullopt, 3.5, std::nullopt};
    ASSERT_TRUE(app_->analysis_memory.remember(file("deux.wav"), analysis));
    decoder_.answer(file("deux.wav"), tone_track(1000, 100.0, 0.125, 3));
    app_->decks[1].hot_cues = {9.0, 9.0, 9.0, 9.0};
    load_track_on_deck(*app_, 1, 1, gui_, false);
    EXPECT_EQ(app_->decks[1].title, UNTITLED_TEXT);
    EXPECT_EQ(app_->decks[1].hot_cues, analysis.hot_cues);
    ASSERT_TRUE(wait_loaded(1));
    auto cached = decoder_.cached_seen().at(0);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->bpm, std::optional<double>(100.0));
    EXPECT_EQ(cached->first_beat, 0.125);
    EXPECT_EQ(cached->key, std::optional<std::uint8_t>(3));
    EXPECT_FALSE(std::filesystem::exists(root_ / "Quorvane" / "analyses.tsv"));
}

TEST_F(DeckLoadTest, OnlyTheLatestRequestOfADeckIsInstalled) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(500));
    decoder_.answer(file("deux.wav"), tone_track(700));
    decoder_.gate(file("un.wav"));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    load_track_on_deck(*app_, 0, 1, gui_, false);
    EXPECT_EQ(app_->load_request_ids[0], 2u);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(app_->decks[0].track);
    EXPECT_EQ(app_->decks[0].track->frames(), 700u);
    // The first request's result comes later and is dropped.
    decoder_.open(file("un.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    frame();
    frame();
    EXPECT_EQ(app_->decks[0].track->frames(), 700u);
    EXPECT_FALSE(app_->decks[0].loading);
    EXPECT_EQ(app_->decks[0].title, UNTITLED_TEXT);
}

// Quitting while a track still decodes: the application goes at once, and the load thread,
// which outlives it (and the test), finishes alone once its decode is let go.
TEST_F(DeckLoadTest, TheApplicationClosesDuringAPendingLoad) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(500));
    decoder_.gate(file("un.wav"));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(app_->decks[0].loading);
    app_.reset();
}

TEST_F(DeckLoadTest, ReplacedBuffersAreHandedBackAndDroppedOnTheUiThread) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(500));
    decoder_.answer(file("deux.wav"), tone_track(700));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    render();
    std::weak_ptr<const TrackAudio> first = app_->decks[0].track->audio;
    decoder_.answer(file("un.wav"), std::string("parti"));  // the decoder keeps no reference
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_FALSE(first.expired());  // still on the engine's deck
    render();                       // the engine swaps and hands the old buffer back
    EXPECT_FALSE(first.expired());  // waiting on the release channel
    frame();
    EXPECT_TRUE(first.expired());
}

TEST_F(DeckLoadTest, TheFirstLoadOfADeckBringsItsStretcherMadeOnTheLoadThread) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(44100));
    decoder_.answer(file("deux.wav"), tone_track(44100));
    // Key lock asked for on empty deck B goes on with the stretcher of its first load.
    toggle_key_lock(*app_, 1, true);
    load_track_on_deck(*app_, 0, 0, gui_, false);
    load_track_on_deck(*app_, 1, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(wait_loaded(1));
    render();
    {
        auto engine = app_->engine->engine->lock();
        ASSERT_NE(engine->decks[0].stretcher, nullptr);
        ASSERT_NE(engine->decks[1].stretcher, nullptr);
        EXPECT_EQ(engine->decks[0].stretcher->sample_rate(), app_->engine->sample_rate);
        EXPECT_FALSE(engine->decks[0].key_lock);
        EXPECT_TRUE(engine->decks[1].key_lock);
    }
    const auto made = stretcher_threads();
    ASSERT_EQ(made.size(), 2u);
    for (auto id : made) EXPECT_NE(id, std::this_thread::get_id());  // never the interface thread

    // Switching key lock on makes none, and a deck's later loads neither.
    toggle_key_lock(*app_, 0, true);
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    render();
    EXPECT_EQ(stretcher_threads().size(), 2u);
    EXPECT_TRUE(app_->engine->engine->lock()->decks[0].key_lock);
}

TEST_F(DeckLoadTest, RefusalsAndFailuresLeaveTheirMessages) {
    start_with_library();
    // A track without a local file only gets the deck message.
    load_track_on_deck(*app_, 0, 2, gui_, false);
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>(NO_LOCAL_FILE_TEXT));
    EXPECT_FALSE(app_->decks[0].loading);
    EXPECT_EQ(app_->load_request_ids[0], 0u);
    // A decoding failure becomes the deck's message and removes its track.
    app_->decks[0].track = loaded_track_from(tone_track(10));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    EXPECT_FALSE(app_->decks[0].message);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>("fichier introuvable"));
    EXPECT_FALSE(app_->decks[0].track);
    EXPECT_EQ(app_->decks[0].title, "Un");
    // An index outside the library and no library at all do nothing.
    load_track_on_deck(*app_, 1, 3, gui_, false);
    app_->library.reset();
    load_track_on_deck(*app_, 1, 0, gui_, false);
    EXPECT_EQ(app_->load_request_ids[1], 0u);
}

TEST_F(DeckLoadTest, APlayingDeckRefusesUnlessAskedToStopFirst) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(44100));
    decoder_.answer(file("deux.wav"), tone_track(44100));
    load_track_on_deck(*app_, 1, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(1));
    app_->send_engine(cmd::SetPlaying{1, true});
    render();
    ASSERT_TRUE(deck_playing(*app_, 1));
    load_track_on_deck(*app_, 1, 1, gui_, false);
    EXPECT_EQ(app_->status, "La platine B joue : arrête-la avant d'y charger un morceau.");
    EXPECT_EQ(app_->decks[1].title, "Un");
    EXPECT_EQ(app_->load_request_ids[1], 1u);

    load_track_on_deck(*app_, 1, 1, gui_, true);
    EXPECT_EQ(app_->load_request_ids[1], 2u);
    render();
    EXPECT_FALSE(deck_playing(*app_, 1));
    ASSERT_TRUE(wait_loaded(1));
    EXPECT_EQ(app_->decks[1].title, UNTITLED_TEXT);
}

TEST_F(DeckLoadTest, PlayAfterLoadStartsTheDeck) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(44100));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    app_->decks[0].play_after_load = true;
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_FALSE(app_->decks[0].play_after_load);
    render();
    EXPECT_TRUE(deck_playing(*app_, 0));
}

TEST_F(DeckLoadTest, WithoutAnEngineALoadIsStillInstalled) {
    start_with_library(false);
    ASSERT_FALSE(app_->engine);
    decoder_.answer(file("un.wav"), tone_track(300));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(app_->decks[0].track);
    EXPECT_EQ(app_->decks[0].track->frames(), 300u);
}

TEST_F(DeckLoadTest, QAndPToggleTheirDecksWhenTheyHoldATrack) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(44100));
    // P on the empty deck B does nothing.
    gui_.press_key("p");
    frame();
    render();
    EXPECT_FALSE(deck_playing(*app_, 1));
    load_track_on_deck(*app_, 0, 0, gui_, false);
    load_track_on_deck(*app_, 1, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading && !app_->decks[1].loading; }));
    gui_.press_key("q");
    gui_.press_key("p");
    frame();
    render();
    EXPECT_TRUE(deck_playing(*app_, 0));
    EXPECT_TRUE(deck_playing(*app_, 1));
    gui_.press_key("q", 2);  // a held key's repeats count once per frame
    frame();
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_TRUE(deck_playing(*app_, 1));
}

TEST_F(DeckLoadTest, ATrackLoadedBesideAPlayingDeckIsMatchedAndWaitsOnItsFirstBeat) {
    start_with_library();
    decoder_.answer(file("un.wav"), tone_track(44100, 128.0, 0.0));
    decoder_.answer(file("deux.wav"), tone_track(44100, 120.0, 0.5));
    load_track_on_deck(*app_, 1, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(1));
    app_->send_engine(cmd::SetPlaying{1, true});
    render();
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    const DeckUi& deck = app_->decks[0];
    EXPECT_TRUE(deck.sync);
    EXPECT_NEAR(deck.pitch, 128.0 / 120.0 - 1.0, 1e-9);
    EXPECT_EQ(PITCH_RANGES[deck.pitch_range], 0.08);
    EXPECT_EQ(deck.cue_point, 0.5 * 44100);
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_EQ(deck_position(*app_, 0), 0.5 * 44100);

    // With "Caler la suivante" off nothing is matched.
    app_->sync_next = false;
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_FALSE(app_->decks[0].sync);
    EXPECT_EQ(app_->decks[0].pitch, 0.0);
}

// Deck loads of files on a disk or share that stops answering or crawls, decoded for real.
class StalledDiskTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
        ASSERT_EQ(write_media(file("bon.wav"), {"wav", "pcm_s16le"}, 44100, 2, channel_tones(2, 1.0, 44100)), "");
        wav_ = read_bytes(file("bon.wav"));
        Library library;
        library.source = root_.string();
        for (const char* name : {"bon.wav", "bloque.wav", "lent.wav", "pochette.wav"}) {
            Track track;
            track.title = name;
            track.location = file(name);
            library.tracks.push_back(track);
        }
        app_->library = std::move(library);
        app_->deck_load_read_seconds = 0.2;
    }
    void TearDown() override {
        disk_.release();
        AppTest::TearDown();
    }
    std::string file(const char* name) const { return (root_ / name).string(); }
    bool wait_loaded(std::size_t deck) {
        return frames_until([&] { return !app_->decks[deck].loading; });
    }

    StallingFiles disk_;
    std::vector<std::uint8_t> wav_;
};

// A read blocked in the system: the load is given up with a refusal that names the file, the
// deck loads another file at once, a few such loads at most wait at a time, and the stuck
// load's result, once its read comes back, is dropped.
TEST_F(StalledDiskTest, ALoadWhoseReadBlocksIsGivenUpAndTheDeckStaysUsable) {
    disk_.add(file("bloque.wav"), {wav_, 8192});
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>("\u00ab\u00a0bloque.wav\u00a0\u00bb n'a pas pu être lu à temps : le disque ne répond pas"));
    EXPECT_FALSE(app_->decks[0].track);

    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(app_->decks[0].track);
    EXPECT_EQ(app_->decks[0].track->audio->frames, 44100u);
    EXPECT_FALSE(app_->decks[0].message);

    // More loads stuck on the same disk, up to the most that may wait at once.
    for (int i = 1; i < MOST_STUCK_DECK_LOADS; ++i) {
        load_track_on_deck(*app_, 1, 1, gui_, false);
        ASSERT_TRUE(wait_loaded(1));
    }
    EXPECT_EQ(disk_.stalled(), MOST_STUCK_DECK_LOADS);
    load_track_on_deck(*app_, 1, 0, gui_, false);
    EXPECT_FALSE(app_->decks[1].loading);
    EXPECT_EQ(app_->decks[1].message,
              std::optional<std::string>("chargement refusé : 4 chargements attendent encore un disque qui ne répond pas"));

    // The disk answers again: the stuck loads end, their results are dropped.
    disk_.release();
    ASSERT_TRUE(frames_until([&] { return app_->stuck_loads->load() == 0; }));
    frame();
    EXPECT_EQ(app_->decks[0].track->audio->frames, 44100u);
    EXPECT_FALSE(app_->decks[0].message);
    EXPECT_FALSE(app_->decks[1].track);
    load_track_on_deck(*app_, 1, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(1));
    EXPECT_TRUE(app_->decks[1].track);
}

// Reads that come, but slowly and a few bytes at a time: the load ends once they have taken
// its budget, with the same refusal, rather than with a track cut short.
TEST_F(StalledDiskTest, ALoadWhoseReadsCrawlIsGivenUp) {
    StallingFiles::Behaviour crawl{wav_};
    crawl.per_read = std::chrono::milliseconds(20);
    crawl.most_per_read = 1024;
    disk_.add(file("lent.wav"), crawl);
    load_track_on_deck(*app_, 0, 2, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>(too_slow_text(file("lent.wav"))));
    EXPECT_FALSE(app_->decks[0].track);
}

// A file whose packets cost the demuxer seconds of processor time past its opening (metadata
// of a kind no count before the opening looks at) is refused once the packets' budget is
// spent, rather than holding the load for as long as the demuxer takes; the deck stays usable.
TEST_F(StalledDiskTest, AFileWhosePacketsOutrunTheDemuxersBudgetIsRefused) {
    std::vector<float> tone = channel_tones(2, 30.0, 44100);
    ASSERT_EQ(write_media(file("lourd.wav"), {"wav", "pcm_s16le"}, 44100, 2, tone), "");
    StallingFiles::Behaviour heavy{read_bytes(file("lourd.wav"))};
    // Among the packets: the opening reads the first 5 s and the chunks after the samples.
    constexpr std::int64_t busy_from = 2 << 20;
    heavy.busy_from = busy_from;
    heavy.busy_to = static_cast<std::int64_t>(heavy.bytes.size()) - (1 << 20);
    heavy.busy_per_read = std::chrono::milliseconds(200);
    const double reads_after = static_cast<double>(heavy.busy_to - busy_from) / MEDIA_READ_BUFFER;
    ASSERT_GT(reads_after * 0.2, 1.5 * (MEDIA_PACKETS_CPU_SECONDS + static_cast<double>(heavy.bytes.size()) / MEDIA_PACKETS_BYTES_PER_CPU_SECOND));
    disk_.add(file("lent.wav"), heavy);
    app_->deck_load_read_seconds = 60.0;  // the disk answers: only the demuxer's time counts
    load_track_on_deck(*app_, 0, 2, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    EXPECT_EQ(app_->decks[0].message, std::optional<std::string>(PACKETS_TIMEOUT_TEXT));
    EXPECT_FALSE(app_->decks[0].track);

    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(app_->decks[0].track);
    EXPECT_FALSE(app_->decks[0].message);
}

// The cover, read after the track is on its deck: one whose read blocks is skipped and counted
// among the stuck covers while its read waits, and the load's thread does not wait for it.
TEST_F(StalledDiskTest, ADeckCoverWhoseReadBlocksIsSkippedOnceTheTrackIsOnItsDeck) {
    StallingFiles::Behaviour cover{wav_, 0};
    cover.openings_before_stall = 1;  // the track's decoding reads it whole; the cover's opening blocks
    disk_.add(file("pochette.wav"), cover);
    load_track_on_deck(*app_, 0, 3, gui_, false);
    ASSERT_TRUE(wait_loaded(0));
    ASSERT_TRUE(app_->decks[0].track);
    EXPECT_EQ(app_->decks[0].track->audio->frames, 44100u);
    EXPECT_FALSE(app_->decks[0].message);
    ASSERT_TRUE(frames_until([] { return stuck_deck_covers() == 1; }));
    EXPECT_EQ(disk_.stalled(), 1);
    EXPECT_FALSE(app_->decks[0].cover);
    disk_.release();
    ASSERT_TRUE(frames_until([] { return stuck_deck_covers() == 0; }));
}

TEST(LouderDeck, FollowsTheCrossfaderGainsWithTiesToDeckA) {
    struct Case {
        float crossfader, fader_a, fader_b;
        bool playing_a, playing_b;
        std::optional<std::size_t> louder;
    } cases[] = {
        {0.5f, 0.85f, 0.85f, false, false, std::nullopt},
        {0.5f, 0.8f, 0.8f, true, true, 0},      // equal gains
        {0.0f, 0.85f, 0.85f, false, true, 1},   // B closed but alone
        {0.2f, 0.5f, 1.0f, true, true, 0},
        {0.8f, 1.0f, 0.5f, true, true, 1},
        {0.3f, 0.0f, 0.0f, true, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(louder_deck(c.crossfader, c.fader_a, c.fader_b, c.playing_a, c.playing_b), c.louder)
            << c.crossfader << " " << c.fader_a << " " << c.fader_b;
    }
}

}  // namespace
}  // namespace quorvane::testing
