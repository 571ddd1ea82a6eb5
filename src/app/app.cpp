/*
 * Starts the application object, connects it to its engine and workers, and takes it down in a
 * fixed order. start_up builds the engine first, then the channels and saved settings, then picks
 * a library source and sends the engine its opening levels. Scans and imports run on workers that
 * answer through library_rx, while sound changes pass through send_engine, which tolerates a
 * missing engine. The destructor finishes a recording while the engine still exists, then releases
 * the rest. Free functions at the end serve the program's entry and exit.
 */
#include "app/app.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "app/settings.h"
#include "core/files.h"
#include "engine/devices.h"
#include "library/itunes_import.h"

namespace quorvane {

// Only the dialogs, the environment and the stretcher factory get their defaults here; an empty
// decoder or cover job is stored empty.
App::App(Gui& gui, std::vector<std::string> args, AppServices services)
    : file_dialogs(services.file_dialogs ? std::move(services.file_dialogs) : system_file_dialogs()),
      gui_(gui),
      args_(std::move(args)),
      env_(services.env ? *services.env : system_environment()),
      decoder_(std::move(services.decoder)),
      deck_cover_(std::move(services.deck_cover)),
      stretcher_factory_(services.stretcher_factory ? std::move(services.stretcher_factory)
                                                    : TimeStretcherFactory(make_time_stretcher)) {}

void App::start_up() {
    platform::quiet_system_library_messages();  // before the sound and MIDI services are probed
    remove_leftover_user_temporary_files(env_);  // what writes cut short by a kill left
    platform::set_stream_trouble_waker(gui_.waker());  // a lost output is seen without input
    // Must come before the send_engine calls below: without an engine their commands are dropped,
    // and the engine would miss the saved equaliser and the levels.
    start_engine();

    auto [tx, rx] = make_channel<LoadResult>();
    loader_tx = std::move(tx);
    loader_rx = std::move(rx);
    decks = {};
    cover_loader.emplace(gui_);
    analysis_memory = AnalysisMemory::load(analysis_memory_path(env_));
    analysis_batch.reset();
    // Every MIDI port, and the mapping of "midi.tsv" (none in capture mode).
    midi = MidiState::open(gui_.waker(), midi_mapping_path(env_));
    // A missing setting compares unequal, so only the exact text "haut_plus" turns this on.
    pitch_fader_up_faster = read_setting("midi_pitch", env_) == std::optional<std::string>("haut_plus");
    fade_seconds = read_fade_seconds(env_);
    record_format = record_format_setting(read_setting("enregistrement", env_));
    capture = capture_state_from(env_.get("QUORVANE_CAPTURE"));
    choose_library_source();

    std::array<GraphicEqDeck, 2> eq_decks{GraphicEqDeck{decks[0].geq_on, decks[0].geq_gains, &decks[0].geq_changed},
                                          GraphicEqDeck{decks[1].geq_on, decks[1].geq_gains, &decks[1].geq_changed}};
    // The loader's commands go through send_engine, so loading also works when no engine could be
    // built.
    load_graphic_eq_settings(eq_decks, [this](EngineCommand command) { send_engine(std::move(command)); }, env_);

    // Brings the engine in line with the values the interface starts from, such as crossfader 0
    // and master 0.9.
    send_engine(cmd::SetCrossfader{crossfader});
    send_engine(cmd::SetMaster{master_volume});
    send_engine(cmd::SetFader{DECK_A, decks[0].fader});
    send_engine(cmd::SetFader{DECK_B, decks[1].fader});
}

void App::start_engine() {
    // Kept as an optional so that a first run, with nothing saved, can be told from a saved
    // routing equal to the default.
    const std::optional<AudioRouting> saved = read_audio_routing(env_);
    auto built = engine_new(saved.value_or(AudioRouting{}));
    // A failure is not fatal: engine stays empty, the reason is kept in audio_error and start-up
    // goes on without sound.
    if (auto* error = std::get_if<std::string>(&built)) {
        audio_error = std::move(*error);
        return;
    }
    engine.emplace(std::move(std::get<EngineHandle>(built)));
    // First run on a card of four or more outputs: the headphones go to its channels 3-4,
    // saved once they open, so this never runs again.
    if (!saved && engine->channels >= 4) {
        AudioRouting routing = engine->routing;
        routing.headphones = std::string();
        // Pairs count from 0, so pair 1 is channels 3-4.
        routing.headphone_pair = 1;
        // The routing is saved only when the call reports no problem and no device is left
        // unopened. It is read back from the engine because the local copy has been moved away.
        if (!open_audio_devices(*engine, std::move(routing)) && engine->unopened.empty())
            write_audio_routing(engine->routing, env_);
    }
}

void App::choose_library_source() {
    std::optional<std::string> source;
    // The order is the first argument, the saved source, then the usual iTunes places. An argument
    // that does not exist is passed over without a message. A source given as an argument is also
    // saved by the start functions below.
    if (!args_.empty() && path_exists(args_.front())) source = args_.front();
    if (!source) source = read_library_source(env_);
    if (!source) source = first_existing_path(itunes_library_candidates(env_));
    if (!source) {
        status = CHOOSE_MUSIC_TEXT;
        return;
    }
    // Anything that is not a folder is taken for an iTunes XML file, whatever its extension.
    if (is_folder(*source)) {
        start_folder_scan(*source, gui_);
    } else {
        start_itunes_import(*source, gui_);
    }
}

App::~App() {
    // A running recording is finished first, so its file is complete.
    if (recorder) {
        Recorder running = std::move(*recorder);
        recorder.reset();
        // Sent while the engine still exists, since send_engine would otherwise drop it, and
        // before stop, which finishes the file.
        send_engine(cmd::DetachRecorder{});
        Recorder::stop(std::move(running));
    }
    // Reset by hand because members are destroyed in reverse order of declaration, which would
    // release the MIDI state and the load channel before the engine.
    engine.reset();
    audio_error.reset();
    library.reset();
    status.clear();
    library_rx.reset();
    scan_progress.reset();
    logo = Texture();
    search_text.clear();
    displayed_tracks.clear();
    decks[0] = DeckUi();
    decks[1] = DeckUi();
    loader_tx.reset();
    loader_rx.reset();
    cover_loader.reset();  // its request channel closes and the cover thread ends
    analysis_memory = AnalysisMemory();
    analysis_batch.reset();
    midi = MidiState();  // the MIDI connections close
}

void App::send_engine(EngineCommand command) {
    if (engine) {
        send_engine_command(engine->commands, std::move(command));
        deliver_commands(*engine);  // at once while no stream takes them
    }
    // Without an engine the command goes out of scope here with what it owns.
}

void App::start_folder_scan(const std::string& folder, Gui& gui) {
    auto [tx, rx] = make_channel<LibraryLoad>();
    library_rx = std::move(rx);  // a former load's result is never read
    status = fmt::format("Scan de {}…", folder);
    // "source" says which kind to reopen and "dossier" holds the folder. The path under "xml" is
    // left as it was.
    write_setting("source", "dossier", env_);
    write_setting("dossier", folder, env_);
    // A new object for each scan: an earlier worker still running counts into its own, so the
    // figures shown never mix.
    scan_progress = std::make_shared<ScanProgress>();
    ScanOptions options;
    options.tag_read_seconds = tag_read_seconds;
    spawn_folder_scan(std::move(tx), folder, user_file_path("cache-dossier.tsv", env_), scan_progress,
                      gui.waker(), std::move(options));
}

void App::start_itunes_import(const std::string& path, Gui& gui) {
    auto [tx, rx] = make_channel<LibraryLoad>();
    library_rx = std::move(rx);
    // An import has no counters. A scan still running keeps its own reference, so this only stops
    // them being shown.
    scan_progress.reset();
    status = fmt::format("Lecture de {}…", path);
    write_setting("source", "xml", env_);
    write_setting("xml", path, env_);
    spawn_itunes_import(std::move(tx), path, gui.waker());
}

bool App::list_playback_running() const { return simple_playback.has_value(); }
bool App::list_playback_fading() const { return simple_playback && simple_playback->fade; }

std::uint8_t record_format_setting(const std::optional<std::string>& value) {
    if (value == std::optional<std::string>("mp3")) return 2;
    if (value == std::optional<std::string>("wav48")) return 1;
    return 0;
}

std::optional<std::string> first_existing_path(std::vector<std::string> paths) {
    for (auto& path : paths) {
        // path is a reference into the by-value list, so the explicit move avoids copying the
        // string.
        if (path_exists(path)) return std::move(path);
    }
    return std::nullopt;
}

void end_process(int code) {
    // A null argument flushes all open C output streams; _Exit is not guaranteed to do so.
    std::fflush(nullptr);
    std::_Exit(code);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        // With length -1 the count includes the closing zero: "é" gives 3, so the string is made 2
        // long. The second call writes that zero over the string's own terminator.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
        if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
        // An empty or unconvertible argument is still added, as an empty string, so that later
        // ones keep their positions.
        args.push_back(std::move(text));
    }
    // CommandLineToArgvW returns one block that the caller must release. When it fails, wide is
    // null, the loop is skipped and the list stays empty.
    if (wide) LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}


}  // namespace quorvane
