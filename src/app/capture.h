#pragma once
// Capture mode: an unattended self-check of the whole program, switched on by
// QUORVANE_CAPTURE (its value is the screenshot path). Once the library has loaded it plays
// the shown list with fades, records the master mix, sets a few deck controls, prints what
// it sees on the standard error stream, takes a screenshot, then reads the recording back,
// deletes it and ends the process with status 0.
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/recording.h"
#include "platform/gui.h"

namespace quorvane {

class App;

struct CaptureState {
    std::string screenshot_path;
    std::chrono::steady_clock::time_point start;
    std::uint8_t step = 0;  // the next step, 0 to 5
};

// The state when QUORVANE_CAPTURE is set, started now.
std::optional<CaptureState> capture_state_from(const std::optional<std::string>& capture_value);

// "Some(n)" or "None".
std::string debug_optional(std::optional<std::size_t> value);
// A text in double quotes with backslashes and double quotes escaped.
std::string debug_quoted(std::string_view text);
// The last recording as an optional pair of a text and an optional path:
// None, or Some(("message", Some("path"))) / Some(("message", None)).
std::string debug_last_recording(const std::optional<RecordingOutcome>& outcome);

// Writes the image as 8-bit RGBA in the format of the path's extension (png, jpg/jpeg,
// bmp; any other: nothing is saved), then prints "capture : {path}". Returns whether a
// file was written.
bool save_capture_frame(const std::string& path, const ColorImage& image, std::ostream& err);

// The capture step of the per-frame update. Returns true once step 5 has run: the caller
// then ends the process with status 0.
bool run_capture_step(App& app, Gui& gui, std::ostream& err);

}  // namespace quorvane
