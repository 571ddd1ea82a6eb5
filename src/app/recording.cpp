// Starting and stopping a recording of the master mix, and its texts.
#include "app/recording.h"

#include <fmt/core.h>

#include "app/app.h"
#include "app/settings.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "engine/devices.h"

namespace quorvane {

std::string file_name_text(std::string_view path) {
    auto name = path_file_name(path);
    return name ? utf8_lossy(*name) : std::string();
}


void toggle_recording(std::optional<Recorder>& recorder, std::optional<RecordingOutcome>& last_recording,
                      EngineHandle* engine, std::uint8_t record_format, std::string_view folder) {
    // The recorder is taken out first, so that only a successful start leaves one in place. The
    // reset is needed because a moved-from optional still counts as filled.
    std::optional<Recorder> running = std::move(recorder);
    recorder.reset();
    if (!running) {
        if (!engine) return;
        auto started = Recorder::start(folder, recording_format_from_byte(record_format), engine->sample_rate);
        if (!started.recorder) {
            last_recording = RecordingOutcome{fmt::format("Enregistrement impossible : {}", started.error), std::nullopt};
            return;
        }
        Recorder& fresh = *started.recorder;
        // The engine gets the attach command once: it is moved out, and the optional is emptied so
        // that the stored recorder no longer seems to hold one.
        if (fresh.attach) {
            send_engine_command(engine->commands, std::move(*fresh.attach));
            fresh.attach.reset();
            deliver_commands(*engine);
        }
        // When the output is already lost at the start, the time without sound counts from now.
        if (engine->output_lost) fresh.sound_lost_at = platform::audio_host().now();
        recorder.emplace(std::move(fresh));
        // The outcome of the recording before would otherwise stay shown during this one.
        last_recording.reset();
        return;
    }
    // The engine lets go of the ring first, so the writer sees its end.
    if (engine) {
        send_engine_command(engine->commands, cmd::DetachRecorder{});
        deliver_commands(*engine);
    }
    // Worked out before the stop, which takes the recorder away.
    const std::string silence = without_sound_suffix(time_without_sound(*running, platform::audio_host().now()));
    auto stopped = Recorder::stop(std::move(*running));
    if (stopped.path) {
        last_recording =
            RecordingOutcome{fmt::format("Enregistré : {}{}", file_name_text(*stopped.path), silence), stopped.path};
    } else {
        last_recording = RecordingOutcome{fmt::format("Enregistrement : {}", stopped.error), std::nullopt};
    }
}

// Adds the gap still open to the time already counted: 4 s counted and an output lost 2.5 s ago
// give 6.5 s. A `now` before the loss adds nothing.
std::chrono::steady_clock::duration time_without_sound(const Recorder& recorder,
                                                      std::chrono::steady_clock::time_point now) {
    auto total = recorder.without_sound;
    if (recorder.sound_lost_at && now > *recorder.sound_lost_at) total += now - *recorder.sound_lost_at;
    return total;
}

std::string without_sound_suffix(std::chrono::steady_clock::duration time) {
    if (time <= std::chrono::steady_clock::duration::zero()) return std::string();
    std::string seconds = fmt::format("{:.1f}", std::chrono::duration<double>(time).count());
    // French decimal comma: 14.6 becomes "14,6".
    for (char& c : seconds)
        if (c == '.') c = ',';
    return fmt::format(" · {} s sans son", seconds);
}

// Without an engine a start does nothing, but a running recording can still be stopped.
void toggle_recording(App& app) {
    toggle_recording(app.recorder, app.last_recording, app.engine ? &*app.engine : nullptr, app.record_format,
                     recordings_folder(app.env()));
}

bool stop_failed_recording(App& app) {
    // Once the recorder is taken out below, the next frame returns here, so the failure is
    // reported once.
    if (!app.recorder || !app.recorder->writer_failed()) return false;
    Recorder running = std::move(*app.recorder);
    app.recorder.reset();
    // Copied before the recorder is moved into the stop, for the test of the file further down.
    std::string path = running.path;
    if (app.engine) send_engine_command(app.engine->commands, cmd::DetachRecorder{});
    const std::string silence = without_sound_suffix(time_without_sound(running, platform::audio_host().now()));
    auto stopped = Recorder::stop(std::move(running));
    // The sinks leave a playable file of what was written before the failure.
    std::optional<std::string> kept;
    // The path is given only when a file is there, so the outcome never points to nothing.
    if (path_exists(path)) kept = std::move(path);
    app.last_recording = RecordingOutcome{fmt::format("Enregistrement arrêté : {}{}", stopped.error, silence), std::move(kept)};
    return true;
}

// Whole seconds and the rest are converted apart, so the nanoseconds of a long time keep their
// precision: 1.5 s gives 1 + 0.5.
double seconds_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    return static_cast<double>(elapsed / 1'000'000'000) + static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

// The byte is read by the same function as at the start of a recording, so the label matches the
// format used; whatever is neither of the two cases shows as 44.1 kHz.
std::string_view record_format_label(std::uint8_t format) {
    switch (recording_format_from_byte(format)) {
        case RecordingFormat::Wav48: return "WAV 48 kHz";
        case RecordingFormat::Mp3: return "MP3 320k";
        default: return "WAV 44,1 kHz";
    }
}

// These words are stored in the settings file: changing one changes how settings already saved are
// understood.
std::string_view record_format_setting_value(std::uint8_t format) {
    switch (recording_format_from_byte(format)) {
        case RecordingFormat::Wav48: return "wav48";
        case RecordingFormat::Mp3: return "mp3";
        default: return "wav44";
    }
}

}  // namespace quorvane
