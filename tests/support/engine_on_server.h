#pragma once
// Helpers of the tests that run the engine on a real sound server (JACK here, WASAPI under
// Wine): tones on the decks, the engine opened on a routing, and the level of a tone in
// what the server recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/devices.h"
#include "platform/audio_rtaudio.h"

namespace quorvane::testing {

inline constexpr double SERVER_RATE = 48000.0;

// A stereo sine track at the servers' 48 kHz.
inline std::shared_ptr<const TrackAudio> server_tone_track(double freq, double seconds, float amp) {
    const std::size_t frames = static_cast<std::size_t>(seconds * SERVER_RATE);
    std::vector<float> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / SERVER_RATE));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), 48000);
}

// A 4 s tone of 0.5 playing on a deck at full fader, pre-listened or not.
inline void play_tone(EngineHandle& handle, std::uint64_t deck, double freq, bool pfl) {
    send_engine_command(handle.commands, cmd::LoadTrack{deck, server_tone_track(freq, 4.0, 0.5f)});
    send_engine_command(handle.commands, cmd::SetFader{deck, 1.0f});
    send_engine_command(handle.commands, cmd::SetPfl{deck, pfl});
    send_engine_command(handle.commands, cmd::SetPlaying{deck, true});
}

// The engine opened on the process's host; a failure is the test's, with an unopened engine.
inline EngineHandle open_engine(AudioRouting routing) {
    auto result = engine_new(std::move(routing));
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << *error;
        return Engine::build();
    }
    return std::move(std::get<EngineHandle>(result));
}

// A test whose engine plays on a server through the system's host of one API.
class EngineOnServerTest : public ::testing::Test {
protected:
    // Makes the host of `api` (streams named after `client` where the server shows names)
    // the process's host for the test.
    void install_host(std::string_view api, std::string client = "Quorvane") {
        host = platform::make_rtaudio_host(api, std::move(client));
        ASSERT_TRUE(host);
        scope = std::make_unique<platform::ScopedAudioHost>(host);
    }
    EngineHandle open(AudioRouting routing) { return open_engine(std::move(routing)); }
    std::shared_ptr<platform::AudioHost> host;
    std::unique_ptr<platform::ScopedAudioHost> scope;
};

// Level of a frequency in a block (Goertzel), as an amplitude of a sine.
inline double tone_amplitude(const std::vector<float>& x, std::size_t begin, std::size_t end, double freq,
                             double rate) {
    const double w = 2.0 * M_PI * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(end - begin);
}

}  // namespace quorvane::testing
