/*
 * Turns deck controls into DeckUi changes and engine commands, reading position and playing state
 * back from the engine's meters. Hot cues and beat grids are in seconds while engine positions are
 * source frames, so the track's sample rate converts between them. The pitch functions share the
 * sync and gliding flags: setting a pitch by hand ends both.
 */
#include "app/deck_ops.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_state.h"
#include "app/sync.h"
#include "engine/time_stretcher.h"

namespace quorvane {

void end_list_playback(App& app) { app.simple_playback.reset(); }

void cue_deck(App& app, std::size_t deck) {
    end_list_playback(app);
    DeckUi& d = app.decks[deck];
    if (deck_playing(app, deck)) {
        app.send_engine(cmd::SetPlaying{deck, false});
        app.send_engine(cmd::Seek{deck, d.cue_point});
        return;
    }
    const double p = deck_position(app, deck);
    // Strictly less than one frame counts as standing on the point: with cue_point 1000, a deck at
    // 1000.6 seeks back to 1000, while at 1001 the CUE point moves there.
    if (std::abs(p - d.cue_point) < 1.0) {
        app.send_engine(cmd::Seek{deck, d.cue_point});
    } else {
        d.cue_point = p;
    }
}

void play_pause_deck(App& app, std::size_t deck) {
    if (!app.decks[deck].track) return;
    // Only starting is blocked: a playing deck gets past this check, so it can still be paused
    // during a load.
    if (app.decks[deck].load_pending() && !deck_playing(app, deck)) {
        // The installed track is on its way out: starting it would be cut by the new one.
        app.status = fmt::format("La platine {} charge un morceau : elle pourra jouer une fois le chargement fini.",
                                 deck_letter(deck));
        return;
    }
    end_list_playback(app);
    if (deck_playing(app, deck)) {
        app.send_engine(cmd::SetPlaying{deck, false});
        return;
    }
    if (app.decks[deck].sync) {
        match_tempo(app, deck);
        align_phase(app, deck);
    }
    app.send_engine(cmd::SetPlaying{deck, true});
}

void hot_cue(App& app, std::size_t deck, std::size_t pad) {
    DeckUi& d = app.decks[deck];
    // While a load is pending the pads already hold the coming file's cues.
    if (!d.track || d.load_pending() || pad >= d.hot_cues.size()) return;
    const double rate = d.track->sample_rate();
    if (d.hot_cues[pad]) {
        end_list_playback(app);
        app.send_engine(cmd::Seek{deck, *d.hot_cues[pad] * rate});
        return;
    }
    // Filled before remember_deck_analysis so that what is stored includes this pad; a zero rate
    // gives 0 instead of a division by zero.
    d.hot_cues[pad] = rate > 0.0 ? deck_position(app, deck) / rate : 0.0;
    remember_deck_analysis(app, deck);
}

// Snaps t down to the grid; below one beat the grid is subdivided to the loop's own length. With t
// 10.3, n 4, beat 0.5 and first 0.1, the start is 10.1 and the end 12.1; in reverse it moves back
// by 1.5 to 8.6–10.6, still around t. A start below 0 becomes 0 and the length is kept. Both n and
// beat must be positive, as step is a divisor.
BeatLoop beat_loop_at(double t, double n, double beat, double first, bool reverse) {
    const double step = n < 1.0 ? n * beat : beat;
    double start = std::floor((t - first) / step) * step + first;
    if (reverse) start -= n * beat - step;
    start = std::max(start, 0.0);
    return {start, start + n * beat};
}

void set_beat_loop(App& app, std::size_t deck, double beats) {
    DeckUi& d = app.decks[deck];
    if (d.beat_loop_beats == beats) {
        d.loop_region.reset();
        d.beat_loop_beats.reset();
        d.loop_in.reset();
        app.send_engine(cmd::SetLoop{deck, std::nullopt});
        return;
    }
    // A 120 BPM grid from time 0 serves when there is no finite positive tempo; a track at 128 BPM
    // gives beats of 0.46875 s.
    double beat = 0.5, first = 0.0, rate = 44100.0;
    if (d.track) {
        rate = d.track->sample_rate();
        if (d.track->bpm && std::isfinite(*d.track->bpm) && *d.track->bpm > 0.0) {
            beat = 60.0 / *d.track->bpm;
            first = d.track->first_beat;
        }
    }
    const double t = rate > 0.0 ? deck_position(app, deck) / rate : 0.0;
    const BeatLoop loop = beat_loop_at(t, beats, beat, first, d.reverse);
    const LoopRegion region{loop.start * rate, loop.end * rate};
    d.loop_region = region;
    d.beat_loop_beats = beats;
    app.send_engine(cmd::SetLoop{deck, region});
}

void toggle_key_lock(App& app, std::size_t deck, bool on) {
    // The engine deck's stretcher came with the deck's first load; before that key lock waits
    // for it (the load hands it over with the switch's state).
    DeckUi& d = app.decks[deck];
    d.key_lock = on;
    app.send_engine(cmd::SetKeyLock{deck, on, nullptr});
}

void apply_jog_and_nudge(App& app, Gui& gui) {
    for (std::size_t deck = 0; deck < DECK_COUNT; ++deck) {
        DeckUi& d = app.decks[deck];
        // The offset uses the momentum from before this frame's decay: 10 gives 0.04, then 8 gives
        // 0.032, with the clamp reached at 30. Decay runs per frame, so remaining momentum
        // requests a redraw to keep it going.
        const double m = d.jog_momentum;
        d.jog_momentum = 0.8 * m;
        if (std::abs(d.jog_momentum) < 0.05) {
            d.jog_momentum = 0.0;
        } else {
            gui.request_redraw();
        }
        const double jog = std::clamp(0.004 * m, -0.12, 0.12);
        const double total = d.nudge_button + d.nudge_midi + jog;
        if (std::abs(total - d.nudge_sent) > 1e-6) {
            d.nudge_sent = total;
            app.send_engine(cmd::SetNudge{deck, total});
        }
    }
}

void exit_loop(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    if (!d.loop_region) return;
    d.loop_region.reset();
    d.beat_loop_beats.reset();
    d.loop_in.reset();
    app.send_engine(cmd::SetLoop{deck, std::nullopt});
}

void toggle_reverse(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    d.reverse = !d.reverse;
    app.send_engine(cmd::SetReverse{deck, d.reverse});
}

void toggle_ping_pong(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    d.ping_pong = !d.ping_pong;
    app.send_engine(cmd::SetPingPong{deck, d.ping_pong});
}

void set_pitch_by_hand(App& app, std::size_t deck, double p) {
    DeckUi& d = app.decks[deck];
    d.sync = false;
    // A running glide forces the send even when p equals the stored pitch; otherwise the engine
    // would go on gliding to normal speed.
    if (d.gliding || std::abs(d.pitch - p) > 1e-9) {
        d.gliding = false;
        d.pitch = p;
        app.send_engine(cmd::SetSpeed{deck, 1.0 + p});
    }
}

void pitch_zero(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    d.sync = false;
    if (d.gliding || std::abs(d.pitch) > 1e-9) {
        d.gliding = false;
        d.pitch = 0.0;
        app.send_engine(cmd::SetSpeed{deck, 1.0});
    }
}

void progressive_return(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    // During a glide finish_speed_returns copies the engine's speed into pitch, so sending 1 +
    // pitch holds the speed last read. It also clears gliding once normal speed is reached.
    if (d.gliding) {
        d.gliding = false;
        app.send_engine(cmd::SetSpeed{deck, 1.0 + d.pitch});
    } else if (d.pitch != 0.0) {
        d.sync = false;
        d.gliding = true;
        app.send_engine(cmd::GlideSpeed{deck, 1.0, d.glide_seconds});
    }
}

}  // namespace quorvane
