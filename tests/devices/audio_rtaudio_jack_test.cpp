// The RtAudio host on a real JACK server (its dummy driver: 48 kHz, 2 capture and 4
// playback ports), started by the test script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "jack_recorder.h"
#include "platform/audio_rtaudio.h"

using namespace quorvane::platform;
using quorvane::testing::JackRecorder;

namespace {

// Each test gets a fresh host under its own client name. The name is set as the fixture is built,
// before SetUp passes it to the host, and the tests use it again to pick out the program's ports
// on the server.
class RtAudioJack : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so no test meets an empty host.
        if (!quorvane::testing::jack_server_available()) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
        host = make_rtaudio_host("jack", client);
        ASSERT_TRUE(host);
    }
    std::string client = quorvane::testing::unique_client_name("qv-layer");
    std::shared_ptr<AudioHost> host;
};

// Polls every 10 ms for at most about 4 seconds and returns without a word when time runs out, so
// the caller must check the frame count itself.
void wait_for(const JackRecorder& rec, std::size_t frames) {
    for (int i = 0; i < 400 && rec.frames() < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST_F(RtAudioJack, ListsTheServerAsADeviceWithItsPortsAndRate) {
    auto def = host->default_output_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->id().value_or(""), "jack:system");
    EXPECT_EQ(def->name().value(), "system");
    auto config = def->default_output_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->sample_rate, 48000u);
    auto ranges = def->supported_output_configs();
    ASSERT_TRUE(ranges.ok());
    ASSERT_FALSE(ranges->empty());
    // Playback ports are what the program writes to, so the server's 4 become output channels, and
    // its 2 capture ports become inputs.
    EXPECT_EQ(ranges->front().channels, 4);
    EXPECT_EQ(ranges->front().sample_format, SampleFormat::F32);
    auto inputs = def->supported_input_configs();
    ASSERT_TRUE(inputs.ok());
    ASSERT_FALSE(inputs->empty());
    EXPECT_EQ(inputs->front().channels, 2);

    // The host part of an identifier is matched whatever its case, and the device found reports
    // the lower-case form.
    auto found = find_device_by_identifier(*host, "JACK:system");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id().value_or(""), "jack:system");
    EXPECT_FALSE(find_device_by_identifier(*host, "alsa:system"));
    EXPECT_FALSE(find_device_by_identifier(*host, "jack:absent"));
}

TEST_F(RtAudioJack, OutputStreamPlaysItsCallbackIntoTheServer) {
    auto dev = host->default_output_device();
    ASSERT_TRUE(dev);
    struct Tone {
        double phase = 0;
    };
    // The handler holds a share of the tone, so the phase carries on from one buffer to the next
    // without a jump in the wave.
    auto tone = std::make_shared<Tone>();
    auto handler = make_output_handler([tone](OutputBuffer buf) {
        auto out = buf.as<float>();
        // Samples are interleaved by 4 channels, so each step is one frame; the test on i + 3
        // keeps the writes inside the buffer.
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
            out[i] = static_cast<float>(0.5 * std::sin(tone->phase));
            out[i + 1] = out[i + 2] = out[i + 3] = 0.0f;
            // A 1000 Hz tone at 48000 Hz takes 48 frames a turn, about 0.131 radians each.
            tone->phase += 2.0 * M_PI * 1000.0 / 48000.0;
        }
    });
    auto stream = dev->build_output_stream(StreamConfig{4, 48000, 0}, SampleFormat::F32, std::move(handler),
                                           [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error();
    JackRecorder rec(2, 48000);
    ASSERT_TRUE(rec.ok());
    // play returns an optional error text, so an empty result means that the stream started.
    ASSERT_FALSE(stream->play().has_value());
    // Only the first two of the four output ports are picked, to match the recorder's two
    // channels: the tone and one silent neighbour.
    auto ours = rec.ports("^" + client + ":outport [01]$", JackPortIsOutput);
    ASSERT_EQ(ours.size(), 2u);
    rec.connect_ports(ours);
    // The tone is measured from frame 0, so the new connections get time to carry sound before
    // recording starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec.start();
    wait_for(rec, 9600);
    ASSERT_GE(rec.frames(), 9600u);
    // 9600 frames hold exactly 200 turns of the tone, so no partial turn disturbs the measured
    // amplitude.
    EXPECT_NEAR(quorvane::testing::tone_amplitude(rec.channel(0), 0, 9600, 1000.0, 48000.0), 0.5, 0.02);
    EXPECT_LT(quorvane::testing::peak(rec.channel(1), 0, 9600), 1e-6);
    stream->reset();
    EXPECT_TRUE(rec.ports("^" + client + ":outport", JackPortIsOutput).empty())
        << "released streams leave the server";
}

// While the program's streams run, the server shows them as clients with ports: they are
// not devices the program could open (they go when its streams are reopened), so neither
// list offers them; another client with ports is a device as before.
TEST_F(RtAudioJack, TheProgramsOwnStreamsAreNoDevices) {
    auto dev = host->default_output_device();
    ASSERT_TRUE(dev);
    auto silence = [](OutputBuffer buf) {
        for (float& v : buf.as<float>()) v = 0.0f;
    };
    auto output = dev->build_output_stream(StreamConfig{2, 48000, 0}, SampleFormat::F32,
                                           make_output_handler(silence), [](const std::string&) {});
    ASSERT_TRUE(output.ok()) << output.error();
    auto input = dev->build_input_stream(StreamConfig{2, 48000, 0}, SampleFormat::F32,
                                         make_input_handler([](InputBuffer) {}), [](const std::string&) {});
    ASSERT_TRUE(input.ok()) << input.error();
    ASSERT_FALSE(output->play().has_value());
    ASSERT_FALSE(input->play().has_value());
    JackRecorder other(2, 48000);
    ASSERT_TRUE(other.ok());
    // Without this check the search below could pass simply because the stream had no ports on the
    // server.
    ASSERT_FALSE(other.ports("^" + client + ":", JackPortIsOutput).empty()) << "the stream shows on the server";

    auto devices = host->devices();
    ASSERT_TRUE(devices.ok()) << devices.error();
    std::vector<std::string> names;
    for (const auto& d : devices.value()) names.push_back(d.name().ok() ? d.name().value() : "?");
    // rfind from position 0 tests for a beginning, so a client name with something added after it
    // is caught too.
    for (const std::string& name : names) EXPECT_NE(name.rfind(client, 0), 0u) << name;
    // The real device must remain, or an empty list would satisfy the loop above.
    EXPECT_NE(std::find(names.begin(), names.end(), "system"), names.end());
    EXPECT_FALSE(find_device_by_identifier(*host, "jack:" + client));
    output->reset();
    input->reset();
}

namespace {
// The error function is passed as a plain function pointer, which can capture nothing, so the text
// is kept in a global.
std::string g_stream_error;
void keep_stream_error(const std::string& text) { g_stream_error = text; }
}  // namespace

// Once a stream is open, RtAudio reports start problems only through its error callback:
// the layer catches them while starting, and passes a warning of a running stream on to the
// stream's own error function.
TEST_F(RtAudioJack, TextsRaisedWhileStartingAreCaught) {
    auto dev = host->default_output_device();
    ASSERT_TRUE(dev);
    auto stream = dev->build_output_stream(StreamConfig{2, 48000, 0}, SampleFormat::F32,
                                           make_output_handler([](OutputBuffer) {}), &keep_stream_error);
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_FALSE(stream->play().has_value());
    // Clearing after the first start makes sure that the text read below comes from the second
    // call.
    g_stream_error.clear();
    // Starting a running stream is not a failure: play reports no error, and the warning must have
    // reached the stream's own function by the time play returns.
    EXPECT_FALSE(stream->play().has_value()) << "still running";
    EXPECT_NE(g_stream_error.find("already running"), std::string::npos) << g_stream_error;
}
