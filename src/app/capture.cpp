// The capture script.
#include "app/capture.h"

#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "analysis/decode.h"
#include "app/app.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/simple_playback.h"
#include "core/paths.h"
#include "library/track_texts.h"

namespace quorvane {

namespace {

// Step 3 gives these 16 gains to deck 1 and the next set to deck 0, before the screenshot of step
// 4.
constexpr std::array<float, 16> CLUB_PRESET = {6, 5, 4, 2, 0, -2, -3, -2, 0, 1, 2, 3, 3, 2, 1, 0};
constexpr std::array<float, 16> VOICE_PRESET = {-6, -5, -4, -2, 0, 0, 1, 2, 3, 4, 4, 3, 1, 0, -1, -2};

// Only the bytes A to Z change ('A' 65 becomes 'a' 97), so the bytes of accented UTF-8 letters
// pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string key_argument(const DeckUi& deck) {
    if (!deck.track || !deck.track->key) return "None";
    return fmt::format("Some({})", debug_quoted(key_wheel_code(*deck.track->key)));
}

// The list position and deck of the running "Lecture simple", or none.
std::optional<std::size_t> list_position(const App& app) {
    if (!app.simple_playback) return std::nullopt;
    return static_cast<std::size_t>(app.simple_playback->position);
}
std::optional<std::size_t> list_deck(const App& app) {
    if (!app.simple_playback) return std::nullopt;
    return static_cast<std::size_t>(app.simple_playback->current_deck);
}
std::size_t list_length(const App& app) { return app.simple_playback ? app.simple_playback->tracks.size() : 0; }

// Steps 2 and 3 print the same fields through this, so the lines during and after the fade can be
// compared. Position and deck read "None" when no list playback runs.
std::string fade_line_arguments(const App& app) {
    return fmt::format("morceau {}, platine {}, crossfader {:.2f}, A joue {}, B joue {}", debug_optional(list_position(app)),
                       debug_optional(list_deck(app)), app.crossfader, deck_playing(app, 0) ? "true" : "false",
                       deck_playing(app, 1) ? "true" : "false");
}

// The deck index is not checked. The on/off state is sent as it stands, so an equaliser that is
// off stays off with the new gains.
void set_graphic_eq(App& app, std::size_t deck, const std::array<float, 16>& gains) {
    DeckUi& ui = app.decks[deck];
    std::copy(gains.begin(), gains.end(), ui.geq_gains.begin());
    app.send_engine(cmd::SetGraphicEq{deck, ui.geq_on, ui.geq_gains});
    ui.geq_changed = true;
}

}  // namespace

// Only presence counts: an empty value also gives a state. The clock starts here, so the time
// thresholds of the steps include the loading of the library.
std::optional<CaptureState> capture_state_from(const std::optional<std::string>& capture_value) {
    if (!capture_value) return std::nullopt;
    return CaptureState{*capture_value, std::chrono::steady_clock::now(), 0};
}

std::string debug_optional(std::optional<std::size_t> value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Works byte by byte: a\b comes out as "a\\b". Other bytes, line breaks included, are
        // copied unchanged.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string debug_last_recording(const std::optional<RecordingOutcome>& outcome) {
    if (!outcome) return "None";
    const std::string path = outcome->path ? fmt::format("Some({})", debug_quoted(*outcome->path)) : std::string("None");
    return fmt::format("Some(({}, {}))", debug_quoted(outcome->message), path);
}

bool save_capture_frame(const std::string& path, const ColorImage& image, std::ostream& err) {
    bool saved = false;
    const std::uint64_t width = image.width, height = image.height;
    // The width limit keeps the row length w * 4 within int, and dividing instead of multiplying
    // avoids overflow. For 100 x 50 pixels, 20000 bytes give 20000 / 4 / 100 = 50 rows and pass;
    // 19999 give 49 and fail. The zero tests come first, so the division is never by zero.
    const bool enough = width > 0 && height > 0 && width <= std::numeric_limits<int>::max() / 4 &&
                        height <= std::numeric_limits<int>::max() &&
                        image.rgba.size() / 4 / width >= height;
    if (enough) {
        // Lowercased so that ".PNG" and ".png" take the same branch; a path without extension
        // matches none and nothing is written.
        const std::string extension = ascii_lower(path_extension(path).value_or(""));
        const std::string file = native_path(path).string();
        const int w = static_cast<int>(width), h = static_cast<int>(height);
        if (extension == "png") {
            saved = stbi_write_png(file.c_str(), w, h, 4, image.rgba.data(), w * 4) != 0;
        } else if (extension == "jpg" || extension == "jpeg") {
            saved = stbi_write_jpg(file.c_str(), w, h, 4, image.rgba.data(), 90) != 0;
        } else if (extension == "bmp") {
            saved = stbi_write_bmp(file.c_str(), w, h, 4, image.rgba.data()) != 0;
        } else if (extension == "tga") {
            saved = stbi_write_tga(file.c_str(), w, h, 4, image.rgba.data()) != 0;
        }
    }
    // Printed even when nothing was saved; only the return value tells the difference.
    err << fmt::format("capture : {}", path) << '\n';
    err.flush();
    return saved;
}

// A state machine that runs at most one step per call. Returning false early keeps the step
// number, so the same condition is tested again at the next call; a break reaches the common end,
// which flushes and moves on. Times count from the start of the capture, not from the previous
// step, so after a slow start the later steps follow each other at successive calls.
bool run_capture_step(App& app, Gui& gui, std::ostream& err) {
    if (!app.capture) return false;
    CaptureState& capture = *app.capture;
    // Asks for another frame on every call, since an idle window might otherwise stop calling and
    // the time tests would never come true.
    gui.request_redraw();
    const float t = static_cast<float>(seconds_since(capture.start));
    switch (capture.step) {
        case 0: {
            if (!app.library || !(t > 1.0f)) return false;
            app.master_volume = 0.0f;
            app.send_engine(cmd::SetMaster{0.0f});
            app.fade_seconds = 3.0f;
            start_simple_playback(app, "Vérification", std::vector<std::size_t>(app.displayed_tracks), 0, gui);
            app.record_format = 1;
            // The same toggle starts the recording here and ends it in step 5, so nothing may
            // toggle it in between.
            toggle_recording(app);
            app.decks[0].fx.on[1] = true;
            app.send_engine(cmd::SetFx{0, app.decks[0].fx});
            app.decks[0].ping_pong = true;
            app.send_engine(cmd::SetPingPong{0, true});
            break;
        }
        case 1: {
            const DeckUi& deck = app.decks[0];
            // Waits for actual playback rather than a time; without an engine the script stays at
            // this step.
            if (!deck.track || !app.engine || !deck_playing(app, 0)) return false;
            const double frames = static_cast<double>(deck.track->frames());
            const double rate = static_cast<double>(deck.track->sample_rate());
            // Leaves 4.5 s of track, more than the 3 s fade set in step 0. With 10,000,000 frames
            // at 44100 Hz the target is 10,000,000 - 198,450 = 9,801,550.
            app.send_engine(cmd::Seek{0, frames - 4.5 * rate});
            err << fmt::format("lecture simple : {} morceaux, A = {}", list_length(app), deck.title) << '\n';
            break;
        }
        case 2:
            if (!(t > 4.0f)) return false;
            err << fmt::format("pendant le fondu : {} ({})", fade_line_arguments(app), app.decks[1].title) << '\n';
            break;
        case 3: {
            if (!(t > 7.5f)) return false;
            err << fmt::format("routage : {}", app.engine ? app.engine->status : std::string()) << '\n';
            app.decks[0].pfl = true;
            app.decks[1].hot_cues = {0.5, 2.0, std::nullopt, 6.0};
            toggle_key_lock(app, 1, true);
            set_graphic_eq(app, 1, CLUB_PRESET);
            set_graphic_eq(app, 0, VOICE_PRESET);
            err << fmt::format("tonalités : A {}, B {}", key_argument(app.decks[0]), key_argument(app.decks[1])) << '\n';
            err << fmt::format("après le fondu : {}, A précharge {}", fade_line_arguments(app), app.decks[0].title) << '\n';
            break;
        }
        case 4: {
            if (!(t > 8.0f)) return false;
            // The path is copied into the callback, so a call made later does not depend on the
            // capture state. The save result is dropped: a failed save does not stop the script.
            gui.request_screenshot([path = capture.screenshot_path](const ColorImage& image) {
                save_capture_frame(path, image, std::cerr);
            });
            break;
        }
        case 5: {
            if (!(t > 8.6f)) return false;
            // Has to come before last_recording is read, as it ends the recording that the rest of
            // this step checks.
            toggle_recording(app);
            err << debug_last_recording(app.last_recording) << '\n';
            if (app.last_recording && app.last_recording->path) {
                const std::string path = *app.last_recording->path;
                auto decoded = decode_track(path, std::nullopt);
                if (auto* track = std::get_if<DecodedTrack>(&decoded); track && track->audio) {
                    const double rate = track->audio->sample_rate;
                    const double seconds = rate > 0 ? static_cast<double>(track->audio->frames) / rate : 0.0;
                    err << fmt::format("relu : {} Hz, {:.2f} s", track->audio->sample_rate, seconds) << '\n';
                    // Reached only when the recording decoded to audio; otherwise the file stays
                    // on disk. The error code overload keeps a failed removal from throwing.
                    std::error_code ignored;
                    std::filesystem::remove(native_path(path), ignored);
                }
            }
            err.flush();
            // This step returns before the common end, so it advances the number itself.
            ++capture.step;
            return true;
        }
        default:
            // Once step 5 has moved the number to 6, further calls keep answering true.
            return capture.step > 5;
    }
    err.flush();
    ++capture.step;
    return false;
}

}  // namespace quorvane
