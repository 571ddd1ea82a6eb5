/*
 * Builds a deck's installed track from a decoded one, converts between frames and seconds, and
 * reads the engine's meters. Without an engine or meters, or for a deck out of range, the reads
 * give neutral values. The loads are relaxed, so two values read in a row need not belong to the
 * same instant.
 */
#include "app/deck_state.h"

#include <cmath>

#include "analysis/decode.h"
#include "app/app.h"

namespace quorvane {

LoadedTrack loaded_track_from(DecodedTrack&& decoded) {
    LoadedTrack track;
    track.bpm = decoded.bpm;
    track.overview = std::move(decoded.overview);
    track.audio = std::move(decoded.audio);
    track.first_beat = decoded.first_beat;
    track.key = decoded.key;
    return track;
}

double DeckUi::seconds_of(double frames) const {
    if (!track || track->sample_rate() == 0) return 0.0;
    return frames / static_cast<double>(track->sample_rate());
}

double DeckUi::frames_of(double seconds) const {
    if (!track) return 0.0;
    return seconds * static_cast<double>(track->sample_rate());
}

const char* deck_letter(std::size_t deck) { return deck == 0 ? "A" : "B"; }

double deck_position(const App& app, std::size_t deck) {
    if (!app.engine || !app.engine->meters || deck >= DECK_COUNT) return 0.0;
    return app.engine->meters->decks[deck].position.load(std::memory_order_relaxed);
}

bool deck_playing(const App& app, std::size_t deck) {
    if (!app.engine || !app.engine->meters || deck >= DECK_COUNT) return false;
    return app.engine->meters->decks[deck].playing.load(std::memory_order_relaxed);
}

std::optional<double> deck_speed(const App& app, std::size_t deck) {
    if (!app.engine || !app.engine->meters || deck >= DECK_COUNT) return std::nullopt;
    return app.engine->meters->decks[deck].speed.load(std::memory_order_relaxed);
}

// The crossfader sweeps a quarter circle, cosine for A and sine for B: at 0.5 both factors are
// about 0.707, so faders 0.85 and 1.0 give 0.60 and 0.71, and B wins. A stopped deck gets -1, so
// two stopped decks give none, while a playing B with its fader at 0 still counts against a
// stopped A.
std::optional<std::size_t> louder_deck(float crossfader, float fader_a, float fader_b, bool playing_a,
                                       bool playing_b) {
    const float angle = crossfader * 1.5707964f;
    const float gain_a = playing_a ? std::cos(angle) * fader_a : -1.0f;
    const float gain_b = playing_b ? std::sin(angle) * fader_b : -1.0f;
    if (gain_a < 0.0f && gain_b < 0.0f) return std::nullopt;
    return gain_a < gain_b ? std::size_t{1} : std::size_t{0};
}

std::optional<std::size_t> louder_deck(const App& app) {
    return louder_deck(app.crossfader, app.decks[0].fader, app.decks[1].fader, deck_playing(app, 0),
                       deck_playing(app, 1));
}

}  // namespace quorvane
