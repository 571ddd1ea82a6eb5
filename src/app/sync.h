#pragma once
// Bringing two decks together: the tempo match (the pitch that gives a deck the other
// deck's effective tempo, folded by octaves into 0.7 .. 1.4 times its own), the phase
// alignment (a seek of at most half a beat so that both decks sit at the same place in
// their beat), the SYNC switch and the per-frame step that keeps SYNC decks matched to the
// deck heard louder. UI thread only.
#include <cstddef>
#include <optional>

namespace quorvane {

class App;

// The pitch that matches a deck of tempo `bpm` to a deck playing `other_bpm` at
// `other_pitch`, folded into -0.3 .. +0.4; none when either tempo is not a positive
// finite number.
std::optional<double> matched_pitch(double other_bpm, double other_pitch, double bpm);

// Sets the deck's pitch (and widens its range when needed) to the other deck's tempo and
// sends SetSpeed when that changes anything or a return to normal speed was running.
// False, with nothing changed, unless both decks hold a track with a known tempo.
bool match_tempo(App& app, std::size_t deck);

// Seeks the deck to the other deck's phase within the beat (at most half a beat away);
// nothing unless both tempos are known, an engine runs and the other deck plays forward.
void align_phase(App& app, std::size_t deck);

// The target time (seconds of track time) of align_phase for the deck at `t` of beat
// length `beat` and first beat `first`, the other deck being at `other_t` with `other_beat`
// and `other_first`; the effective periods decide whether a deck counts beats in pairs.
double phase_target(double t, double beat, double first, double period, double other_t, double other_beat,
                    double other_first, double other_period);

// The SYNC control: off when on; otherwise on only when the tempo match succeeds, with the
// phase aligned.
void toggle_sync(App& app, std::size_t deck);

// Per frame: each SYNC deck follows the tempo of the other deck while that one is heard
// louder.
void keep_decks_synced(App& app);

}  // namespace quorvane
