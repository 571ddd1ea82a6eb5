// The per-frame update of the application object.
#include "ui/window/frame.h"

#include <fmt/core.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.h"
#include "app/capture.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/frame_steps.h"
#include "app/midi_perform.h"
#include "app/settings.h"
#include "app/simple_playback.h"
#include "app/sync.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "library/unicode.h"
#include "ui/library/info_panel.h"
#include "ui/library/library_panel.h"
#include "ui/library/track_table.h"
#include "ui/midi/midi_step.h"
#include "ui/midi/midi_window.h"
#include "ui/theme.h"
#include "ui/window/header.h"
#include "ui/window/layout.h"
#include "ui/window/sound_settings.h"
#include "ui/window/status_bar.h"

namespace quorvane {

void App::frame(Gui& gui) {
    watch_sound_output(*this);
    install_library_load(*this);
    install_load_result(*this);
    drop_released_tracks(*this);
    open_dropped_library(*this, gui);
    refresh_displayed_tracks(*this);
    keep_decks_synced(gui);
    handle_deck_keys(gui);
    poll_covers(gui);
    finish_speed_returns(*this, gui);
    show_sound_settings(gui);
    show_midi_window(gui);
    receive_analysis_results(*this);
    run_midi_step(gui);
    save_deck_graphic_eq_settings(*this, ImGui::IsAnyMouseDown());
    advance_simple_playback(gui);
    send_beat_periods(*this);
    if (recorder || list_playback_running()) gui.request_redraw_after(std::chrono::milliseconds(100));
    run_capture_step(gui);
    lay_out_panels(gui);
    draw_drag_label(gui);
    const bool playing = deck_playing(*this, 0) || deck_playing(*this, 1);
    if (playing) gui.request_redraw();
    // A scan's count of files read moves on its thread; its end and a deck load's result
    // wake the window themselves.
    if (library_rx) gui.request_redraw_after(std::chrono::milliseconds(100));
    follow_engine(gui);
    // Last, so that a per-user file written while drawing is told at the next frame.
    if (follow_user_file_notices(status, env_)) gui.request_redraw();
    if (stop_failed_recording(*this)) gui.request_redraw();
}

void App::follow_engine(Gui& gui) {
    // Until the engine has applied what was sent (a load onto a stopped deck resets its
    // time), the meters show the former state: frames follow while it runs, a stream that
    // no longer runs is not waited for more than a few frames.
    constexpr int MAX_CATCH_UP_FRAMES = 30;
    if (!engine || engine->streams.empty() || !engine->commands.awaiting_engine()) {
        engine_catch_up_frames = 0;
    } else if (engine_catch_up_frames < MAX_CATCH_UP_FRAMES) {
        ++engine_catch_up_frames;
        gui.request_redraw_after(std::chrono::milliseconds(5));
    }
}

void App::lay_out_panels(Gui& gui) {
    const bool playing_a = deck_playing(*this, 0);
    const bool playing_b = deck_playing(*this, 1);
    const std::optional<double> tempo = audible_tempo(*this);
    PanelLayout layout(panels);
    layout.top("header", PanelStyle{IM_COL32(0, 0, 0, 0), ImVec2(0, 0), 0.0f, 0}, [&] {
        header_panel(*this, gui, playing_a, playing_b, tempo);
    });
    layout.bottom("status", PanelStyle{rgb(DEEP), ImVec2(10, 4), 0.0f, 0}, [&] { status_contents(gui); });
    const PanelStyle side{rgb(PANEL), ImVec2(10, 10), 1.0f, rgb(OUTLINE)};
    layout.left("library", 330.0f, 260.0f, 600.0f, side, [&] { library_contents(gui); });
    layout.right("info", 280.0f, 220.0f, 480.0f, side, [&] { info_contents(gui); });
    layout.central("central", PanelStyle{rgb(DEEP), ImVec2(10, 10), 0.0f, 0}, [&] { central_contents(gui); });
}

// ---- steps that other parts of the interface fill in ----

// SYNC decks follow the tempo of the deck heard louder.
void App::keep_decks_synced(Gui&) { quorvane::keep_decks_synced(*this); }
// Q then P play or pause deck A and deck B unless a text field has the keyboard.
void handle_deck_keys(App& app, Gui& gui) {
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
    const DeckShortcutKeys keys = deck_shortcut_keys(gui);
    if (keys.deck_a) play_pause_deck(app, 0);
    if (keys.deck_b) play_pause_deck(app, 1);
}

void App::handle_deck_keys(Gui& gui) { quorvane::handle_deck_keys(*this, gui); }
void App::poll_covers(Gui& gui) {
    if (cover_loader) cover_loader->poll(gui);
}
// show_sound_settings: the "Réglages son" window while sound_settings exists.
void App::show_sound_settings(Gui& gui) { show_sound_settings_window(*this, gui); }
// show_midi_window: the "Contrôleur MIDI" window while midi_window_open is on.
void App::show_midi_window(Gui& gui) {
    if (!midi_window_open) return;
    if (!file_dialogs) file_dialogs = system_file_dialogs();
    MidiWindowFields fields{midi, midi_window_open, pitch_fader_up_faster, *file_dialogs, status, env_};
    quorvane::show_midi_window(gui, fields, midi_mapping_path(env_));
}
// run_midi_step: learn mode and Escape, the learn banners, MidiState::poll and the mapped
// actions, jog momentum and nudge, controller lights.
void App::run_midi_step(Gui& gui) { quorvane::run_midi_step(*this, gui); }
void App::advance_simple_playback(Gui& gui) { quorvane::advance_simple_playback(*this, gui); }
// run_capture_step: the capture script while capture exists.
void App::run_capture_step(Gui& gui) {
    if (quorvane::run_capture_step(*this, gui, std::cerr)) {
        // The script is over: the recording was read back and removed.
        std::fflush(stderr);
        std::_Exit(0);
    }
}
// header_controls: the tool row, the record button and the configuration menu, inside the
// rectangle top_header leaves.
void App::header_controls(Gui& gui, const HeaderRect& rect) { header_controls_area(*this, gui, rect); }
// status_contents: "Sortie : {}" or "Pas de son : {}", the recording, the help text.
void App::status_contents(Gui& gui) {
    status_panel(gui, engine ? &*engine : nullptr, audio_error, recorder ? &*recorder : nullptr, last_recording);
}
void App::library_contents(Gui& gui) { library_panel(*this, gui); }
void App::info_contents(Gui& gui) { info_panel(*this, gui); }
// central_contents: the scroll area "platines" with deck A, the mixer and deck B.
void App::central_contents(Gui& gui) { central_panel(*this, gui); }
void App::draw_drag_label(Gui& gui) { quorvane::draw_drag_label(*this, gui); }

}  // namespace quorvane
