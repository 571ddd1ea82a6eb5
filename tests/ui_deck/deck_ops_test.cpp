// Deck transport operations against a bare engine channel: CUE, play/pause, hot cues,
// beat loops, key lock, the keys Q and P, jog and nudge.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/deck_ops.h"
#include "engine/engine_fixture.h"
#include "support/deck_fixture.h"
#include "ui/window/frame.h"

namespace quorvane::testing {
namespace {

using Sent = std::vector<std::string>;

class DeckOpsTest : public DeckTest {};

TEST_F(DeckOpsTest, CueSeeksNearTheCuePointMovesItElsewhereAndPausesAPlayingDeck) {
    struct Case {
        const char* name;
        bool playing;
        double position, cue;
        double cue_after;
        Sent sent;
    } cases[] = {
        {"stopped, half a frame away", false, 1000.5, 1000.0, 1000.0, {"Seek(0, 1000.0)"}},
        {"stopped, one frame away", false, 1001.0, 1000.0, 1001.0, {}},
        {"stopped, far before", false, 20.0, 1000.0, 20.0, {}},
        {"playing", true, 5000.0, 1000.0, 1000.0, {"SetPlaying(0, off)", "Seek(0, 1000.0)"}},
    };
    with_engine();
    put_track(0, 120.0);
    for (const Case& c : cases) {
        meters(0).playing = c.playing;
        meters(0).position = c.position;
        app_->decks[0].cue_point = c.cue;
        cue_deck(*app_, 0);
        EXPECT_DOUBLE_EQ(app_->decks[0].cue_point, c.cue_after) << c.name;
        EXPECT_EQ(sent(), c.sent) << c.name;
    }
}

TEST_F(DeckOpsTest, CueWithoutAnEngineReadsPositionZero) {
    app_->decks[1].cue_point = 300.0;
    cue_deck(*app_, 1);
    EXPECT_DOUBLE_EQ(app_->decks[1].cue_point, 0.0);
}

TEST_F(DeckOpsTest, PlayPauseNeedsATrackAndMatchesASyncDeckFirst) {
    with_engine();
    play_pause_deck(*app_, 0);
    EXPECT_TRUE(sent().empty());  // no track: nothing at all

    put_track(0, 120.0);
    play_pause_deck(*app_, 0);
    EXPECT_EQ(sent(), (Sent{"SetPlaying(0, on)"}));
    meters(0).playing = true;
    play_pause_deck(*app_, 0);
    EXPECT_EQ(sent(), (Sent{"SetPlaying(0, off)"}));

    // SYNC on, deck B playing at 128 BPM: tempo, phase, then play.
    meters(0).playing = false;
    put_track(1, 128.0);
    set_playing(1, true, 10.0);
    app_->decks[0].sync = true;
    play_pause_deck(*app_, 0);
    const Sent s = sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], "SetSpeed(0, 1.0667)");
    EXPECT_EQ(s[1].substr(0, 7), "Seek(0,");
    EXPECT_EQ(s[2], "SetPlaying(0, on)");
}

TEST_F(DeckOpsTest, HotCueJumpsToAStoredPadAndStoresTheTimeInAnEmptyOne) {
    with_engine();
    hot_cue(*app_, 0, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(app_->decks[0].hot_cues[0]);  // no track: nothing

    put_track(0, 120.0, 0.0, 48000);
    const std::string path = (root_ / "piste.wav").string();
    put(path, "x");
    app_->decks[0].path = app_->decks[0].track_path = path;  // the installed track is the deck's file
    meters(0).position = 96000.0;  // 2 s at the track's own rate
    hot_cue(*app_, 0, 2);
    ASSERT_TRUE(app_->decks[0].hot_cues[2]);
    EXPECT_DOUBLE_EQ(*app_->decks[0].hot_cues[2], 2.0);
    EXPECT_TRUE(sent().empty());
    const TrackAnalysis* stored = app_->analysis_memory.lookup(path);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->hot_cues[2], std::optional<double>(2.0));

    // A stored pad seeks, playing or not, in frames of the track's rate.
    meters(0).playing = true;
    app_->decks[0].hot_cues[1] = 1.5;
    hot_cue(*app_, 0, 1);
    EXPECT_EQ(sent(), (Sent{"Seek(0, 72000.0)"}));
}

TEST_F(DeckOpsTest, BeatLoopsFollowTheGridInTrackTime) {
    struct Case {
        double t, n;
        bool reverse;
        double start, end;
    } cases[] = {
        {1.37, 0.5, false, 1.35, 1.60},  // half a beat starts on its own subdivision
        {1.37, 4.0, false, 1.10, 3.10},  // longer loops on the beat before
        {1.37, 4.0, true, 0.0, 2.0},     // backwards: the loop behind, clamped at 0
        {1.37, 1.0, true, 1.10, 1.60},
        {0.05, 1.0, false, 0.0, 0.5},    // before the first beat: the grid line before, held at 0
        {3.60, 16.0, false, 3.60, 11.60},
    };
    for (const Case& c : cases) {
        const BeatLoop loop = beat_loop_at(c.t, c.n, 0.5, 0.1, c.reverse);
        EXPECT_NEAR(loop.start, c.start, 1e-9) << c.t << " " << c.n << " " << c.reverse;
        EXPECT_NEAR(loop.end, c.end, 1e-9) << c.t << " " << c.n << " " << c.reverse;
    }
}

TEST_F(DeckOpsTest, BeatLoopIsSentInFramesAndTheSameLengthAgainClearsIt) {
    with_engine();
    put_track(0, 120.0, 0.1, 44100);
    meters(0).position = 1.37 * 44100;
    app_->decks[0].loop_in = 500.0;
    set_beat_loop(*app_, 0, 4.0);
    EXPECT_EQ(sent(), (Sent{"SetLoop(0, 48510.0, 136710.0)"}));
    EXPECT_EQ(app_->decks[0].beat_loop_beats, std::optional<double>(4.0));
    EXPECT_EQ(app_->decks[0].loop_in, std::optional<double>(500.0));  // untouched

    set_beat_loop(*app_, 0, 0.5);  // another length replaces it
    EXPECT_EQ(sent(), (Sent{"SetLoop(0, 59535.0, 70560.0)"}));
    set_beat_loop(*app_, 0, 0.5);
    EXPECT_EQ(sent(), (Sent{"SetLoop(0, none)"}));
    EXPECT_FALSE(app_->decks[0].loop_region);
    EXPECT_FALSE(app_->decks[0].beat_loop_beats);
    EXPECT_FALSE(app_->decks[0].loop_in);
}

// A beat loop left by its own button or by "SORTIR DE LA BOUCLE": the same length's button
// starts a loop again, on the grid at the deck's position.
TEST_F(DeckOpsTest, ALeftBeatLoopStartsAgainFromTheSameButton) {
    struct Case {
        const char* name;
        std::function<void(App&)> leave;
    } cases[] = {
        {"its own button", [](App& app) { set_beat_loop(app, 0, 2.0); }},
        {"the button to leave the loop", [](App& app) { exit_loop(app, 0); }},
    };
    with_engine();
    put_track(0, 120.0, 0.1, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meters(0).position = 1.37 * 44100;
        set_beat_loop(*app_, 0, 2.0);
        EXPECT_EQ(sent(), (Sent{"SetLoop(0, 48510.0, 92610.0)"}));
        c.leave(*app_);
        EXPECT_EQ(sent(), (Sent{"SetLoop(0, none)"}));
        EXPECT_FALSE(app_->decks[0].loop_region);

        meters(0).position = 2.2 * 44100;  // played on meanwhile
        set_beat_loop(*app_, 0, 2.0);
        EXPECT_EQ(sent(), (Sent{"SetLoop(0, 92610.0, 136710.0)"}));
        EXPECT_EQ(app_->decks[0].beat_loop_beats, std::optional<double>(2.0));  // its button is lit
        exit_loop(*app_, 0);
        sent();
    }
}

TEST_F(DeckOpsTest, DeckWithoutTrackOrTempoLoopsOnAHalfSecondGrid) {
    with_engine();
    meters(1).position = 0.7 * 44100;
    set_beat_loop(*app_, 1, 1.0);
    EXPECT_EQ(sent(), (Sent{"SetLoop(1, 22050.0, 44100.0)"}));
    put_track(1, std::nullopt, 0.3, 48000);  // no tempo: the first beat is not used either
    meters(1).position = 0.7 * 48000;
    set_beat_loop(*app_, 1, 2.0);
    EXPECT_EQ(sent(), (Sent{"SetLoop(1, 24000.0, 72000.0)"}));
}

TEST_F(DeckOpsTest, KeyLockSwitchMakesNoStretcher) {
    // The stretcher comes with the deck's load, made on its thread: the switch only switches.
    with_engine(48000);
    toggle_key_lock(*app_, 0, true);
    EXPECT_EQ(sent(), (Sent{"SetKeyLock(0, on, none)"}));
    toggle_key_lock(*app_, 0, false);
    toggle_key_lock(*app_, 0, true);
    EXPECT_EQ(sent(), (Sent{"SetKeyLock(0, off, none)", "SetKeyLock(0, on, none)"}));
    EXPECT_TRUE(app_->decks[0].key_lock);
    EXPECT_FALSE(app_->decks[0].stretcher_sent);

    without_engine();
    toggle_key_lock(*app_, 1, true);
    EXPECT_TRUE(app_->decks[1].key_lock);
}

TEST_F(DeckOpsTest, KeysQAndPPlayTheirDecksUnlessATextFieldHasTheKeyboard) {
    with_engine();
    put_track(0, 120.0);
    put_track(1, 120.0);
    char text[32] = "";
    auto body = [&](bool field) {
        return [&, field](Gui& g) {
            handle_deck_keys(*app_, g);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("recherche", nullptr, ImGuiWindowFlags_NoDecoration);
            if (field) ImGui::InputText("##texte", text, sizeof text);
            ImGui::End();
        };
    };
    gui_.press_key("q", 3);  // several presses in a frame act once
    gui_.press_key("p");
    gui_.run_frame(body(false));
    EXPECT_EQ(sent(), (Sent{"SetPlaying(0, on)", "SetPlaying(1, on)"}));

    gui_.click(100, 10, body(true));  // the field takes the keyboard
    gui_.press_key("q");
    gui_.run_frame(body(true));
    EXPECT_TRUE(sent().empty());
}

TEST_F(DeckOpsTest, JogMomentumCoastsAndDecaysWithinTheClamp) {
    with_engine();
    app_->decks[0].jog_momentum = 1.0;
    std::vector<double> nudges;
    int frames = 0;
    while (app_->decks[0].jog_momentum != 0.0 && frames < 100) {
        apply_jog_and_nudge(*app_, gui_);
        ++frames;
    }
    EXPECT_EQ(frames, 14);  // 0.8^14 < 0.05
    const Sent s = sent();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "SetNudge(0, 0.0040)");
    EXPECT_EQ(s[1], "SetNudge(0, 0.0032)");
    apply_jog_and_nudge(*app_, gui_);
    EXPECT_EQ(sent(), (Sent{"SetNudge(0, 0.0000)"}));  // back to the buttons' offset

    app_->decks[1].jog_momentum = 100.0;
    apply_jog_and_nudge(*app_, gui_);
    EXPECT_EQ(sent(), (Sent{"SetNudge(1, 0.1200)"}));
}

TEST_F(DeckOpsTest, AHeldNudgeButtonSendsOnceAtThePressAndOnceAtTheRelease) {
    with_engine();
    app_->decks[1].nudge_button = -NUDGE_OFFSET;
    for (int i = 0; i < 5; ++i) apply_jog_and_nudge(*app_, gui_);
    EXPECT_EQ(sent(), (Sent{"SetNudge(1, -0.0400)"}));
    app_->decks[1].nudge_button = 0.0;
    for (int i = 0; i < 5; ++i) apply_jog_and_nudge(*app_, gui_);
    EXPECT_EQ(sent(), (Sent{"SetNudge(1, 0.0000)"}));
}

// The deck operations on a real engine with the tests' stretcher (a pure delay): whatever
// the user did to a stopped deck with key lock (pitch, hot cues, CUE, a pause), the position
// the window shows is the one PLAY plays from.
class DeckOpsOnEngineTest : public DeckTest {
protected:
    static constexpr std::uint32_t RATE = 44100;
    static constexpr std::size_t BUFFER = 256;

    // A new engine and deck A as a load leaves them: the track on both sides, the stretcher
    // handed over with it, key lock off.
    void load_deck() {
        app_->engine.emplace(Engine::build(fake_factory(log_)));
        app_->decks[0] = DeckUi{};
        LoadedTrack track;
        track.bpm = 120.0;
        track.audio = ramp_track(3 * RATE, RATE);
        app_->decks[0].track = track;
        send_engine_command(app_->engine->commands, cmd::LoadTrack{0, track.audio});
        send_engine_command(app_->engine->commands,
                            cmd::SetKeyLock{0, false, std::make_unique<FakeStretcher>(log_, RATE)});
        app_->decks[0].stretcher_sent = true;
        heard_.clear();
        render(1);
    }
    // Device buffers, as the sound card asks for them between two frames of the window.
    void render(std::size_t buffers) {
        std::vector<float> out(2 * BUFFER);
        for (std::size_t b = 0; b < buffers; ++b) {
            ASSERT_TRUE(app_->engine->engine->try_render(out, 2));
            auto engine = app_->engine->engine->lock();
            heard_.insert(heard_.end(), engine->scratch[0].begin(), engine->scratch[0].end());
        }
    }

    std::shared_ptr<FakeStretcherLog> log_ = std::make_shared<FakeStretcherLog>();
    std::vector<float> heard_;  // deck A's block after the stretcher
};

TEST_F(DeckOpsOnEngineTest, PlayStartsWhereTheWindowShowsAfterKeyLockAndPitch) {
    using Action = std::function<void(App&)>;
    const Action key_lock = [](App& app) { toggle_key_lock(app, 0, true); };
    const Action pitch = [](App& app) { set_pitch_by_hand(app, 0, 0.06); };
    const Action cue = [](App& app) { cue_deck(app, 0); };
    const Action play = [](App& app) { play_pause_deck(app, 0); };
    auto pad = [](std::size_t n, double seconds) {
        return [=](App& app) {
            app.decks[0].hot_cues[n] = seconds;
            hot_cue(app, 0, n);
        };
    };
    struct Case {
        const char* name;
        std::vector<std::pair<Action, std::size_t>> before;  // each action, then that many buffers
        double shown;                                        // the deck's shown position before PLAY
    } cases[] = {
        {"key lock, then pitch, at the start", {{key_lock, 1}, {pitch, 1}}, 0.0},
        {"pitch, key lock, then a hot cue", {{pitch, 1}, {key_lock, 1}, {pad(0, 1.0), 1}}, 44100.0},
        {"key lock, a hot cue, then pitch", {{key_lock, 1}, {pad(1, 2.0), 1}, {pitch, 1}}, 88200.0},
        // CUE pressed while playing: the deck stops and fades out from the CUE point, 221
        // frames at speed 1, then the pitch moves.
        {"CUE while playing, then pitch",
         {{key_lock, 1}, {pad(0, 1.0), 1}, {cue, 1}, {play, 40}, {cue, 2}, {pitch, 1}},
         44100.0 + 221.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_deck();
        for (const auto& [act, buffers] : c.before) {
            act(*app_);
            render(buffers);
        }
        render(2);
        const double shown = deck_position(*app_, 0);
        EXPECT_NEAR(shown, c.shown, 1e-6);
        EXPECT_FALSE(deck_playing(*app_, 0));

        const std::size_t at = heard_.size() / 2;
        play_pause_deck(*app_, 0);
        render(8);
        EXPECT_TRUE(deck_playing(*app_, 0));
        const double speed = 1.0 + app_->decks[0].pitch;
        for (std::size_t j = 230; j < 8 * BUFFER; ++j) {
            ASSERT_NEAR(heard_[2 * (at + j)], shown + speed * double(j), 0.05) << "frame " << j << " after PLAY";
        }
        EXPECT_NEAR(deck_position(*app_, 0), shown + speed * double(8 * BUFFER), 1.0);
    }
}

}  // namespace
}  // namespace quorvane::testing
