#include "app/deck_load.h"

#include <fmt/core.h>

#include "app/app.h"
#include "app/deck_state.h"
#include "app/sync.h"

namespace quorvane {

namespace {

void set_deck_texts(DeckUi& deck, const Track& track) {
    deck.title = track.title.empty() ? std::string(UNTITLED_TEXT) : track.title;
    deck.artist = track.artist;
}

// A load that failed: the deck shows why and holds no track.
void fail_deck_load(App& app, std::size_t d, std::string text) {
    DeckUi& deck = app.decks[d];
    deck.loading = false;
    deck.message = std::move(text);
    // The engine's deck is emptied too, so nothing plays that the deck does not show; the
    // engine hands the former buffer back to be released on this thread.
    if (app.engine) send_engine_command(app.engine->commands, cmd::LoadTrack{d, nullptr});
    deck.track.reset();
    deck.track_path.reset();
    deck.play_after_load = false;
}

// A load whose read has been blocked longer than its budget is given up: a read blocked in
// the system cannot be interrupted, so the deck goes on without it, and its result, should it
// ever come, is dropped with the request it answered.
void give_up_stuck_loads(App& app) {
    const std::int64_t now = steady_clock_ns();
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        std::shared_ptr<LoadWatch>& watch = app.load_watches[d];
        if (!watch || !app.decks[d].loading) continue;
        if (!watch->reads.stuck(now, static_cast<std::int64_t>(watch->read_seconds * 1e9))) continue;
        if (!watch->give_up()) continue;  // it has just ended: its result is on its way
        ++app.load_request_ids[d];
        fail_deck_load(app, d, too_slow_text(app.decks[d].path.value_or(std::string())));
        watch.reset();
    }
}

}  // namespace

void load_track_on_deck(App& app, std::size_t deck, std::size_t track_index, Gui& gui, bool stop_first) {
    if (!app.library || deck >= DECK_COUNT) return;
    if (track_index >= app.library->tracks.size()) return;
    if (stop_first) {
        app.send_engine(cmd::SetPlaying{deck, false});
    } else if (app.engine && deck_playing(app, deck)) {
        app.status = fmt::format("La platine {} joue : arrête-la avant d'y charger un morceau.",
                                 deck_letter(deck));
        return;
    }
    const Track& track = app.library->tracks[track_index];
    DeckUi& ui = app.decks[deck];
    if (const int stuck = app.stuck_loads->load(std::memory_order_acquire); stuck >= MOST_STUCK_DECK_LOADS) {
        ui.message = fmt::format("chargement refusé : {} chargements attendent encore un disque qui ne répond pas", stuck);
        app.status = *ui.message;
        return;
    }
    if (!track.location) {
        // The waveform of a loaded deck does not show the deck message: the status line says it too.
        ui.message = NO_LOCAL_FILE_TEXT;
        app.status = NO_LOCAL_FILE_TEXT;
        return;
    }
    ui.library_index = track_index;
    ui.path = *track.location;
    set_deck_texts(ui, track);
    ui.loading = true;
    ui.message.reset();
    ui.play_after_load = false;

    std::optional<CachedAnalysis> cached;
    if (const TrackAnalysis* stored = app.analysis_memory.lookup(*track.location)) {
        ui.hot_cues = stored->hot_cues;
        cached = CachedAnalysis{stored->bpm, stored->first_beat, stored->key};
    } else {
        ui.hot_cues = {};
    }
    const std::uint64_t request = ++app.load_request_ids[deck];
    // The deck's key-lock stretcher is made with its first load, on the load's thread.
    StretcherMaker make_stretcher;
    if (app.engine && !ui.stretcher_sent) {
        make_stretcher = [factory = app.stretcher_factory(), rate = app.engine->sample_rate] { return factory(rate); };
    }
    auto watch = std::make_shared<LoadWatch>(app.stuck_loads, app.deck_load_read_seconds);
    app.load_watches[deck] = watch;
    spawn_track_load(app.loader_tx, *track.location, std::move(cached), deck, request, gui.waker(),
                     app.track_decoder(), app.deck_cover_job(), std::move(make_stretcher), std::move(watch));
}

void install_load_result(App& app) {
    give_up_stuck_loads(app);
    while (auto received = app.loader_rx.try_receive()) {
        LoadResult result = std::move(*received);
        const std::size_t d = static_cast<std::size_t>(result.deck);
        if (d >= DECK_COUNT || result.request != app.load_request_ids[d]) continue;  // replaced
        DeckUi& deck = app.decks[d];
        if (result.late_cover) {  // the cover of the track installed before
            if (deck.track) deck.cover = app.gui().create_texture(*result.late_cover);
            continue;
        }
        deck.loading = false;
        app.load_watches[d].reset();

        if (auto* error = std::get_if<std::string>(&result.result)) {
            fail_deck_load(app, d, std::move(*error));
            continue;
        }
        DecodedTrack& decoded = std::get<DecodedTrack>(result.result);

        if (decoded.cover) {
            deck.cover = app.gui().create_texture(*decoded.cover);
        } else {
            deck.cover.reset();
        }
        if (app.engine) send_engine_command(app.engine->commands, cmd::LoadTrack{d, decoded.audio});
        // The engine deck takes its stretcher, and key lock goes on if it was asked for before.
        if (result.stretcher && app.engine && !deck.stretcher_sent &&
            result.stretcher->sample_rate() == app.engine->sample_rate) {
            deck.stretcher_sent = true;
            send_engine_command(app.engine->commands, cmd::SetKeyLock{d, deck.key_lock, std::move(result.stretcher)});
        }
        deck.track = loaded_track_from(std::move(decoded));
        deck.track_path = deck.path;

        if (auto analysis = deck_analysis(deck)) {
            if (app.analysis_memory.remember_detected(*deck.track_path, *analysis)) app.analysis_memory.save();
        }

        deck.pitch = 0.0;
        deck.reverse = false;
        deck.sync = false;
        deck.loop_region.reset();
        deck.beat_loop_beats.reset();
        deck.loop_in.reset();
        deck.cue_point = 0.0;
        app.send_engine(cmd::SetSpeed{d, 1.0});
        app.send_engine(cmd::SetReverse{d, false});
        app.send_engine(cmd::SetLoop{d, std::nullopt});

        if (deck.play_after_load) {
            deck.play_after_load = false;
            app.send_engine(cmd::SetPlaying{d, true});
            if (app.list_playback_running() && !app.list_playback_fading()) {
                app.crossfader = d == 0 ? 0.0f : 1.0f;
                app.send_engine(cmd::SetCrossfader{app.crossfader});
            }
        } else if (!app.list_playback_running() && app.sync_next && app.engine && deck_playing(app, 1 - d)) {
            if (match_tempo(app, d)) {
                deck.sync = true;
                if (deck.track->bpm) {
                    deck.cue_point = deck.track->first_beat * static_cast<double>(deck.track->sample_rate());
                    app.send_engine(cmd::Seek{d, deck.cue_point});
                }
            }
        }
    }
}

std::optional<TrackAnalysis> deck_analysis(const DeckUi& ui) {
    if (!ui.track_is_current()) return std::nullopt;
    TrackAnalysis analysis;
    analysis.bpm = ui.track->bpm;
    analysis.hot_cues = ui.hot_cues;
    analysis.first_beat = ui.track->first_beat;
    analysis.key = ui.track->key;
    return analysis;
}

void remember_deck_analysis(App& app, std::size_t deck) {
    if (deck >= DECK_COUNT) return;
    const DeckUi& ui = app.decks[deck];
    if (auto analysis = deck_analysis(ui)) {
        if (app.analysis_memory.remember(*ui.track_path, *analysis)) app.analysis_memory.save();
    }
}

}  // namespace quorvane
