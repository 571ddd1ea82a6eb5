/*
 * Carries a recording from its folder and file through to the finished path or an error text.
 * start opens a new file, wraps it in a sink and hands that to launch, which creates the ring and
 * a thread that owns the consuming half and the sink. The recorder and that thread share two
 * atomic flags, one asking the writer to finish and one telling that it failed, while the final
 * result travels through a promise and future. Both stop and finish_now release an unsent producer
 * first, then join the thread.
 */
#include "recorder/recorder.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"
#include "recorder/record_file.h"
#include "recorder/record_writer.h"
#include "recorder/recording_name.h"

namespace quorvane {

namespace {

// Names tried in one folder for one second: "Quorvane {stamp}.wav", then " (2)" and on.
constexpr unsigned MAX_NAME_ATTEMPTS = 1000;

// Tests the room left before adding, since signed overflow is undefined in C++. With a at the
// maximum minus 10 and b at 3600, the result is the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

}  // namespace

RecorderStartResult Recorder::start(std::string_view folder, RecordingFormat format,
                                    std::uint32_t engine_rate) {
    return start(folder, format, engine_rate, system_services());
}

Recorder::Services Recorder::system_services() {
    return Services{system_wall_clock(), &make_record_sink};
}

RecorderStartResult Recorder::start(std::string_view folder, RecordingFormat format,
                                    std::uint32_t engine_rate, const Services& services) {
    const WallClock& clock = services.clock;
    RecorderStartResult result;
    std::error_code ec;
    std::filesystem::create_directories(native_path(folder), ec);
    if (ec) {
        result.error = fmt::format("dossier d'enregistrement : {}", file_error_text(ec));
        return result;
    }

    // Read once before the loop, so that every attempt carries the same second and only the
    // attempt number changes.
    const std::int64_t local = saturating_add(clock.unix_seconds(), clock.utc_offset_seconds());

    std::string path;
    std::unique_ptr<FileRecordOutput> file;
    for (unsigned attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        path = path_join(folder, recording_file_name(local, format, attempt));
        file = FileRecordOutput::create_new(native_path(path), ec);
        // Only a name already taken leads to another attempt; any other error would most likely
        // repeat for each name. When all 1000 names are taken, ec still holds file_exists and
        // becomes the reported error.
        if (file || ec != std::errc::file_exists) break;
    }
    if (!file) {
        result.error = fmt::format("fichier : {}", file_error_text(ec));
        return result;
    }

    // The sink is made here rather than on the writer thread, so that an encoder that
    // cannot start is reported now instead of when the recording stops.
    std::string sink_error;
    std::unique_ptr<RecordSink> sink = services.make_sink(std::move(file), format, sink_error);
    if (!sink) {
        // The result of the removal is not read: the caller gets the sink's error, which is the
        // cause.
        std::filesystem::remove(native_path(path), ec);  // the empty file we just made
        result.error = std::move(sink_error);
        return result;
    }

    result.recorder.emplace(launch(std::move(path), std::move(sink), format, engine_rate));
    return result;
}

// The ring size is counted in samples, two per frame: at 48000 Hz it is 8 * 48000 = 384000. The
// rate is widened to 64 bits before the product so that a high rate cannot wrap, and the minimum
// of 2 leaves room for one frame when the rate is 0.
Recorder Recorder::launch(std::string path, std::unique_ptr<RecordSink> sink,
                          RecordingFormat format, std::uint32_t engine_rate) {
    Recorder r;
    r.path = std::move(path);
    // Four seconds of stereo at the engine's rate.
    auto [producer, consumer] =
        SampleRing::create(std::max<std::uint64_t>(8 * static_cast<std::uint64_t>(engine_rate), 2));
    r.lost_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    r.finish_requested_ = std::make_shared<std::atomic<bool>>(false);
    r.write_failed_ = std::make_shared<std::atomic<bool>>(false);

    std::promise<RecordError> promise;
    r.writer_result_ = promise.get_future();
    // The thread owns everything it uses, by move or through shared pointers, and holds no
    // reference to r. That is what lets the Recorder be moved while the thread runs. The lambda is
    // mutable because it moves its captures onward.
    r.writer_ = std::thread(
        [promise = std::move(promise), consumer = std::move(consumer), sink = std::move(sink),
         format, engine_rate, finish = std::shared_ptr<const std::atomic<bool>>(r.finish_requested_),
         failed = r.write_failed_]() mutable {
            try {
                RecordError result = record_writer_thread(std::move(consumer), std::move(sink), format, engine_rate,
                                                          std::move(finish));
                // Stored before the promise is fulfilled, so whoever finds the future ready also
                // finds the flag set.
                if (result) failed->store(true, std::memory_order_release);
                promise.set_value(std::move(result));
            } catch (...) {
                // An exception leaving a thread's function would terminate the program, so it is
                // passed through the future and get rethrows it in stop.
                failed->store(true, std::memory_order_release);
                promise.set_exception(std::current_exception());
            }
        });
    r.started = std::chrono::steady_clock::now();
    r.rate = engine_rate;
    r.attach = RecorderAttach{std::move(producer), r.lost_frames};
    return r;
}

RecorderStopResult Recorder::stop(Recorder recorder, std::chrono::milliseconds deadline) {
    RecorderStopResult result;
    // A producer that never reached the engine goes now, which ends the recording.
    recorder.attach.reset();
    // A moved-from recorder has no thread and no valid future, so waiting on the future below
    // would be an error.
    if (!recorder.writer_.joinable()) {
        result.error = "le fil d'écriture s'est arrêté";
        return result;
    }
    if (recorder.writer_result_.wait_for(deadline) == std::future_status::timeout) {
        // The engine has not released the producer (its stream no longer renders): the
        // writer finishes with what the ring holds.
        recorder.finish_requested_->store(true, std::memory_order_release);
    }
    RecordError error;
    bool failed = false;
    try {
        // This wait has no limit: the deadline only decides when the writer is asked to finish,
        // not when stop gives up.
        error = recorder.writer_result_.get();
    } catch (...) {
        failed = true;
    }
    // The result is ready slightly before the thread has ended. Joining here is required, as
    // destroying a joinable std::thread terminates the program, and it leaves the destructor's
    // finish_now with nothing to wait for.
    recorder.writer_.join();
    recorder.lost_frames.reset();
    if (failed) {
        result.error = "le fil d'écriture s'est arrêté";
    } else if (error) {
        result.error = std::move(*error);
    } else {
        result.path = std::move(recorder.path);
    }
    return result;
}

// The flag pointer is null in a moved-from recorder, which reports no failure.
bool Recorder::writer_failed() const {
    return write_failed_ && write_failed_->load(std::memory_order_acquire);
}

// Unlike stop, it raises the finish flag without first giving the engine time to release the
// producer, and it drops the writer's result. It still blocks until the writer thread ends.
void Recorder::finish_now() noexcept {
    attach.reset();
    if (!writer_.joinable()) return;
    finish_requested_->store(true, std::memory_order_release);
    writer_.join();
}

// The recording being replaced is finished first, because assigning over a joinable std::thread
// terminates the program. The assignment can therefore block while the old file is completed.
Recorder& Recorder::operator=(Recorder&& other) noexcept {
    if (this != &other) {
        finish_now();
        path = std::move(other.path);
        started = other.started;
        lost_frames = std::move(other.lost_frames);
        attach = std::move(other.attach);
        rate = other.rate;
        sound_lost_at = other.sound_lost_at;
        without_sound = other.without_sound;
        writer_ = std::move(other.writer_);
        writer_result_ = std::move(other.writer_result_);
        finish_requested_ = std::move(other.finish_requested_);
        write_failed_ = std::move(other.write_failed_);
    }
    return *this;
}

Recorder::~Recorder() { finish_now(); }

std::string default_recordings_folder(const Environment& env) {
    return path_join(path_join(home_folder(env).value_or(std::string()), "Music"), "Quorvane");
}

}  // namespace quorvane
