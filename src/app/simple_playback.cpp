/*
 * Runs a track list over two decks that swap roles: the current deck plays while the other is
 * preloaded, and an automatic change flips current_deck and moves position on by one. What lasts
 * between calls sits in the optional SimplePlayback; empty means that no list runs, and the start
 * call fills it. The advance call has to come repeatedly, since each one does only what the decks'
 * present state permits and leaves the rest to a later one. The App overloads at the end build the
 * view anew and forward to the same logic.
 */
#include "app/simple_playback.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "app/app.h"
#include "app/deck_load.h"
#include "library/unicode.h"

namespace quorvane {

namespace {

float deck_side(std::uint64_t deck) { return deck == 0 ? 0.0f : 1.0f; }

bool track_in_library(const ListPlaybackView& view, std::size_t track) {
    return view.library && track < view.library->tracks.size();
}

// Loads a list track with stop_first; an index the installed library does not hold (the
// library was replaced while the list ran) loads nothing.
void load_list_track(ListPlaybackView& view, std::size_t deck, std::size_t track) {
    if (track_in_library(view, track)) view.devices.load(deck, track);
}

// Elapsed seconds in single precision, whole seconds plus nanoseconds / 1e9.
float elapsed_seconds(ListClock::time_point start, ListClock::time_point now) {
    // A start that is not in the past counts as no time elapsed, so a fade never runs backwards.
    if (now <= start) return 0.0f;
    const auto elapsed = now - start;
    // Split so that the fraction is converted on its own: 2.5 s gives 2 + 500000000 / 1e9.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// The other deck holds the next track, installed and standing stopped at its start.
bool next_ready(const ListPlaybackView& view, std::size_t deck, std::size_t next) {
    const DeckUi& d = view.decks[deck];
    return d.library_index == next && d.track && !d.loading && !view.devices.deck_playing(deck) &&
           view.devices.deck_position(deck) < 1.0;
}

// Cuts one slice out of the text instead of joining the words, so the spacing between words stays
// as typed. Text without words gives an empty string.
std::string trimmed(std::string_view text) {
    const auto words = split_search_words(text);
    if (words.empty()) return {};
    // From the start of the first word to the end of the last one.
    const std::size_t first = text.find(words.front());
    const std::size_t last = text.rfind(words.back()) + words.back().size();
    return std::string(text.substr(first, last - first));
}

}  // namespace

void start_simple_playback(ListPlaybackView& view, std::string name, const std::vector<std::size_t>& tracks,
                           std::optional<std::size_t> chosen) {
    if (!view.library) return;
    std::vector<std::size_t> kept;
    for (std::size_t track : tracks) {
        if (track < view.library->tracks.size() && view.library->tracks[track].location) kept.push_back(track);
    }
    if (kept.empty()) {
        view.status = LIST_NOTHING_TO_PLAY_TEXT;
        return;
    }
    std::uint64_t start = 0;
    // The chosen value is a library index, not a place in the list: with 4, 7, 9 kept, choosing 7
    // starts at position 1. A choice that was filtered out leaves the start at 0, and a duplicate
    // resolves to its first entry.
    if (chosen) {
        if (auto it = std::find(kept.begin(), kept.end(), *chosen); it != kept.end())
            start = static_cast<std::uint64_t>(it - kept.begin());
    }
    // Loops are cleared both in the deck state and in the engine, so that the two agree and no old
    // loop holds a list track back from its end.
    for (std::size_t deck = 0; deck < DECK_COUNT; ++deck) {
        view.devices.send(cmd::SetPlaying{deck, false});
        view.decks[deck].loop_region.reset();
        view.decks[deck].beat_loop_beats.reset();
        view.decks[deck].loop_in.reset();
        view.devices.send(cmd::SetLoop{deck, std::nullopt});
    }
    // Read before the next statement moves `kept` into the playback.
    const std::size_t first = kept[start];
    view.playback = SimplePlayback{std::move(name), std::move(kept), std::nullopt, start, 0, false};
    view.devices.load(0, first);
    // Set after the load, because loading with stop_first clears this flag; the other way round
    // the track would be loaded but not started.
    view.decks[0].play_after_load = true;
}

void simple_playback_play_pause(ListPlaybackView& view, const std::string& name,
                                const std::vector<std::size_t>& displayed, std::optional<std::size_t> chosen) {
    if (!view.playback) {
        start_simple_playback(view, name, displayed, chosen);
        return;
    }
    SimplePlayback& list = *view.playback;
    const std::size_t cur = list.current_deck;
    if (view.decks[cur].loading) {
        // The current track is still on its way: starting the deck would play the track it
        // held before. The press decides whether the coming track starts once installed.
        DeckUi& deck = view.decks[cur];
        deck.play_after_load = !deck.play_after_load;
        list.paused_by_user = !deck.play_after_load;
        return;
    }
    const bool playing = view.devices.deck_playing(cur);
    // Takes the state before the toggle: a deck that was playing is now being paused by the user,
    // which keeps the advance from taking the stop for the end of the track.
    list.paused_by_user = playing;
    view.devices.send(cmd::SetPlaying{cur, !playing});
    // During a fade both decks sound, so the outgoing one has to pause and resume with the current
    // one.
    if (list.fade) view.devices.send(cmd::SetPlaying{1 - cur, !playing});
}

void simple_playback_previous(ListPlaybackView& view) {
    if (!view.playback) return;
    SimplePlayback& list = *view.playback;
    const std::size_t cur = list.current_deck;
    const DeckUi& deck = view.decks[cur];
    // The position is in source frames; the fallback rate avoids a division by zero when no track
    // or no rate is known.
    const double rate = deck.track && deck.track->sample_rate() ? deck.track->sample_rate() : 44100.0;
    const double played = view.devices.deck_position(cur) / rate;
    // At 44100 Hz, frame 88200 is 2 s and steps back, while frame 176400 is 4 s and restarts the
    // same track. The first entry restarts in either case.
    if (played <= 3.0 && list.position > 0) --list.position;
    list.fade.reset();
    list.paused_by_user = false;
    view.devices.send(cmd::SetPlaying{1 - cur, false});
    load_list_track(view, cur, list.tracks[list.position]);
    view.decks[cur].play_after_load = true;
}

void simple_playback_next(ListPlaybackView& view) {
    if (!view.playback) return;
    SimplePlayback& list = *view.playback;
    // On the last entry the press changes nothing, and a running fade goes on; this also keeps
    // position a valid index.
    if (list.position + 1 >= list.tracks.size()) return;
    ++list.position;
    list.fade.reset();
    list.paused_by_user = false;
    const std::size_t cur = list.current_deck;
    view.devices.send(cmd::SetPlaying{1 - cur, false});
    load_list_track(view, cur, list.tracks[list.position]);
    view.decks[cur].play_after_load = true;
}

void stop_simple_playback(ListPlaybackView& view) {
    if (!view.playback) return;
    // Ends a running fade too, as it is part of the playback; `list`-style references into it are
    // invalid from here on.
    view.playback.reset();
    view.devices.send(cmd::SetPlaying{DECK_A, false});
    view.devices.send(cmd::SetPlaying{DECK_B, false});
}

void advance_simple_playback(ListPlaybackView& view) {
    if (!view.playback) return;
    SimplePlayback& list = *view.playback;
    const std::size_t cur = list.current_deck;
    const std::size_t other = 1 - cur;
    const bool has_next = list.position + 1 < list.tracks.size();
    // The 0 is only a filler: every use of `next` below is reached with has_next true.
    const std::size_t next = has_next ? list.tracks[list.position + 1] : 0;

    // 1. The fade moves the crossfader every frame and ends once it reached its target.
    if (list.fade) {
        // The length is read afresh each frame, so a change made during a fade takes effect at
        // once, and 0 finishes it without dividing by zero.
        const float t = view.fade_seconds > 0.0f
                            ? elapsed_seconds(list.fade->start, view.devices.now()) / view.fade_seconds
                            : 1.0f;
        // With a length of 6 s and a fade from 0 to 1, 1.5 s gives t = 0.25 and the crossfader
        // 0.25. The limit of 1 keeps a late frame from overshooting the target.
        view.crossfader = list.fade->from + std::min(t, 1.0f) * (list.fade->to - list.fade->from);
        view.devices.send(cmd::SetCrossfader{view.crossfader});
        if (t >= 1.0f) list.fade.reset();
    }

    // 2. The next track waits, stopped at its start, on the idle deck.
    //    A deck that already holds it elsewhere (pre-listened, or played to its end as an
    //    earlier entry of the list) goes back to its start; a failed load is not retried.
    DeckUi& other_deck = view.decks[other];
    // While a fade runs, the other deck still holds the outgoing track and must not be loaded
    // over.
    if (has_next && !list.fade && !view.devices.deck_playing(other) && !other_deck.loading) {
        if (other_deck.library_index != next) {
            load_list_track(view, other, next);
        } else if (other_deck.track && view.devices.deck_position(other) >= 1.0) {
            view.devices.send(cmd::Seek{other, 0.0});
        }
    }

    // 3.-4. The current track.
    const DeckUi& cur_deck = view.decks[cur];
    if (!cur_deck.track || cur_deck.loading) return;
    const double frames = static_cast<double>(cur_deck.track->frames());
    const double rate = static_cast<double>(cur_deck.track->sample_rate());
    const double pos = view.devices.deck_position(cur);
    // A fraction that shortens the time left: 330750 frames at 44100 Hz are 7.5 s, but at pitch
    // 0.25 they last 7.5 / 1.25 = 6 s, so a 6 s fade is due then.
    const double pitch = cur_deck.pitch;
    const bool cur_playing = view.devices.deck_playing(cur);

    bool immediate = false;
    if (!list.paused_by_user && pos >= frames - 2.0 && !cur_playing) {
        // 5. The track has ended.
        if (!has_next) {
            // `list` refers into the playback and dangles after this, hence the return without
            // touching it again.
            view.playback.reset();
            view.status = LIST_FINISHED_TEXT;
            return;
        }
        immediate = true;
    } else if (!(view.devices.engine_running() && view.fade_seconds > 0.0f && cur_playing && has_next && rate > 0.0 &&
                 static_cast<double>(view.fade_seconds) >= (frames - pos) / rate / (1.0 + pitch))) {
        // 6. Not yet the moment to fade.
        return;
    }

    // 7. Change tracks once the next one is ready on the other deck.
    if (!next_ready(view, other, next)) return;
    // Until the next track is ready nothing has been changed, so the same test simply comes round
    // again on the next frame.
    view.devices.send(cmd::SetPlaying{other, true});
    // The fade sets out from where the crossfader stands, even if that is not the end of its
    // travel, so it does not jump.
    const float from = view.crossfader;
    ++list.position;
    list.current_deck = other;
    if (immediate || view.fade_seconds <= 0.0f) {
        view.crossfader = deck_side(other);
        view.devices.send(cmd::SetCrossfader{view.crossfader});
    } else {
        // The outgoing deck is not paused here: it plays on under the fade, and step 2 loads it
        // again only once it has stopped.
        list.fade = ListFade{view.devices.now(), from, deck_side(other)};
    }
}

std::string displayed_list_name(const std::string& search_text, const Library* library,
                                std::size_t selected_playlist) {
    std::string search = trimmed(search_text);
    if (!search.empty()) return fmt::format("Recherche « {} »", search);
    if (!library || library->playlists.empty()) return {};
    // The subtraction cannot wrap, since an empty playlist list has returned above; selection 5 of
    // 3 playlists gives the last one.
    return library->playlists[std::min(selected_playlist, library->playlists.size() - 1)].name;
}

std::string fade_setting_text(float seconds) {
    char buffer[32];
    // to_chars ignores the locale, so the decimal sign is a point, and it writes no final zero
    // byte, hence the string built from two pointers.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string fade_length_label(float seconds) {
    if (seconds == 0.0f) return "Enchaîné";
    return fmt::format("Fondu {} s", fade_setting_text(seconds));
}

// ---- the application's list playback ----

bool AppListDevices::engine_running() const { return app_.engine.has_value(); }
// The qualified name is needed: inside the class the member hides the free function, and a plain
// call would not reach it.
double AppListDevices::deck_position(std::size_t deck) const { return quorvane::deck_position(app_, deck); }
bool AppListDevices::deck_playing(std::size_t deck) const { return quorvane::deck_playing(app_, deck); }
void AppListDevices::send(EngineCommand command) { app_.send_engine(std::move(command)); }
void AppListDevices::load(std::size_t deck, std::size_t track) { load_track_on_deck(app_, deck, track, gui_, true); }

namespace {
// The view holds references into the app and the devices, but a copy of the fade length, so it is
// built for one call and must not outlive `devices`.
ListPlaybackView app_view(App& app, ListPlaybackDevices& devices) {
    return ListPlaybackView{app.simple_playback, app.decks, app.crossfader, app.fade_seconds,
                            app.status, app.library ? &*app.library : nullptr, devices};
}
}  // namespace

void start_simple_playback(App& app, std::string name, const std::vector<std::size_t>& tracks,
                           std::optional<std::size_t> chosen, Gui& gui) {
    AppListDevices devices(app, gui);
    auto view = app_view(app, devices);
    start_simple_playback(view, std::move(name), tracks, chosen);
}

void advance_simple_playback(App& app, Gui& gui) {
    AppListDevices devices(app, gui);
    auto view = app_view(app, devices);
    advance_simple_playback(view);
}

void App::simple_playback_play_pause(Gui& gui) {
    AppListDevices devices(*this, gui);
    auto view = app_view(*this, devices);
    // A copy, so the list handed on stays the same whatever the call changes in the app.
    const std::vector<std::size_t> shown = displayed_tracks;
    quorvane::simple_playback_play_pause(
        view, simple_playback ? std::string() : displayed_list_name(search_text, library ? &*library : nullptr, selected_playlist),
        shown, selected_track);
}

void App::simple_playback_previous(Gui& gui) {
    AppListDevices devices(*this, gui);
    auto view = app_view(*this, devices);
    quorvane::simple_playback_previous(view);
}

void App::simple_playback_next(Gui& gui) {
    AppListDevices devices(*this, gui);
    auto view = app_view(*this, devices);
    quorvane::simple_playback_next(view);
}

void App::stop_simple_playback() {
    AppListDevices devices(*this, gui());
    auto view = app_view(*this, devices);
    quorvane::stop_simple_playback(view);
}

}  // namespace quorvane
