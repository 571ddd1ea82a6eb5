#pragma once
// The deck operations behind the transport, hot-cue, loop, pitch and key-lock controls,
// shared by the on-screen rows and the MIDI actions, and the per-frame nudge offset. Each
// changes the deck's DeckUi and sends the matching engine commands; none waits for the
// engine. UI thread only.
#include <array>
#include <cstddef>

#include "platform/gui.h"

namespace quorvane {

class App;

// The beat-loop lengths the deck offers, in beats.
inline constexpr std::array<double, 6> BEAT_LOOP_LENGTHS = {0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
// Rate offset of a held nudge button.
inline constexpr double NUDGE_OFFSET = 0.04;

// Ends "Lecture simple" without touching the decks.
void end_list_playback(App& app);

// CUE: a playing deck pauses and goes back to the CUE point; a stopped deck within one
// frame of the CUE point seeks to it, elsewhere the CUE point moves to where it stands.
void cue_deck(App& app, std::size_t deck);
// Play / pause of a deck that holds a track (with SYNC on, matched and aligned first).
// While a load is pending on the deck it does not start: the status says why (the same for
// the screen, the keys Q and P and MIDI, which all come here).
void play_pause_deck(App& app, std::size_t deck);
// A hot-cue pad (0..3): jumps to its time, or stores the current time in an empty pad.
// Nothing while a load is pending.
void hot_cue(App& app, std::size_t deck, std::size_t pad);

// The loop (start, end) in seconds of a beat loop of n beats at time t on the grid of beat
// length `beat` from `first`; playing backwards takes the loop behind t.
struct BeatLoop {
    double start = 0.0, end = 0.0;
};
BeatLoop beat_loop_at(double t, double n, double beat, double first, bool reverse);
// A beat-loop button of n beats: the same length again clears the loop.
void set_beat_loop(App& app, std::size_t deck, double beats);
// The key-lock switch (the deck's stretcher reaches the engine with its first load).
void toggle_key_lock(App& app, std::size_t deck, bool on);

// Per frame: the jog momentum decays and, with the nudge buttons, makes the rate offset
// sent to the engine when it changed.
void apply_jog_and_nudge(App& app, Gui& gui);

// What the deck rows do, for the MIDI actions of the same controls too:
// "SORTIR DE LA BOUCLE": clears the loop, its beat length and the IN point (SetLoop none);
// nothing without a loop.
void exit_loop(App& app, std::size_t deck);
// REVERSE and A/R: flip the flag and send it.
void toggle_reverse(App& app, std::size_t deck);
void toggle_ping_pong(App& app, std::size_t deck);
// The pitch set by hand to p (speed − 1): SYNC off, and SetSpeed when it changes the pitch
// or ends a running return.
void set_pitch_by_hand(App& app, std::size_t deck, double p);
// "0": SYNC off; normal speed at once when the pitch is not 0 or a return runs.
void pitch_zero(App& app, std::size_t deck);
// The progressive return: a running one stops where it stands; otherwise, with a pitch not
// 0, SYNC goes off and the speed glides to normal over the deck's duration.
void progressive_return(App& app, std::size_t deck);

}  // namespace quorvane
