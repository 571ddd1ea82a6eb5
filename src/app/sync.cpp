/*
 * Matches one deck's speed to the other's, then seeks it to the same point within the beat. The
 * other deck is always 1 - deck, so indexes must be 0 or 1. toggle_sync matches the tempo first
 * because the alignment reads the pitch stored by that step. The per-frame step repeats only the
 * tempo match and never seeks.
 */
#include "app/sync.h"

#include <cmath>

#include "app/app.h"
#include "app/deck_state.h"

namespace quorvane {

namespace {

bool usable_tempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

// The deck's tempo when it holds a track with a usable one.
std::optional<double> deck_bpm(const DeckUi& deck) {
    if (!deck.track || !deck.track->bpm || !usable_tempo(*deck.track->bpm)) return std::nullopt;
    return *deck.track->bpm;
}

}  // namespace

std::optional<double> matched_pitch(double other_bpm, double other_pitch, double bpm) {
    if (!usable_tempo(other_bpm) || !usable_tempo(bpm)) return std::nullopt;
    // 174 BPM at pitch 0 against 90 gives 1.933, halved to 0.967, so a pitch of about -0.033.
    double ratio = (1.0 + other_pitch) * other_bpm / bpm;
    // A pitch of -100 % or below stops the other deck: nothing sensible to fold.
    if (!std::isfinite(ratio) || ratio <= 0.0) return std::nullopt;
    while (ratio > 1.4) ratio /= 2.0;
    while (ratio < 0.7) ratio *= 2.0;
    return ratio - 1.0;
}

bool match_tempo(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    const DeckUi& o = app.decks[1 - deck];
    const auto bpm = deck_bpm(d);
    const auto other_bpm = deck_bpm(o);
    if (!bpm || !other_bpm) return false;
    const auto wanted = matched_pitch(*other_bpm, o.pitch, *bpm);
    if (!wanted) return false;
    double a = *wanted;
    std::size_t range = std::min<std::size_t>(d.pitch_range, PITCH_RANGES.size() - 1);
    while (std::abs(a) > PITCH_RANGES[range] && range < PITCH_RANGES.size() - 1) ++range;
    d.pitch_range = range;
    // Matters only when even the last range is too narrow: the deck then runs at that range's
    // limit.
    a = std::clamp(a, -PITCH_RANGES[range], PITCH_RANGES[range]);
    // keep_decks_synced calls this every frame, so an unchanged pitch sends nothing; a glide must
    // still be ended.
    if (!d.gliding && std::abs(d.pitch - a) <= 1e-9) return true;
    d.gliding = false;
    d.pitch = a;
    app.send_engine(cmd::SetSpeed{deck, 1.0 + a});
    return true;
}

// With both beats 0.5, both first beats 0, t = 10.1 and other_t = 20.4, the phase is 0.8 and the
// target 10.4; that is 0.3 ahead, over half a beat, so it becomes 9.9.
double phase_target(double t, double beat, double first, double period, double other_t, double other_beat,
                    double other_first, double other_period) {
    const double counted_other = other_period * 1.4 < period ? 2.0 * other_beat : other_beat;
    const double counted = period * 1.4 < other_period ? 2.0 * beat : beat;
    double phase = std::fmod(other_t - other_first, counted_other) / counted_other;
    // fmod keeps the sign of its dividend, so a deck before its first beat gives a negative phase.
    if (phase < 0.0) phase += 1.0;
    double target = (std::floor((t - first) / counted) + phase) * counted + first;
    if (target - t > counted / 2.0) {
        target -= counted;
    } else if (t - target > counted / 2.0) {
        target += counted;
    }
    if (target < 0.0) target += counted;
    return target;
}

void align_phase(App& app, std::size_t deck) {
    const std::size_t other = 1 - deck;
    const DeckUi& d = app.decks[deck];
    const DeckUi& o = app.decks[other];
    const auto bpm = deck_bpm(d);
    const auto other_bpm = deck_bpm(o);
    if (!bpm || !other_bpm || !app.engine || !deck_playing(app, other) || o.reverse) return;
    const double rate = d.track->sample_rate();
    const double other_rate = o.track->sample_rate();
    if (rate <= 0.0 || other_rate <= 0.0) return;
    // Beats are in track time, as positions are; only the periods passed below include the pitch.
    const double beat = 60.0 / *bpm, other_beat = 60.0 / *other_bpm;
    const double target = phase_target(deck_position(app, deck) / rate, beat, d.track->first_beat,
                                       beat / (1.0 + d.pitch), deck_position(app, other) / other_rate, other_beat,
                                       o.track->first_beat, other_beat / (1.0 + o.pitch));
    if (!std::isfinite(target)) return;
    app.send_engine(cmd::Seek{deck, target * rate});
}

void toggle_sync(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    if (d.sync) {
        d.sync = false;
        return;
    }
    if (match_tempo(app, deck)) {
        align_phase(app, deck);
        d.sync = true;
    }
}

void keep_decks_synced(App& app) {
    for (std::size_t deck = 0; deck < DECK_COUNT; ++deck) {
        if (!app.decks[deck].sync) continue;
        // An empty result equals neither deck, so nobody follows; with SYNC on both, only the
        // quieter deck moves.
        if (louder_deck(app) == std::optional<std::size_t>(1 - deck)) match_tempo(app, deck);
    }
}

}  // namespace quorvane
