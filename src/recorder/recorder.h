#pragma once
// One running recording of the master mix.
//
//   auto started = Recorder::start(folder, format, engine_rate);   // UI thread
//   // on success: send_engine_command(commands, std::move(*recorder.attach))
//   ...
//   // to stop: send DetachRecorder, then
//   auto stopped = Recorder::stop(std::move(recorder));            // the file's path or a text
//
// start creates the folder, names the file after the local date and time, creates it
// (never over an existing file), builds the file's sink, makes the record ring and starts
// the writer thread. stop waits for the writer to drain the ring and finish the file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/commands.h"
#include "engine/sample_ring.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "recorder/record_sink.h"
#include "recorder/recording_format.h"

namespace quorvane {

struct RecorderStartResult;
struct RecorderStopResult;

// What the engine takes with AttachRecorder: the record ring's writing half and a second
// reference to the lost-frame counter. It is the command itself:
// send_engine_command(commands, std::move(*recorder.attach)).
using RecorderAttach = cmd::AttachRecorder;

// How long stop waits for the engine to release the ring's producer before it tells the
// writer to finish with what the ring holds (an engine whose stream no longer runs never
// applies DetachRecorder).
inline constexpr std::chrono::milliseconds RECORDER_STOP_DEADLINE{2000};

class Recorder {
public:
    // Full path of the file being written (our path text).
    std::string path;
    // Taken at the end of start; the record button shows the time since.
    std::chrono::steady_clock::time_point started;
    // Master frames the engine dropped because the record ring was full.
    LostFrameCounter lost_frames;
    // Present when start returns; moved into AttachRecorder.
    std::optional<RecorderAttach> attach;
    // The engine rate the writer was started with.
    std::uint32_t rate = 0;
    // While the sound output is lost nothing is recorded: since when it is lost now, and
    // how long it was lost before (the application keeps both).
    std::optional<std::chrono::steady_clock::time_point> sound_lost_at;
    std::chrono::steady_clock::duration without_sound{};

    // folder: the recordings folder; engine_rate: the engine's sample rate in Hz.
    // Waits on the local UTC offset (a child process on Windows).
    static RecorderStartResult start(std::string_view folder, RecordingFormat format,
                                     std::uint32_t engine_rate);
    // The same with the clock and the sink maker given (tests give their own).
    struct Services {
        WallClock clock;
        std::function<std::unique_ptr<RecordSink>(std::unique_ptr<RecordOutput>, RecordingFormat,
                                                  std::string& error)>
            make_sink;
    };
    static Services system_services();
    static RecorderStartResult start(std::string_view folder, RecordingFormat format,
                                     std::uint32_t engine_rate, const Services& services);

    // Starts the writer thread over an existing sink: the ring, the counter, the thread and
    // the start instant. start ends with it; tests give it sinks of their own.
    static Recorder launch(std::string path, std::unique_ptr<RecordSink> sink,
                           RecordingFormat format, std::uint32_t engine_rate);

    // Waits for the writer. Send DetachRecorder first (or never attach). Past the deadline
    // the writer is told to finish with what the ring holds, and stop waits for that.
    static RecorderStopResult stop(Recorder recorder,
                                   std::chrono::milliseconds deadline = RECORDER_STOP_DEADLINE);

    // The writer has stopped on a failed write (a full disk): nothing more reaches the file.
    // Never waits.
    bool writer_failed() const;

    Recorder(Recorder&& other) noexcept = default;
    Recorder& operator=(Recorder&& other) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // A recorder released without stop finishes its file the same way, at once.
    ~Recorder();

private:
    Recorder() = default;
    void finish_now() noexcept;

    std::thread writer_;
    std::future<RecordError> writer_result_;
    std::shared_ptr<std::atomic<bool>> finish_requested_;
    std::shared_ptr<std::atomic<bool>> write_failed_;
};

// A started recording, or the French error text ("dossier d'enregistrement : {}",
// "fichier : {}", "MP3 : LAME indisponible", "MP3 : {}").
struct RecorderStartResult {
    std::optional<Recorder> recorder;
    std::string error;
};

// The finished file's path, or the error text ("écriture : {}", "MP3 : {}",
// "le fil d'écriture s'est arrêté").
struct RecorderStopResult {
    std::optional<std::string> path;
    std::string error;
};

// The home folder (HOME, else USERPROFILE, else none) joined with "Music" and "Quorvane".
std::string default_recordings_folder(const Environment& env = system_environment());

}  // namespace quorvane
