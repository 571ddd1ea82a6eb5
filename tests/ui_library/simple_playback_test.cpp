// "Lecture simple" over a fake engine: the decks play and stop as the commands say, the
// test moves the positions and the clock, and loads finish when the test installs them.
#include <gtest/gtest.h>

#include <map>

#include "app/simple_playback.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

class FakeDecks final : public ListPlaybackDevices {
public:
    explicit FakeDecks(std::array<DeckUi, DECK_COUNT>& decks) : decks_(decks) {}

    bool engine_running() const override { return engine; }
    double deck_position(std::size_t deck) const override { return engine ? position[deck] : 0.0; }
    bool deck_playing(std::size_t deck) const override { return engine && playing[deck]; }
    void send(EngineCommand command) override {
        if (!engine) return;
        if (auto* p = std::get_if<cmd::SetPlaying>(&command)) {
            // The engine starts only a deck holding a track.
            playing[p->deck] = p->playing && decks_[p->deck].track.has_value();
        }
        if (auto* x = std::get_if<cmd::SetCrossfader>(&command)) crossfaders.push_back(x->position);
        if (auto* k = std::get_if<cmd::Seek>(&command)) position[k->deck] = k->position;
        sent.push_back(std::move(command));
    }
    // As load_track_on_deck with stop_first: the deck is paused, named and marked loading.
    void load(std::size_t deck, std::size_t track) override {
        if (engine) playing[deck] = false;
        decks_[deck].library_index = track;
        decks_[deck].loading = true;
        decks_[deck].play_after_load = false;
        loads.emplace_back(deck, track);
    }
    ListClock::time_point now() const override { return clock; }

    std::array<DeckUi, DECK_COUNT>& decks_;
    bool engine = true;
    std::array<double, 2> position{0.0, 0.0};
    std::array<bool, 2> playing{false, false};
    std::vector<EngineCommand> sent;
    std::vector<float> crossfaders;
    std::vector<std::pair<std::size_t, std::size_t>> loads;
    ListClock::time_point clock = ListClock::time_point(1000s);
};

class ListPlaybackTest : public ::testing::Test {
protected:
    ListPlaybackTest() {
        library.source = "/musique";
        for (int i = 0; i < 6; ++i) {
            Track t;
            t.title = "Titre " + std::to_string(i);
            if (i != 3) t.location = "/musique/" + std::to_string(i) + ".mp3";  // track 3 is in the cloud
            library.tracks.push_back(t);
        }
        library.playlists.push_back(Playlist{"Tout", {0, 1, 2, 3, 4, 5}, 0, false});
    }

    ListPlaybackView view() {
        return ListPlaybackView{playback, decks, crossfader, fade, status, has_library ? &library : nullptr, fake};
    }
    void start(std::vector<std::size_t> tracks, std::optional<std::size_t> chosen = std::nullopt) {
        auto v = view();
        start_simple_playback(v, "Liste", tracks, chosen);
    }
    void advance() {
        auto v = view();
        advance_simple_playback(v);
    }
    // The deck's pending load completes with a track of `seconds` at 44100 Hz; with
    // play_after_load the deck starts and, while no fade runs, the crossfader goes to it.
    void install(std::size_t deck, double seconds) {
        DeckUi& d = decks[deck];
        ASSERT_TRUE(d.loading);
        d.loading = false;
        const auto frames = static_cast<std::size_t>(seconds * 44100.0);
        LoadedTrack track;
        track.audio = std::make_shared<const TrackAudio>(std::vector<float>(2 * frames, 0.0f), 44100);
        d.track = std::move(track);
        fake.position[deck] = 0.0;
        if (d.play_after_load) {
            d.play_after_load = false;
            fake.playing[deck] = true;
            if (playback && !playback->fade) crossfader = deck == 0 ? 0.0f : 1.0f;
        }
    }
    // The deck reached its last frame and the engine stopped it.
    void play_to_end(std::size_t deck) {
        fake.position[deck] = static_cast<double>(decks[deck].track->frames() - 1);
        fake.playing[deck] = false;
    }

    Library library;
    bool has_library = true;
    std::optional<SimplePlayback> playback;
    std::array<DeckUi, DECK_COUNT> decks;
    float crossfader = 0.5f;
    float fade = 0.0f;
    std::string status;
    FakeDecks fake{decks};
};

TEST_F(ListPlaybackTest, StartKeepsLocalTracksAndBeginsOnDeckAAtTheChosenTrack) {
    decks[1].loop_in = 1000.0;
    decks[0].loop_region = LoopRegion{0.0, 10.0};
    start({2, 3, 4, 5}, 4);
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->tracks, (std::vector<std::size_t>{2, 4, 5}));
    EXPECT_EQ(playback->position, 1u);
    EXPECT_EQ(playback->current_deck, 0u);
    EXPECT_FALSE(playback->fade);
    EXPECT_FALSE(playback->paused_by_user);
    EXPECT_EQ(fake.loads, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}}));
    EXPECT_TRUE(decks[0].play_after_load);
    EXPECT_FALSE(decks[0].loop_region);
    EXPECT_FALSE(decks[1].loop_in);
    // Both decks stopped with their loops cleared, before the load.
    int loop_clears = 0;
    for (const auto& c : fake.sent) loop_clears += std::holds_alternative<cmd::SetLoop>(c);
    EXPECT_EQ(loop_clears, 2);

    // A chosen track outside the list (or without file) starts at the first playable one.
    start({3, 1, 2}, 3);
    EXPECT_EQ(playback->tracks, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(playback->position, 0u);
}

TEST_F(ListPlaybackTest, NothingPlayableOrNoLibraryStartsNothing) {
    start({3});
    EXPECT_FALSE(playback);
    EXPECT_EQ(status, LIST_NOTHING_TO_PLAY_TEXT);

    // A running list goes on when the new one has nothing to play.
    start({0, 1});
    ASSERT_TRUE(playback);
    status.clear();
    start({});
    EXPECT_EQ(status, LIST_NOTHING_TO_PLAY_TEXT);
    EXPECT_EQ(playback->tracks, (std::vector<std::size_t>{0, 1}));

    playback.reset();
    has_library = false;
    status.clear();
    start({0, 1});
    EXPECT_FALSE(playback);
    EXPECT_TRUE(status.empty());
}

TEST_F(ListPlaybackTest, ChainedTracksAlternateDecksAndTheListEndsAfterItsLast) {
    start({0, 1, 2});
    install(0, 10.0);
    EXPECT_EQ(crossfader, 0.0f);
    advance();
    // Track 1 preloaded on B, which waits.
    ASSERT_EQ(fake.loads.back(), (std::pair<std::size_t, std::size_t>{1, 1}));
    install(1, 8.0);
    EXPECT_FALSE(fake.playing[1]);
    fake.position[0] = 5 * 44100.0;
    advance();
    EXPECT_EQ(playback->position, 0u);  // still playing: no change

    play_to_end(0);
    advance();
    EXPECT_EQ(playback->position, 1u);
    EXPECT_EQ(playback->current_deck, 1u);
    EXPECT_TRUE(fake.playing[1]);
    EXPECT_EQ(crossfader, 1.0f);
    EXPECT_FALSE(playback->fade);

    // Deck A now idle: the third track is preloaded there.
    advance();
    ASSERT_EQ(fake.loads.back(), (std::pair<std::size_t, std::size_t>{0, 2}));
    install(0, 4.0);
    play_to_end(1);
    advance();
    EXPECT_EQ(playback->position, 2u);
    EXPECT_EQ(playback->current_deck, 0u);
    EXPECT_EQ(crossfader, 0.0f);

    const std::size_t loads = fake.loads.size();
    play_to_end(0);
    advance();
    EXPECT_FALSE(playback);
    EXPECT_EQ(status, LIST_FINISHED_TEXT);
    EXPECT_EQ(fake.loads.size(), loads);  // nothing after the last
}

TEST_F(ListPlaybackTest, OneTrackListPlaysAndEndsWithoutPreloadOrFade) {
    fade = 6.0f;
    start({4});
    install(0, 3.0);
    for (int i = 0; i < 3; ++i) advance();
    EXPECT_EQ(fake.loads.size(), 1u);
    EXPECT_FALSE(playback->fade);
    play_to_end(0);
    advance();
    EXPECT_FALSE(playback);
    EXPECT_EQ(status, LIST_FINISHED_TEXT);
}

TEST_F(ListPlaybackTest, FadeStartsWhenTheTimeLeftReachesTheFadeLengthAndMovesLinearly) {
    fade = 3.0f;
    start({0, 1, 2});
    install(0, 20.0);
    advance();
    install(1, 20.0);
    crossfader = 0.3f;  // moved by hand meanwhile
    fake.position[0] = 16.0 * 44100.0;  // 4 s left
    advance();
    EXPECT_EQ(playback->current_deck, 0u);
    fake.position[0] = 17.0 * 44100.0;  // 3 s left: the fade starts
    advance();
    EXPECT_EQ(playback->current_deck, 1u);
    EXPECT_EQ(playback->position, 1u);
    EXPECT_TRUE(fake.playing[1]);
    EXPECT_TRUE(fake.playing[0]);  // the old deck plays on under the crossfader
    ASSERT_TRUE(playback->fade);
    EXPECT_EQ(playback->fade->from, 0.3f);
    EXPECT_EQ(playback->fade->to, 1.0f);

    fake.clock += 1500ms;
    crossfader = 0.0f;  // a manual move is overwritten at the next frame
    advance();
    EXPECT_NEAR(crossfader, 0.65f, 1e-6f);
    EXPECT_TRUE(playback->fade);
    // No preload while the fade runs, nor while the old deck still plays.
    const std::size_t loads = fake.loads.size();
    fake.clock += 1500ms;
    advance();
    EXPECT_EQ(crossfader, 1.0f);
    EXPECT_FALSE(playback->fade);
    advance();
    EXPECT_EQ(fake.loads.size(), loads);
    play_to_end(0);
    advance();
    EXPECT_EQ(fake.loads.back(), (std::pair<std::size_t, std::size_t>{0, 2}));
}

TEST_F(ListPlaybackTest, FadeSpeedFollowsTheCurrentLengthAndAShortTrackFadesAtOnce) {
    fade = 6.0f;
    start({0, 1, 2});
    install(0, 4.0);  // shorter than the fade
    advance();
    install(1, 30.0);
    advance();  // the next track is ready: the fade starts at once
    ASSERT_TRUE(playback->fade);
    EXPECT_EQ(playback->current_deck, 1u);

    // Ten-second fade shortened to 3 after 6 s: t = 2, done at the target.
    fade = 10.0f;
    fake.clock += 6s;
    fade = 3.0f;
    advance();
    EXPECT_EQ(crossfader, 1.0f);
    EXPECT_FALSE(playback->fade);
}

TEST_F(ListPlaybackTest, PitchShortensTheTimeLeft) {
    fade = 3.0f;
    start({0, 1});
    install(0, 20.0);
    advance();
    install(1, 20.0);
    decks[0].pitch = 0.5;                 // 1.5 x speed
    fake.position[0] = 15.0 * 44100.0;    // 5 s of track = 3.33 s of time: not yet
    advance();
    EXPECT_EQ(playback->current_deck, 0u);
    fake.position[0] = 15.6 * 44100.0;    // 4.4 s of track = 2.93 s
    advance();
    EXPECT_EQ(playback->current_deck, 1u);
}

TEST_F(ListPlaybackTest, PausedByUserHoldsTheListAtTheEndOfATrack) {
    start({0, 1});
    install(0, 10.0);
    advance();
    install(1, 10.0);
    auto v = view();
    simple_playback_play_pause(v, "", {}, std::nullopt);
    EXPECT_TRUE(playback->paused_by_user);
    EXPECT_FALSE(fake.playing[0]);
    fake.position[0] = static_cast<double>(decks[0].track->frames() - 1);
    advance();
    EXPECT_EQ(playback->position, 0u);
    simple_playback_play_pause(v, "", {}, std::nullopt);
    EXPECT_FALSE(playback->paused_by_user);
    fake.playing[0] = false;  // the engine stops it again at its end
    advance();
    EXPECT_EQ(playback->position, 1u);
}

TEST_F(ListPlaybackTest, PauseDuringAFadePausesBothDecks) {
    fade = 3.0f;
    start({0, 1});
    install(0, 10.0);
    advance();
    install(1, 10.0);
    fake.position[0] = 8.0 * 44100.0;
    advance();
    ASSERT_TRUE(playback->fade);
    auto v = view();
    simple_playback_play_pause(v, "", {}, std::nullopt);
    EXPECT_FALSE(fake.playing[0]);
    EXPECT_FALSE(fake.playing[1]);
    simple_playback_play_pause(v, "", {}, std::nullopt);
    EXPECT_TRUE(fake.playing[0]);
    EXPECT_TRUE(fake.playing[1]);
}

TEST_F(ListPlaybackTest, PreviousRestartsOrGoesBackAndNextSkips) {
    fade = 3.0f;
    start({0, 1, 2}, 1);
    install(0, 30.0);
    struct Case {
        double played;
        std::uint64_t from, expected;
    } cases[] = {{2.5, 1, 0}, {3.5, 1, 1}, {1.0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.played);
        playback->position = c.from;
        playback->fade = ListFade{fake.clock, 0.0f, 1.0f};
        playback->paused_by_user = true;
        fake.position[0] = c.played * 44100.0;
        fake.playing[1] = true;
        auto v = view();
        simple_playback_previous(v);
        EXPECT_EQ(playback->position, c.expected);
        EXPECT_FALSE(playback->fade);
        EXPECT_FALSE(playback->paused_by_user);
        EXPECT_FALSE(fake.playing[1]);
        EXPECT_EQ(fake.loads.back(), (std::pair<std::size_t, std::size_t>{0, playback->tracks[c.expected]}));
        EXPECT_TRUE(decks[0].play_after_load);
        install(0, 30.0);
    }

    auto v = view();
    playback->position = 1;
    simple_playback_next(v);
    EXPECT_EQ(playback->position, 2u);
    EXPECT_EQ(playback->current_deck, 0u);
    EXPECT_EQ(fake.loads.back(), (std::pair<std::size_t, std::size_t>{0, 2}));
    const std::size_t loads = fake.loads.size();
    simple_playback_next(v);  // the last track: nothing
    EXPECT_EQ(playback->position, 2u);
    EXPECT_EQ(fake.loads.size(), loads);
}

TEST_F(ListPlaybackTest, StopPausesBothDecksAndKeepsTheCrossfader) {
    start({0, 1});
    install(0, 10.0);
    advance();
    install(1, 10.0);
    fake.playing[1] = true;
    crossfader = 0.4f;
    auto v = view();
    stop_simple_playback(v);
    EXPECT_FALSE(playback);
    EXPECT_FALSE(fake.playing[0]);
    EXPECT_FALSE(fake.playing[1]);
    EXPECT_EQ(crossfader, 0.4f);
}

TEST_F(ListPlaybackTest, ANextTrackAwayFromItsStartGoesBackToItBeforeItPlays) {
    // Deck B holds track 1, pre-listened and paused at 0.6 s.
    decks[1].library_index = 1;
    decks[1].track = LoadedTrack{};
    decks[1].track->audio = std::make_shared<const TrackAudio>(std::vector<float>(2 * 44100, 0.0f), 44100);
    fake.position[1] = 26460.0;
    start({0, 1, 2});
    install(0, 1.0);
    advance();
    // Not loaded again, but sent back to its start.
    EXPECT_EQ(fake.loads, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    EXPECT_EQ(fake.position[1], 0.0);
    play_to_end(0);
    advance();
    EXPECT_EQ(playback->current_deck, 1u);
    EXPECT_TRUE(fake.playing[1]);
    EXPECT_EQ(fake.position[1], 0.0);
}

// Tracks shorter than the fade: the next one comes due while the fade still runs, and the
// list holds the same track again on the deck that just played it to its end. It waits for
// the fade to end, goes back to the start and only then plays it, never from its end.
TEST_F(ListPlaybackTest, ATrackDueDuringAFadeWaitsForTheOtherDeckToBeBackAtItsStart) {
    fade = 6.0f;
    start({0, 1, 0});
    install(0, 4.0);
    advance();
    install(1, 4.0);
    advance();  // 4 s left of a 4 s track: the fade starts at once
    ASSERT_TRUE(playback->fade);
    ASSERT_EQ(playback->current_deck, 1u);

    fake.clock += 1s;
    fake.position[0] = fake.position[1] = 1.0 * 44100.0;
    advance();  // the third track is due, but deck A still plays it
    EXPECT_EQ(playback->position, 1u);

    fake.clock += 3s;
    play_to_end(0);
    fake.position[1] = 3.5 * 44100.0;
    advance();  // deck A stopped at its end, the fade still runs
    ASSERT_TRUE(playback->fade);
    EXPECT_EQ(playback->position, 1u);
    EXPECT_EQ(playback->current_deck, 1u);
    EXPECT_FALSE(fake.playing[0]);

    fake.clock += 2s;
    advance();  // the fade is over: deck A goes back to its start and plays from there
    EXPECT_EQ(playback->position, 2u);
    EXPECT_EQ(playback->current_deck, 0u);
    EXPECT_TRUE(fake.playing[0]);
    EXPECT_EQ(fake.position[0], 0.0);
    ASSERT_TRUE(playback->fade);
    EXPECT_EQ(playback->fade->to, 0.0f);
    EXPECT_EQ(fake.loads.size(), 2u);  // track 0 was not loaded again
}

TEST_F(ListPlaybackTest, AFailedPreloadIsNotRetriedAndTheListWaits) {
    start({0, 1});
    install(0, 10.0);
    advance();
    decks[1].loading = false;  // the load failed: the deck names the track but holds none
    const std::size_t loads = fake.loads.size();
    play_to_end(0);
    for (int i = 0; i < 3; ++i) advance();
    EXPECT_EQ(fake.loads.size(), loads);
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->position, 0u);
}

TEST_F(ListPlaybackTest, IndicesOutsideAReplacedLibraryLoadNothing) {
    start({0, 5});
    install(0, 10.0);
    library.tracks.resize(2);  // the list's next track is no longer there
    advance();
    EXPECT_EQ(fake.loads.size(), 1u);
    EXPECT_TRUE(playback);
}

TEST_F(ListPlaybackTest, WithoutAnEngineOnlyATinyTrackEnds) {
    fake.engine = false;
    fade = 3.0f;
    start({0, 1});
    install(0, 10.0);
    advance();
    install(1, 10.0);
    for (int i = 0; i < 3; ++i) advance();
    EXPECT_EQ(playback->position, 0u);
    EXPECT_FALSE(playback->fade);
}

TEST(ListPlaybackTexts, NamesAndFadeLabels) {
    Library library;
    library.playlists = {Playlist{"Tout", {}, 0, false}, Playlist{"Soirée", {}, 0, false}};
    EXPECT_EQ(displayed_list_name("  daft\u00a0punk  ", &library, 1), "Recherche « daft\u00a0punk »");
    EXPECT_EQ(displayed_list_name("   ", &library, 1), "Soirée");
    EXPECT_EQ(displayed_list_name("", &library, 9), "Soirée");
    EXPECT_EQ(displayed_list_name("", nullptr, 0), "");

    struct Case {
        float value;
        const char* label;
        const char* setting;
    } cases[] = {{0.0f, "Enchaîné", "0"},      {3.0f, "Fondu 3 s", "3"}, {10.0f, "Fondu 10 s", "10"},
                 {4.5f, "Fondu 4.5 s", "4.5"}, {-3.0f, "Fondu -3 s", "-3"}};
    for (const Case& c : cases) {
        EXPECT_EQ(fade_length_label(c.value), c.label);
        EXPECT_EQ(fade_setting_text(c.value), c.setting);
    }
}

}  // namespace
}  // namespace quorvane::testing
