// The steps of the per-frame update that change the application's state without drawing:
// the worker channels drained, the released tracks dropped, the shown rows and the decks'
// tempo kept up to date.
#include "app/frame_steps.h"

#include <fmt/core.h>

#include <cmath>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_state.h"
#include "app/settings.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "library/unicode.h"

namespace quorvane {

namespace {

bool has_xml_extension(std::string_view path) {
    auto extension = path_extension(path);
    if (!extension || extension->size() != 3) return false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    return lower((*extension)[0]) == 'x' && lower((*extension)[1]) == 'm' && lower((*extension)[2]) == 'l';
}

}  // namespace

std::string library_loaded_text(std::size_t tracks, std::size_t playlists, std::string_view source) {
    std::string name;
    if (auto file_name = path_file_name(source)) name = utf8_lossy(*file_name);
    return fmt::format("{} morceaux, {} playlists — {}", tracks, playlists == 0 ? 0 : playlists - 1, name);
}

namespace {

// The glyphs of every text the track table, the decks and the information panel show of
// the library, added to the fonts before the next frame.
void want_library_glyphs(Gui& gui, const Library& library) {
    for (const Track& t : library.tracks) {
        for (const std::string* text : {&t.title, &t.artist, &t.album, &t.album_artist, &t.genre})
            gui.want_glyphs(*text);
    }
    for (const Playlist& p : library.playlists) gui.want_glyphs(p.name);
}

}  // namespace

void install_library_load(App& app) {
    if (!app.library_rx) return;
    auto received = app.library_rx->try_receive();
    if (!received) return;  // nothing yet (a sender gone without sending counts the same)
    app.library_rx.reset();
    app.scan_progress.reset();
    if (auto* error = std::get_if<std::string>(&*received)) {
        app.status = std::move(*error);
        return;
    }
    Library& loaded = std::get<Library>(*received);
    // The former library's thumbnails, and the requests still pending, are forgotten.
    if (app.cover_loader) app.cover_loader->clear();
    // A running list holds indices into the former library: it ends, the decks untouched.
    app.simple_playback.reset();
    app.status = library_loaded_text(loaded.tracks.size(), loaded.playlists.size(), loaded.source);
    for (DeckUi& deck : app.decks) {
        deck.library_index.reset();
        if (!deck.path) continue;
        for (std::size_t i = 0; i < loaded.tracks.size(); ++i) {
            const auto& location = loaded.tracks[i].location;
            if (location && paths_equal(*location, *deck.path)) {
                deck.library_index = i;
                break;
            }
        }
    }
    want_library_glyphs(app.gui(), loaded);
    app.library = std::move(loaded);
    ++app.library_generation;  // indices carried by a drag or an open menu are now stale
    app.selected_playlist = 0;
    app.selected_track.reset();
    app.view_dirty = true;
}

void drop_released_tracks(App& app) {
    if (app.engine) app.engine->released.drain();
}

std::optional<std::string> first_library_drop(std::vector<std::string> paths) {
    for (auto& path : paths) {
        if (is_folder(path) || has_xml_extension(path)) return std::move(path);
    }
    return std::nullopt;
}

void load_library_source(App& app, const std::string& path, Gui& gui) {
    if (is_folder(path)) {
        app.start_folder_scan(path, gui);
    } else {
        app.start_itunes_import(path, gui);
    }
}

void open_dropped_library(App& app, Gui& gui) {
    if (auto path = first_library_drop(gui.dropped_file_paths())) load_library_source(app, *path, gui);
}

void refresh_displayed_tracks(App& app) {
    if (!app.view_dirty) return;
    app.view_dirty = false;
    app.displayed_tracks.clear();
    if (!app.library || app.library->playlists.empty()) return;
    const auto words = split_search_words(search_key(app.search_text));
    const std::size_t playlist = std::min(app.selected_playlist, app.library->playlists.size() - 1);
    app.displayed_tracks =
        app.track_search.filter(*app.library, app.library_generation, words, app.library->playlists[playlist].tracks);
}

void finish_speed_returns(App& app, Gui& gui) {
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        DeckUi& deck = app.decks[d];
        if (!deck.gliding) continue;
        const auto speed = deck_speed(app, d);
        deck.pitch = speed ? *speed - 1.0 : 0.0;
        if (std::abs(deck.pitch) < 1e-9) {
            deck.pitch = 0.0;
            deck.gliding = false;
        }
        gui.request_redraw();
    }
}

void receive_analysis_results(App& app) {
    if (!app.analysis_batch) return;
    AnalysisBatch& batch = *app.analysis_batch;
    bool changed = false;
    auto take_waiting = [&] {
        while (auto result = batch.results.try_receive()) {
            ++batch.done;
            // A file that got a valid entry since the batch began (a deck load, a hot cue,
            // a grid correction) keeps it.
            if (result->analysis) changed |= app.analysis_memory.remember_detected(result->path, *result->analysis);
        }
    };
    take_waiting();
    // The thread releases its end after its last send: once it is gone, what it sent is
    // all there, and a second drain takes what arrived meanwhile.
    const bool finished = batch.results.senders_gone();
    if (finished) take_waiting();
    if (changed) app.analysis_memory.save();
    if (finished) {
        const std::uint64_t done = batch.done;
        app.analysis_batch.reset();
        app.status = fmt::format("Analyse terminée : {} morceaux ({} en mémoire).", done, app.analysis_memory.size());
    }
}

void save_deck_graphic_eq_settings(App& app, bool pointer_button_held) {
    std::array<GraphicEqDeck, 2> decks{
        GraphicEqDeck{app.decks[0].geq_on, app.decks[0].geq_gains, &app.decks[0].geq_changed},
        GraphicEqDeck{app.decks[1].geq_on, app.decks[1].geq_gains, &app.decks[1].geq_changed}};
    save_graphic_eq_settings(decks, pointer_button_held, app.env());
}

void send_beat_periods(App& app) {
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        DeckUi& deck = app.decks[d];
        float period = 0.5f;
        if (deck.track && deck.track->bpm) {
            period = static_cast<float>(60.0 / ((1.0 + deck.pitch) * *deck.track->bpm));
        }
        if (std::abs(period - deck.beat_period_sent) > 1e-4f) {
            deck.beat_period_sent = period;
            app.send_engine(cmd::SetBeatPeriod{d, period});
        }
    }
}

std::optional<double> audible_tempo(const App& app) {
    const auto deck = louder_deck(app);
    if (!deck) return std::nullopt;
    const DeckUi& ui = app.decks[*deck];
    if (!ui.track || !ui.track->bpm) return std::nullopt;
    return (1.0 + ui.pitch) * *ui.track->bpm;
}

}  // namespace quorvane
