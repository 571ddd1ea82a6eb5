// The "Réglages son" window's state: opened with fresh device lists, applied to the engine.
#include "app/sound_settings.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/recording.h"
#include "app/settings.h"

namespace quorvane {

void open_sound_settings(App& app) {
    if (app.sound_settings) return;
    SoundSettings settings;
    settings.devices = list_audio_devices();
    settings.routing = app.engine ? app.engine->routing : AudioRouting{};
    app.sound_settings = std::move(settings);
}

namespace {

// The recording goes on without sound from the loss to the return of the output.
void follow_recording_sound(App& app) {
    if (!app.recorder || !app.engine) return;
    const bool lost = app.engine->output_lost.has_value();
    if (lost && !app.recorder->sound_lost_at) app.recorder->sound_lost_at = *app.engine->output_lost;
    if (!lost && app.recorder->sound_lost_at) {
        app.recorder->without_sound += platform::audio_host().now() - *app.recorder->sound_lost_at;
        app.recorder->sound_lost_at.reset();
    }
}

}  // namespace

void watch_sound_output(App& app) {
    if (!app.engine) return;
    (void)watch_streams(*app.engine, platform::audio_host().now());
    follow_recording_sound(app);
}

bool carry_out_sound_settings(App& app, SoundSettings& settings, bool apply, bool refresh) {
    if (apply && app.engine) {
        std::optional<std::string> error = open_audio_devices(*app.engine, settings.routing);
        // A headphone output or an input that did not open is not kept either.
        if (!error && !app.engine->unopened.empty()) error = fmt::format("{}", fmt::join(app.engine->unopened, " ; "));
        if (error) {
            settings.error = std::move(*error);
            (void)open_audio_devices(*app.engine, read_audio_routing(app.env()).value_or(AudioRouting{}));
        }
        follow_recording_sound(app);
        // A recording goes on over an output that came back at its own rate only.
        if (app.recorder && app.engine->sample_rate != app.recorder->rate) toggle_recording(app);
        if (!error) {
            write_audio_routing(app.engine->routing, app.env());
            return false;
        }
    }
    if (refresh) settings.devices = list_audio_devices();
    return true;
}

}  // namespace quorvane
