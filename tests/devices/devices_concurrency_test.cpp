// The master callback keeps running on its own thread while the UI thread reopens devices:
// retuning the rate and exchanging the ring halves happen under the engine lock only.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/devices.h"
#include "engine/stream_callbacks.h"
#include "platform/audio_fake.h"

using namespace quorvane;
using platform::fake_range;

TEST(DevicesConcurrency, ReopeningWhileTheMasterCallbackRuns) {
    auto host = std::make_shared<platform::FakeAudioHost>();
    // The scope is set up before the engine is built and stays until the test ends, so the devices
    // opened below are the fake ones.
    platform::ScopedAudioHost scope(host);
    for (auto [id, channels, rate] : {std::tuple{"carte", 2, 44100}, std::tuple{"rapide", 4, 48000},
                                      std::tuple{"casque", 2, 48000}}) {
        platform::FakeDeviceSpec d;
        d.id = id;
        d.name = id;
        d.default_rate = static_cast<std::uint32_t>(rate);
        d.input = true;
        d.output_ranges = {fake_range(static_cast<std::uint16_t>(channels), 8000, 96000)};
        d.input_ranges = d.output_ranges;
        host->add_device(d);
    }
    host->set_default_output("carte");
    EngineHandle handle = Engine::build();
    std::vector<float> tone(44100 * 2);
    // i / 2 is a whole-number division, so both samples of a stereo frame get the same value; the
    // track lasts one second.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.4f * std::sin(static_cast<float>(i / 2) * 0.05f);
    send_engine_command(handle.commands, cmd::LoadTrack{0, std::make_shared<const TrackAudio>(std::move(tone), 44100)});
    send_engine_command(handle.commands, cmd::SetPlaying{0, true});
    send_engine_command(handle.commands, cmd::SetPfl{0, true});
    send_engine_command(handle.commands, cmd::SetInputMonitor{true, 1.0f});

    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread audio([&] {
        // The 4 channels given here must match the layout of the buffer below, 256 frames of 4
        // samples. The loop calls back without pause, to overlap the reopenings as often as it
        // can.
        MasterOutputState state(handle.engine, 4);
        std::vector<float> out(256 * 4);
        while (!stop.load()) {
            engine_output_callback(state, out);
            buffers.fetch_add(1);
        }
    });

    AudioRouting fast;
    fast.output = "wasapi:rapide";
    fast.headphones = "";
    fast.headphone_pair = 1;
    // The output is left unset and lands on "carte", the default device, as the status at the end
    // shows.
    AudioRouting slow;
    slow.headphones = "wasapi:casque";
    slow.input = "wasapi:casque";
    slow.input_stereo = true;
    // The last round is i = 11, an odd one, so the slow routing is left open; the status expected
    // below depends on that.
    for (int i = 0; i < 12; ++i) {
        const bool even = i % 2 == 0;
        ASSERT_EQ(open_audio_devices(handle, even ? fast : slow), std::nullopt);
        // Feed and drain the second device's ring and the input from this thread too.
        for (auto* s : host->streams()) {
            if (s->is_output && s->device_id == "casque") s->pump_output(256);
            // 512 samples are 256 stereo frames, the same length as the output pumped above.
            if (!s->is_output) s->pump_input(std::vector<float>(512, 0.1f));
        }
    }
    stop.store(true);
    audio.join();
    // Shows that the audio thread did run callbacks, without which the test would prove nothing
    // about concurrency.
    EXPECT_GT(buffers.load(), 0);
    EXPECT_EQ(handle.status, "carte 1-2 · casque : casque 1-2 · entrée : casque 1-2 · 44100 Hz");
}
