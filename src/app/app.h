#pragma once
// The application object: created by the run loop once the window exists, called once per
// frame on the UI thread, destroyed when the window closes. All application state lives
// here and is touched only on the UI thread; the panels, the deck operations, the library
// and the MIDI control read and change its fields directly.
//
// Other threads get only: a copy of `loader_tx` (each deck load), the sending ends of the
// library-load and analysis channels, the shared scan progress, the batch stop flag, and
// wakers for redraw requests.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/memory.h"
#include "app/capture.h"
#include "app/cover_thumbnails.h"
#include "app/deck_state.h"
#include "app/recording.h"
#include "app/simple_playback.h"
#include "app/sound_settings.h"
#include "app/workers.h"
#include "engine/commands.h"
#include "engine/engine.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "midi/midi_state.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"
#include "platform/gui_panels.h"
#include "recorder/recorder.h"

namespace quorvane {

struct HeaderRect;  // ui/widgets.h

// What the application object is built with besides the window; tests give their own.
struct AppServices {
    // The environment the settings, the per-user files and the capture mode are read from
    // (it must outlive the object); none: the process's.
    const Environment* env = nullptr;
    // The native file dialogs; none: the system's.
    std::unique_ptr<FileDialogs> file_dialogs;
    // The decoder of the deck loads and the batch analysis; empty: decode_track.
    TrackDecoder decoder;
    // The deck cover decoded after a loaded track; empty: file_cover_thumbnail.
    DeckCoverJob deck_cover;
    // What the deck loads make the key-lock stretchers with; empty: make_time_stretcher.
    TimeStretcherFactory stretcher_factory;
};

class App final : public GuiApp {
public:
    // The run loop's creation callback. `args` are the command-line arguments after the
    // program name, as the system gave them (UTF-8). Defined with the window
    // (ui/window/app_window.cpp): the theme first, the logo texture once the object started.
    static std::unique_ptr<App> create(Gui& gui, std::vector<std::string> args);
    // The same with other file dialogs (tests).
    static std::unique_ptr<App> create(Gui& gui, std::vector<std::string> args,
                                       std::unique_ptr<FileDialogs> dialogs);
    static std::unique_ptr<App> create(Gui& gui, std::vector<std::string> args, AppServices services);

    // A running recording is finished (DetachRecorder, then the writer joined) before
    // anything else is released; then the engine first, so its streams stop.
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The per-frame update, which draws the whole window (ui/window/frame.cpp).
    void frame(Gui& gui) override;

    // Sends one command to the engine; without an engine the command is dropped with what
    // it owns (track reference, recorder ring half, stretcher). Never blocks.
    void send_engine(EngineCommand command);

    // Starts a folder scan (a new library-load channel replaces `library_rx`, the source is
    // saved as "dossier") or an iTunes import (saved as "xml") on a worker thread.
    void start_folder_scan(const std::string& folder, Gui& gui);
    void start_itunes_import(const std::string& path, Gui& gui);

    // Whether "Lecture simple" runs, and whether its automatic fade runs.
    bool list_playback_running() const;
    bool list_playback_fading() const;

    // "Lecture simple" controls (library/simple_playback.cpp): start the shown list or pause
    // and resume the running one; the current track again or the previous one; the next one;
    // end the list and pause both decks.
    void simple_playback_play_pause(Gui& gui);
    void simple_playback_previous(Gui& gui);
    void simple_playback_next(Gui& gui);
    void stop_simple_playback();

    Gui& gui() { return gui_; }
    const std::vector<std::string>& args() const { return args_; }
    const Environment& env() const { return env_; }
    const TrackDecoder& track_decoder() const { return decoder_; }
    const DeckCoverJob& deck_cover_job() const { return deck_cover_; }
    const TimeStretcherFactory& stretcher_factory() const { return stretcher_factory_; }

    // ---- state ----
    Texture logo;                                   // "robot", the logo at 128 px
    std::optional<std::size_t> selected_track;      // index into the library's tracks
    std::array<DeckUi, DECK_COUNT> decks;           // 0 = deck A, 1 = deck B
    std::optional<std::size_t> scroll_to_row;       // track-table row to bring into view
    LoadResultSender loader_tx;                     // cloned into every deck load
    std::optional<CoverLoader> cover_loader;        // the library's cover thumbnails, created at start-up
    std::optional<EngineHandle> engine;             // none when no engine could be built
    int engine_catch_up_frames = 0;                 // frames drawn waiting for the engine to apply commands
    LoadResultReceiver loader_rx;                   // drained by the per-frame update
    MidiState midi;                                 // MIDI ports, mapping, learn target
    std::optional<LibraryLoadReceiver> library_rx;  // present while a scan or import runs
    std::optional<AnalysisBatch> analysis_batch;    // the running batch analysis
    std::string status;                             // shown by the library panel
    std::string search_text;                        // the library's search field
    std::vector<std::size_t> displayed_tracks;      // the track table's rows
    std::optional<std::string> audio_error;         // why no engine: "Pas de son : {}"
    std::optional<Library> library;
    TrackSearch track_search;                       // the shown list's filter, narrowed as the search is typed
    AnalysisMemory analysis_memory;
    std::optional<SimplePlayback> simple_playback;  // the running "Lecture simple"
    std::optional<Recorder> recorder;               // the running recording
    std::optional<RecordingOutcome> last_recording; // outcome of the last recording
    std::optional<SoundSettings> sound_settings;    // the open "Réglages son" window
    std::optional<CaptureState> capture;            // capture mode, present when QUORVANE_CAPTURE is set
    std::shared_ptr<ScanProgress> scan_progress;    // counters of the running folder scan
    std::size_t selected_playlist = 0;
    std::array<std::uint64_t, DECK_COUNT> load_request_ids{0, 0};
    std::array<std::shared_ptr<LoadWatch>, DECK_COUNT> load_watches;  // of each deck's latest load
    std::shared_ptr<std::atomic<int>> stuck_loads = std::make_shared<std::atomic<int>>(0);
    double deck_load_read_seconds = DECK_LOAD_READ_SECONDS;  // what a deck load or a batch file may wait on the disk
    double tag_read_seconds = TAG_READ_SECONDS;      // what a scan's tag read may wait on the disk
    std::uint64_t library_generation = 0;           // counts installed libraries: track indices are of one
    float crossfader = 0.0f;                        // 0 = deck A .. 1 = deck B
    float master_volume = 0.9f;                     // 0..1.2
    float fade_seconds = 0.0f;                      // "Lecture simple" fade, 0 = chained
    float cue_mix = 0.5f;                           // headphones: pre-listen .. master
    float cue_volume = 0.8f;
    float input_gain = 1.0f;                        // linear
    bool view_dirty = true;                         // the track table's rows must be recomputed
    bool sync_next = true;                          // "Caler la suivante"
    bool midi_window_open = false;                  // "Contrôleur MIDI"
    bool learn_mode = false;                        // MIDI learn
    bool pitch_fader_up_faster = false;             // setting midi_pitch = "haut_plus"
    bool input_on = false;                          // the audio input goes into the master
    std::uint8_t record_format = 0;                 // 0 WAV 44.1 kHz, 1 WAV 48 kHz, 2 MP3
    std::unique_ptr<FileDialogs> file_dialogs;      // open, save, choose a folder
    PanelMemory panels;                             // side panel widths, measured heights

private:
    App(Gui& gui, std::vector<std::string> args, AppServices services);
    void start_up();
    void start_engine();
    void choose_library_source();
    void lay_out_panels(Gui& gui);
    void follow_engine(Gui& gui);

    // Steps of the per-frame update that other parts of the interface fill in; each says
    // what goes there. All are drawing steps, defined in ui/window/frame.cpp.
    void keep_decks_synced(Gui& gui);        // SYNC decks follow the audible deck's tempo
    void handle_deck_keys(Gui& gui);         // Q / P play or pause deck A / B
    void poll_covers(Gui& gui);              // CoverLoader::poll
    void show_sound_settings(Gui& gui);      // the "Réglages son" window
    void show_midi_window(Gui& gui);         // the "Contrôleur MIDI" window
    void run_midi_step(Gui& gui);            // learn mode, MidiState::poll, mapped actions, lights
    void advance_simple_playback(Gui& gui);  // "Lecture simple"
    void run_capture_step(Gui& gui);         // the capture script
    void header_controls(Gui& gui, const HeaderRect& rect);  // tool row, record button, configuration menu
    void status_contents(Gui& gui);          // sound output, recording, help text
    void library_contents(Gui& gui);         // library_panel
    void info_contents(Gui& gui);            // info_panel
    void central_contents(Gui& gui);         // deck A, the mixer and deck B ("platines")
    void draw_drag_label(Gui& gui);          // the label of a dragged library track

    Gui& gui_;
    std::vector<std::string> args_;
    const Environment& env_;
    TrackDecoder decoder_;
    DeckCoverJob deck_cover_;
    TimeStretcherFactory stretcher_factory_;
};

// Ends the process once the run loop has returned (the application object is gone). Every
// user file is written when it changes and the object's destruction finished a running
// recording, so nothing is left to save; worker threads that may still run (a folder scan
// inside the tag reader, a deck load inside the decoder) must not meet the exit handlers and
// static destructors of the libraries they are using, so none runs. Output is flushed first.
[[noreturn]] void end_process(int code);

// The program's arguments after its name, in UTF-8 (on Windows read from the wide command
// line, so that accented names survive).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The recording format of the setting "enregistrement": "mp3" 2, "wav48" 1, anything else 0.
std::uint8_t record_format_setting(const std::optional<std::string>& value);

// The first path whose metadata can be read (it exists, file or folder), or none.
std::optional<std::string> first_existing_path(std::vector<std::string> paths);

// The status text while no library source is known.
inline constexpr const char* CHOOSE_MUSIC_TEXT =
    "Choisis ta musique : « Ouvrir l'XML… » (iTunes / Musique) ou « Scanner un dossier… ».";

}  // namespace quorvane
