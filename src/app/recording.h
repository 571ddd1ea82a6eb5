#pragma once
// Recording the master mix from the application: start and stop, the outcome shown in the
// status bar, and the texts of the recording formats.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "recorder/recorder.h"

namespace quorvane {

class App;

// The outcome of the last recording start failure or the last finished recording.
struct RecordingOutcome {
    std::string message;              // the status bar's line
    std::optional<std::string> path;  // the recorded file; none for an error
    bool operator==(const RecordingOutcome&) const = default;
};

// The last component of a path as text (invalid UTF-8 replaced); empty without one.
std::string file_name_text(std::string_view path);

// Starts a recording when none runs, stops the running one otherwise. Without an engine a
// start does nothing. The engine's commands go through `engine` (none: dropped).
void toggle_recording(std::optional<Recorder>& recorder, std::optional<RecordingOutcome>& last_recording,
                      EngineHandle* engine, std::uint8_t record_format, std::string_view folder);
// The same on the application object, with the recordings folder of the settings.
void toggle_recording(App& app);

// Once per frame: a recording whose writer stopped on a failed write is stopped at once and
// its outcome shown: "Enregistrement arrêté : {}" with the reason (and how long it went
// without sound, as "Enregistré : " says it), and the file as far as it got. True when it did.
bool stop_failed_recording(App& app);

// How long the recording went without sound (the output lost) until `now` (the audio
// host's clock).
std::chrono::steady_clock::duration time_without_sound(const Recorder& recorder,
                                                      std::chrono::steady_clock::time_point now);
// " · 14,6 s sans son", or empty when no time went without sound.
std::string without_sound_suffix(std::chrono::steady_clock::duration time);

// Whole seconds plus nanoseconds ÷ 10^9 since the start.
double seconds_since(std::chrono::steady_clock::time_point start,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Labels of the recording-format box and values of the setting `enregistrement`.
std::string_view record_format_label(std::uint8_t format);
std::string_view record_format_setting_value(std::uint8_t format);

}  // namespace quorvane
