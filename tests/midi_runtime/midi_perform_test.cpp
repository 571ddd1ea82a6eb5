// The MIDI step of the per-frame update: events performed on the decks, the mixer and the
// list, jog and nudge, controller lights, and learning through the step.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/midi_perform.h"
#include "platform/midi_ports_fake.h"
#include "ui/midi/midi_step.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

using K = MidiKind;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// There are two ways in. perform() and press() hand one event straight to perform_midi_event and
// need no controller; step() sends raw bytes through the fake port and runs the whole MIDI step,
// so messages, lights and the jog's coasting go through it, after plug() has connected a
// controller. sent() returns the engine commands since its last call and empties the list, so each
// comparison covers only what happened in between.
class MidiStepTest : public DeckTest {
protected:
    void SetUp() override {
        DeckTest::SetUp();
        with_engine(44100);
        // Discards whatever starting the engine sent, so that the first comparison of a test
        // begins with an empty list.
        sent();
    }
    // A controller "Pad" with its lights, mapped by the text.
    void plug(const std::string& mapping) {
        // The output carries the input's name because a light output is opened only when it is
        // named like a connected input.
        ports_.inputs = {{"Pad"}};
        ports_.outputs = {{"Pad"}};
        put(root_ / "Quorvane" / "midi.tsv", mapping);
        // The file has to be written before this call, which loads the mapping from it.
        app_->midi.reopen(gui_.waker(), (root_ / "Quorvane" / "midi.tsv").string(), ports_);
    }
    // The messages, then one MIDI step.
    void step(std::vector<Bytes> messages = {}, bool escape = false) {
        // Delivery only queues the bytes; they are decoded and performed when the step polls
        // inside the frame.
        for (auto& m : messages) ports_.deliver(0, m);
        gui_.run_frame([&](Gui& g) { run_midi_step(*app_, g, escape); });
    }
    void perform(MidiAction action, MidiValue value) {
        gui_.run_frame([&](Gui& g) { perform_midi_event(*app_, MidiEvent{action, value}, g); });
    }
    void press(MidiAction action) { perform(action, MidiButton{true}); }
    DeckUi& deck(std::size_t d) { return app_->decks[d]; }

    platform::FakeMidiPorts ports_;
};

TEST_F(MidiStepTest, ButtonsToggleTheDeckFlagsOnThePressAlone) {
    press(MidiAction::of(K::Pfl, 1));
    // The release leaves the flag on and adds no command: in the list below, "command 6" from
    // Reverse follows SetPfl directly.
    perform(MidiAction::of(K::Pfl, 1), MidiButton{false});
    EXPECT_TRUE(deck(1).pfl);
    press(MidiAction::of(K::Reverse, 0));
    press(MidiAction::of(K::PingPong, 0));
    press(MidiAction::of(K::Fx, 1, 2));
    // A running beat loop, a pending loop start and a set region are three separate fields;
    // LoopOff has to clear all of them and sends a single SetLoop.
    deck(0).beat_loop_beats = 2.0;
    deck(0).loop_in = 10.0;
    deck(0).loop_region = LoopRegion{1.0, 2.0};
    press(MidiAction::of(K::LoopOff, 0));
    EXPECT_TRUE(deck(0).reverse && deck(0).ping_pong && deck(1).fx.on[2]);
    EXPECT_FALSE(deck(0).beat_loop_beats || deck(0).loop_in || deck(0).loop_region);
    EXPECT_EQ(sent(), (Strings{"SetPfl(1, on)", "command 6", "command 7",
                               "SetFx(1, 0.500 0.500 0.700, 2.000 0.600 2.000, 001)", "SetLoop(0, none)"}));
}

TEST_F(MidiStepTest, FadersAndKnobsSetTheirValues) {
    struct Case {
        MidiAction action;
        float v;
        std::string command;
    };
    // The equaliser has a different slope on each side of its centre: 0 gives -26 dB, 0.5 gives 0
    // dB and 1 gives +6 dB. Rows share the deck, so their order matters: the second Eq row brings
    // band 0 back to 0.00, which is why the third shows only band 2 raised. The master fader is
    // scaled by 1.2.
    const Case cases[] = {
        {MidiAction::of(K::Volume, 0), 0.25f, "SetFader(0, 0.250)"},
        {MidiAction::of(K::Eq, 1, 0), 0.0f, "SetEq(1, -26.00, 0.00, 0.00)"},
        {MidiAction::of(K::Eq, 1, 0), 0.5f, "SetEq(1, 0.00, 0.00, 0.00)"},
        {MidiAction::of(K::Eq, 1, 2), 1.0f, "SetEq(1, 0.00, 0.00, 6.00)"},
        {MidiAction::of(K::FxAmount, 0, 1), 0.1f, "SetFx(0, 0.500 0.100 0.700, 2.000 0.600 2.000, 000)"},
        {MidiAction::of(K::Crossfader), 0.75f, "SetCrossfader(0.750)"},
        {MidiAction::of(K::Master), 1.0f, "SetMaster(1.200)"},
        {MidiAction::of(K::CueMix), 0.2f, "SetCueMix(0.200)"},
        {MidiAction::of(K::CueVolume), 0.3f, "SetCueVolume(0.300)"},
    };
    for (const Case& c : cases) {
        perform(c.action, MidiAbsolute{c.v});
        EXPECT_EQ(sent(), Strings{c.command}) << c.action.fmt_key();
    }
    EXPECT_FLOAT_EQ(app_->master_volume, 1.2f);
    EXPECT_FLOAT_EQ(app_->crossfader, 0.75f);
    EXPECT_FLOAT_EQ(deck(0).fader, 0.25f);
    // These are buttons, not a fader: a press jumps the crossfader to 0, 0.5 or 1.
    for (const MidiAction a : {MidiAction::of(K::CrossA), MidiAction::of(K::CrossMid), MidiAction::of(K::CrossB)})
        press(a);
    EXPECT_EQ(sent(), (Strings{"SetCrossfader(0.000)", "SetCrossfader(0.500)", "SetCrossfader(1.000)"}));
}

// The fader spans 24 dB, from -12 to +12, rounded to the nearest half. A 7-bit control has no
// exact middle, so the rounding is what lets it reach flat: 64/127 works out at about 0.09 dB and
// becomes 0, while 65/127 works out at about 0.28 dB and becomes 0.5.
TEST_F(MidiStepTest, GraphicEqualiserBandsMoveInHalfDecibels) {
    EXPECT_EQ(midi_geq_gain(0.0f), -12.0f);
    EXPECT_EQ(midi_geq_gain(1.0f), 12.0f);
    EXPECT_EQ(midi_geq_gain(0.5f), 0.0f);
    EXPECT_EQ(midi_geq_gain(64.0f / 127.0f), 0.0f);
    EXPECT_EQ(midi_geq_gain(65.0f / 127.0f), 0.5f);
    for (int value = 0; value <= 127; ++value) {
        const float g = midi_geq_gain(value / 127.0f);
        // A gain is a multiple of 0.5 exactly when its double is a whole number; the loop tries
        // all 128 values a controller can send.
        EXPECT_EQ(g * 2.0f, std::round(g * 2.0f)) << value;
    }
    perform(MidiAction::of(K::Geq, 0, 3), MidiAbsolute{1.0f});
    EXPECT_EQ(deck(0).geq_gains[3], 12.0f);
    EXPECT_TRUE(deck(0).geq_changed);
    // Cleared so that the next check sees the change made by GeqOn alone.
    deck(0).geq_changed = false;
    press(MidiAction::of(K::GeqOn, 0));
    EXPECT_FALSE(deck(0).geq_on);
    EXPECT_TRUE(deck(0).geq_changed);
    // Switching the equaliser off keeps its bands: the second command still carries the gain of
    // 12.
    EXPECT_EQ(sent(), (Strings{"SetGraphicEq(0, on, 0 0 0 12 0 0 0 0 0 0 0 0 0 0 0 0)",
                               "SetGraphicEq(0, off, 0 0 0 12 0 0 0 0 0 0 0 0 0 0 0 0)"}));
}

// Four moves give three commands, because the second repeats a pitch already set. The speed is 1
// plus the pitch: 1 - 0.16 = 0.84 while up is slower, then 1.16 once the direction is reversed,
// and 1.00 at the centre.
TEST_F(MidiStepTest, ThePitchFaderFollowsItsDirectionAndIsSentOnlyWhenItMoves) {
    const MidiAction pitch = MidiAction::of(K::Pitch, 0);
    deck(0).pitch_range = 2;  // ±16 %
    deck(0).sync = true;
    perform(pitch, MidiAbsolute{1.0f});
    EXPECT_DOUBLE_EQ(deck(0).pitch, -0.16);  // up is slower
    EXPECT_FALSE(deck(0).sync);
    deck(0).sync = true;
    perform(pitch, MidiAbsolute{1.0f});
    EXPECT_FALSE(deck(0).sync);  // SYNC goes off even when nothing is sent
    app_->pitch_fader_up_faster = true;
    perform(pitch, MidiAbsolute{1.0f});
    perform(pitch, MidiAbsolute{0.5f});
    EXPECT_EQ(sent(), (Strings{"SetSpeed(0, 0.8400)", "SetSpeed(0, 1.1600)", "SetSpeed(0, 1.0000)"}));
    // During a progressive return the same value still stops the glide.
    deck(0).gliding = true;
    // The pitch is already 0 here, so without the glide this move would send nothing. The command
    // has to go out because the engine is still changing the speed by itself.
    perform(pitch, MidiAbsolute{0.5f});
    EXPECT_FALSE(deck(0).gliding);
    EXPECT_EQ(sent(), Strings{"SetSpeed(0, 1.0000)"});
}

// The same button starts and stops the return. The first press on a shifted deck sends "command 4"
// and drops SYNC; the second holds the pitch reached so far, 0.02, by sending 1.0200. PitchZero
// then jumps straight to 1.0000.
TEST_F(MidiStepTest, PitchZeroAndTheProgressiveReturn) {
    const MidiAction glide = MidiAction::of(K::PitchGlide, 1);
    press(glide);  // at pitch 0 nothing
    press(MidiAction::of(K::PitchZero, 1));
    EXPECT_TRUE(sent().empty());
    deck(1).pitch = 0.05;
    deck(1).sync = true;
    press(glide);
    EXPECT_TRUE(deck(1).gliding);
    EXPECT_FALSE(deck(1).sync);
    deck(1).pitch = 0.02;  // where the engine's glide got to
    press(glide);
    EXPECT_FALSE(deck(1).gliding);
    press(MidiAction::of(K::PitchZero, 1));
    EXPECT_EQ(deck(1).pitch, 0.0);
    EXPECT_EQ(sent(), (Strings{"command 4", "SetSpeed(1, 1.0200)", "SetSpeed(1, 1.0000)"}));
}

TEST_F(MidiStepTest, TheJogSeeksAStoppedDeckAndCoastsAPlayingOne) {
    const MidiAction jog = MidiAction::of(K::Jog, 0);
    perform(jog, MidiRelative{3});  // no track: nothing
    EXPECT_TRUE(sent().empty());
    put_track(0, 120.0);
    meters(0).position = 1000.0;
    // Each jog step moves a stopped deck by 441 samples, which is 10 ms at 44100 per second: 1000
    // + 3 × 441 = 2323.
    perform(jog, MidiRelative{3});
    EXPECT_EQ(sent(), Strings{"Seek(0, 2323.0)"});

    plug("");
    meters(0).playing = true;
    // On a playing deck the event only stores momentum; the steps that follow turn it into nudges,
    // frame by frame.
    perform(jog, MidiRelative{10});
    EXPECT_EQ(deck(0).jog_momentum, 10.0);
    Strings nudges;
    for (int frame = 0; frame < 30; ++frame) {
        step();
        for (auto& s : sent()) nudges.push_back(s);
    }
    ASSERT_GE(nudges.size(), 3u);
    // Each nudge is 0.8 times the one before: 0.0400, 0.0320, 0.0256.
    EXPECT_EQ(nudges[0], "SetNudge(0, 0.0400)");
    EXPECT_EQ(nudges[1], "SetNudge(0, 0.0320)");
    EXPECT_EQ(nudges[2], "SetNudge(0, 0.0256)");
    // The coast must end on an explicit zero, or the deck would keep running slightly fast. Decay
    // alone would leave about 0.012 of the momentum after 30 frames, so the exact 0 below shows
    // that a small remainder is cut off.
    EXPECT_EQ(nudges.back(), "SetNudge(0, 0.0000)");
    EXPECT_EQ(deck(0).jog_momentum, 0.0);
}

// The step compares the total nudge with the last one sent: the second step, with the note still
// held, adds no command.
TEST_F(MidiStepTest, AHeldNudgeButtonIsSentOnceAndReleasedOnce) {
    plug("NudgePlus(1)\t144\t0\t5\t0\nNudgeMinus(1)\t144\t0\t6\t0\n");
    step({{0x90, 5, 127}});
    step();
    step({{0x80, 5, 0}});
    step({{0x90, 6, 100}});
    // Both sources are summed: -0.04 from the held note and +0.04 from the screen cancel out, so a
    // zero goes out although both are still held.
    deck(1).nudge_button = 0.04;  // an on-screen nudge button held at the same time
    step();
    EXPECT_EQ(sent(), (Strings{"SetNudge(1, 0.0400)", "SetNudge(1, 0.0000)", "SetNudge(1, -0.0400)",
                               "SetNudge(1, 0.0000)"}));
}

TEST_F(MidiStepTest, APlayControlTogglesOncePerPress) {
    plug("Play(0)\t176\t0\t20\t0\n");
    put_track(0, 120.0);
    // Press and release arrive within one frame; if the release toggled as well, the deck would be
    // back where it started.
    step({{0xB0, 20, 127}, {0xB0, 20, 0}});
    EXPECT_EQ(sent(), Strings{"SetPlaying(0, on)"});
    // The toggle follows the playing state in the meters, not the last command sent, so the test
    // has to set it as the engine would.
    meters(0).playing = true;
    step({{0xB0, 20, 127}, {0xB0, 20, 0}});
    EXPECT_EQ(sent(), Strings{"SetPlaying(0, off)"});
}

// selected_track holds a library index while scroll_to_row holds a row: with rows {7, 3, 9}, track
// 9 is row 2. Moves are made in rows and clamped to both ends of the list.
TEST_F(MidiStepTest, BrowsingMovesTheSelectionWithinTheShownList) {
    const MidiAction down = MidiAction::of(K::BrowseDown), up = MidiAction::of(K::BrowseUp);
    press(down);  // empty list: nothing
    EXPECT_FALSE(app_->selected_track);
    app_->displayed_tracks = {7, 3, 9};
    app_->selected_track = 42;  // not shown
    // A selection that is not in the list has no row to move from, so the first row is taken.
    press(down);
    EXPECT_EQ(app_->selected_track, 7u);
    press(down);
    press(down);
    press(down);  // stays on the last row
    EXPECT_EQ(app_->selected_track, 9u);
    EXPECT_EQ(app_->scroll_to_row, 2u);
    press(up);
    EXPECT_EQ(app_->selected_track, 3u);
    // From row 1, three steps up would give -2, which is clamped to row 0.
    perform(MidiAction::of(K::Browse), MidiRelative{-3});
    EXPECT_EQ(app_->selected_track, 7u);
    app_->selected_track.reset();
    // With nothing selected, even a step upwards picks the first row.
    perform(MidiAction::of(K::Browse), MidiRelative{-1});
    EXPECT_EQ(app_->selected_track, 7u);
    EXPECT_EQ(app_->scroll_to_row, 0u);
}

TEST_F(MidiStepTest, LoadWithoutASelectedTrackDoesNothing) {
    press(MidiAction::of(K::Load, 0));
    EXPECT_FALSE(deck(0).loading);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MidiStepTest, LoadIsRefusedWhileTheDeckPlaysAndStillEndsListPlayback) {
    Library library;
    Track track;
    track.title = "Un";
    track.location = (root_ / "un.wav").string();
    // Two entries, so that the selected index 1 differs from index 0 in the list playback, and
    // library_index shows which one was loaded.
    library.tracks = {track, track};
    app_->library = std::move(library);
    app_->selected_track = 1;
    SimplePlayback list;
    list.tracks = {0};
    app_->simple_playback = list;
    put_track(0, 120.0);
    meters(0).playing = true;
    press(MidiAction::of(K::Load, 0));
    EXPECT_EQ(app_->status, "La platine A joue : arrête-la avant d'y charger un morceau.");
    EXPECT_FALSE(deck(0).loading);
    // List playback ends even though the load was refused; the second press below therefore runs
    // without it.
    EXPECT_FALSE(app_->simple_playback);
    EXPECT_EQ(sent(), Strings{});  // the deck is not stopped
    meters(0).playing = false;
    press(MidiAction::of(K::Load, 0));
    EXPECT_TRUE(deck(0).loading);
    EXPECT_EQ(deck(0).library_index, 1u);
}

// Play, Sync and key lock of one deck on one note (possible through a mapping file, the
// encoder flag aside): the key is lit while any is, and one message goes out per change,
// not one per action and frame.
TEST_F(MidiStepTest, AKeyWithSeveralLitActionsIsSentOnlyWhenItsStateChanges) {
    // KeyLock differs from the others only by its encoder flag, which is not part of the light
    // message: all three actions drive note 36, so their states have to be combined before
    // anything is sent. Pfl on note 37 is a key with a single action.
    plug("Play(0)\t144\t0\t36\t0\nSync(0)\t144\t0\t36\t0\nKeyLock(0)\t144\t0\t36\t1\n"
         "Pfl(0)\t144\t0\t37\t0\n");
    put_track(0, 120.0);
    meters(0).playing = true;  // frames keep coming while a deck plays
    for (int frame = 0; frame < 60; ++frame) step();
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x90, 36, 127}, {0x90, 37, 0}}));
    ports_.clear_sent();
    // SYNC goes on one frame before the deck stops, so at least one action on note 36 stays lit
    // throughout and no message is due.
    deck(0).sync = true;
    step();
    meters(0).playing = false;
    for (int frame = 0; frame < 60; ++frame) step();
    EXPECT_TRUE(ports_.sent(0).empty());  // still lit by SYNC
    deck(0).sync = false;
    for (int frame = 0; frame < 60; ++frame) step();
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x90, 36, 0}}));
}

TEST_F(MidiStepTest, LightsFollowTheDecksAndAreSentOnlyOnChange) {
    plug("Loop(0, 1)\t144\t0\t1\t0\nLoop(0, 2)\t144\t0\t2\t0\nPlay(0)\t144\t0\t3\t0\n"
         "Cue(0)\t144\t0\t4\t0\nPitch(0)\t224\t0\t0\t0\nHotCue(1, 0)\t144\t1\t5\t0\n");
    // A beat loop of 2.0 lights Loop(0, 2) and leaves Loop(0, 1) dark.
    deck(0).beat_loop_beats = 2.0;
    step();
    // Cue has no light; pitch bend keys none either.
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x90, 3, 0}, {0x90, 1, 0}, {0x90, 2, 127}, {0x91, 5, 0}}));
    ports_.clear_sent();
    step();
    EXPECT_TRUE(ports_.sent(0).empty());
    press(MidiAction::of(K::LoopOff, 0));
    meters(0).playing = true;
    step();
    // Only the two keys whose state changed are sent; Loop(0, 1) and the hot cue stay dark and
    // silent.
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x90, 3, 127}, {0x90, 2, 0}}));

    // ListPlay: lit while "Lecture simple" runs and its deck plays.
    app_->midi.replace_mapping("ListPlay\t144\t2\t9\t0\n");
    ports_.clear_sent();
    SimplePlayback list;
    list.tracks = {0};
    // Deck 0 is still playing from above, so the first message being dark shows that only the
    // list's own deck counts.
    list.current_deck = 1;
    app_->simple_playback = list;
    step();
    meters(1).playing = true;
    step();
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x92, 9, 0}, {0x92, 9, 127}}));
    app_->simple_playback.reset();

    // With no input connected nothing is sent.
    ports_.inputs.clear();
    app_->midi.reopen(gui_.waker(), (root_ / "Quorvane" / "midi.tsv").string(), ports_);
    ports_.clear_sent();
    step();
    // The record is checked as well as the port: set_light stores a state even without outputs, so
    // an empty map means the step set no light at all.
    EXPECT_TRUE(app_->midi.lights_sent.empty());
}

// Learning takes the message before it can become an event, so the deck does nothing. Only the
// target is used up: learn mode stays on for the next pick until Escape ends it.
TEST_F(MidiStepTest, LearningThroughTheStepAndEscape) {
    plug("");
    app_->learn_mode = true;
    app_->midi.learn_target = MidiAction::of(K::Cue, 0);
    step({{0x90, 9, 127}});  // learned: no event, no command
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(app_->learn_mode);
    EXPECT_EQ(app_->midi.binding_of(MidiAction::of(K::Cue, 0)), (MidiBinding{144, 0, 9, false}));
    EXPECT_EQ(read(root_ / "Quorvane" / "midi.tsv"), "Cue(0)\t144\t0\t9\t0\n");
    step({}, true);
    EXPECT_FALSE(app_->learn_mode);
}

TEST_F(MidiStepTest, TheFrameRunsTheStepAndTheWindow) {
    plug("Pfl(0)\t144\t0\t1\t0\n");
    // Queued before the frame, so the PFL flag below can only be set if the application's own
    // frame polls the controller.
    ports_.deliver(0, {0x90, 1, 127});
    app_->midi_window_open = true;
    frame();
    EXPECT_TRUE(deck(0).pfl);
    EXPECT_NE(ImGui::FindWindowByName("Contrôleur MIDI"), nullptr);
}

}  // namespace
}  // namespace quorvane::testing
