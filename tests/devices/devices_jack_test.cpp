// The engine opened through the RtAudio host on a real JACK server (dummy driver, 48 kHz,
// 2 capture and 4 playback ports), recorded by a JACK client of the test's own.
#include <gtest/gtest.h>
#include <functional>

#include <chrono>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "engine/devices.h"
#include "jack_recorder.h"
#include "platform/audio_rtaudio.h"

using namespace quorvane;
using quorvane::testing::JackRecorder;
using quorvane::testing::tone_amplitude;

namespace {

// The analysis turns a frequency into a position with this rate, so it has to match the server's;
// otherwise a tone would be looked for in the wrong place.
constexpr double RATE = 48000.0;
// A whole number of cycles of each measured tone fits in the take (200 at 1000 Hz, 120 at 600 Hz,
// 140 at 700 Hz, 300 at 1500 Hz), so one tone does not leak into the reading of another.
constexpr std::size_t TAKE = 9600;  // 0.2 s

using quorvane::testing::play_tone;

using quorvane::testing::unique_client_name;

// This process's engine streams on the server: output and input clients.
const std::string CLIENT = unique_client_name("qv-engine");

// Connections have to be in place before this call. The function must stay void because ASSERT_GE
// returns from it without a value; a short take fails the test but control goes back to the
// caller.
void record(JackRecorder& rec) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // de-click and ramps settle
    rec.start();
    // Polls for roughly 4 s at most (400 times 10 ms), so a client that receives nothing ends in a
    // failed assertion instead of a hang.
    for (int i = 0; i < 400 && rec.frames() < TAKE; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(rec.frames(), TAKE);
}

// Reads the first TAKE frames of one channel, so record() has to have run on the same recorder
// before.
double level(const JackRecorder& rec, std::size_t ch, double freq) {
    return tone_amplitude(rec.channel(ch), 0, TAKE, freq, RATE);
}

// Delegates to the RtAudio host and runs a hook just before each stream starts.
class HookedHost final : public platform::AudioHost {
public:
    explicit HookedHost(std::shared_ptr<platform::AudioHost> inner) : inner_(std::move(inner)) {}
    // Read at the moment a stream starts, through the pointer the stream keeps to this host, so it
    // may be set after the host is installed. It receives the id of the device that is about to
    // play.
    std::function<void(const std::string&)> before_start;

    std::string name() const override { return inner_->name(); }
    std::optional<platform::AudioDevice> default_output_device() override { return wrap(inner_->default_output_device()); }
    std::optional<platform::AudioDevice> default_input_device() override { return wrap(inner_->default_input_device()); }
    platform::Expected<std::vector<platform::AudioDevice>> devices() override {
        auto all = inner_->devices();
        if (!all) return all;
        std::vector<platform::AudioDevice> out;
        // wrap() returns nothing only when given nothing, so dereferencing its result is valid for
        // a real device.
        for (auto& d : all.value()) out.push_back(*wrap(d));
        return out;
    }
    std::optional<platform::AudioDevice> device_by_id(std::string_view part) override {
        return wrap(inner_->device_by_id(part));
    }

private:
    // Takes the place of the stream the engine would otherwise hold, which puts the hook between a
    // finished build and the real start.
    struct Stream final : platform::StreamBackend {
        Stream(platform::AudioStream s, std::string id, HookedHost* h) : inner(std::move(s)), id(std::move(id)), host(h) {}
        std::optional<std::string> play() override {
            // Calling an empty std::function throws, so a host without a hook goes straight to the
            // inner stream.
            if (host->before_start) host->before_start(id);
            return inner.play();
        }
        platform::StreamHealth health() const override { return inner.health(); }
        platform::AudioStream inner;
        std::string id;
        // Not owned: the host has to outlive its streams, which holds in the test because the
        // engine handle is declared after the host and destroyed first.
        HookedHost* host;
    };
    // Answers questions about the device from the inner one unchanged; the two build methods
    // differ, since their streams have to come back wrapped.
    struct Device final : platform::DeviceBackend {
        Device(platform::AudioDevice d, HookedHost* h) : inner(std::move(d)), host(h) {}
        std::optional<std::string> id() const override { return inner.id(); }
        platform::Expected<std::string> name() const override { return inner.name(); }
        bool has_output() const override { return inner.has_output(); }
        bool has_input() const override { return inner.has_input(); }
        platform::Expected<platform::SupportedConfig> default_output_config() const override {
            return inner.default_output_config();
        }
        platform::Expected<std::vector<platform::SupportedConfigRange>> supported_output_configs() const override {
            return inner.supported_output_configs();
        }
        platform::Expected<std::vector<platform::SupportedConfigRange>> supported_input_configs() const override {
            return inner.supported_input_configs();
        }
        // A build error passes through untouched. On success the device id is stored with the
        // stream, because play() has no other way to tell the hook which device it belongs to.
        platform::Expected<platform::AudioStream> wrap_stream(platform::Expected<platform::AudioStream> s) const {
            if (!s) return s;
            return platform::AudioStream(std::make_unique<Stream>(std::move(s.value()), inner.id().value_or(""), host));
        }
        platform::Expected<platform::AudioStream> build_output_stream(const platform::StreamConfig& c,
                                                                      platform::SampleFormat f,
                                                                      std::unique_ptr<platform::OutputHandler> d,
                                                                      platform::StreamErrorFn e) const override {
            return wrap_stream(inner.build_output_stream(c, f, std::move(d), e));
        }
        platform::Expected<platform::AudioStream> build_input_stream(const platform::StreamConfig& c,
                                                                     platform::SampleFormat f,
                                                                     std::unique_ptr<platform::InputHandler> d,
                                                                     platform::StreamErrorFn e) const override {
            return wrap_stream(inner.build_input_stream(c, f, std::move(d), e));
        }
        platform::AudioDevice inner;
        HookedHost* host;
    };
    // Each lookup of this host goes through here, so the engine gets a hooked device whether it
    // asks for the default, an id or the list.
    std::optional<platform::AudioDevice> wrap(std::optional<platform::AudioDevice> d) {
        if (!d) return d;
        return platform::AudioDevice(std::make_shared<Device>(std::move(*d), this));
    }
    std::shared_ptr<platform::AudioHost> inner_;
};

// A device that leaves while it plays: a client of the test's own, with two input ports
// that it records, or (as an input device) two output ports that play a 700 Hz sine of 0.5.
struct JackDeviceLoss {
    const std::string system_output = "system";
    // Set by add_device() before the client opens; the returned device id is built from it.
    std::string lost_name;
    // RtAudio's JACK streams only lose their connections: nothing is reported.
    const std::size_t reports = 0;
    const std::string report_start;
    // Owning the client is what keeps the device on the server: destroying it takes its ports
    // away.
    std::unique_ptr<JackRecorder> device;

    // Returns the id to put in a routing, or an empty string when the client could not open on the
    // server.
    std::string add_device(quorvane::testing::LostPart part) {
        const bool input = part == quorvane::testing::LostPart::Input;
        lost_name = unique_client_name(input ? "qv-micro-perdu" : "qv-perdu");
        // An input device for the engine is a client that plays: no recording ports and two tone
        // ports. A headphone device is the reverse, two recording ports and no tone.
        device = input ? std::make_unique<JackRecorder>(0, TAKE, 2, 700.0, 0.5f, lost_name.c_str())
                       : std::make_unique<JackRecorder>(2, TAKE, 0, 0, 0, lost_name.c_str());
        return device->ok() ? "jack:" + lost_name : "";
    }
    // Called while the engine plays, this closes the client and so cuts the engine's connections
    // to it.
    void remove_device() { device.reset(); }
    double device_level(double freq) {
        record(*device);
        return level(*device, 0, freq);
    }
    // The master is the stream that plays on the system's first two ports (with a second
    // device, the headphone stream, built first, has the client's own name).
    double master_level(double freq) {
        JackRecorder rec(2, TAKE);
        std::vector<std::string> master;
        // Walks back from the system's ports to the engine ports that feed them, left before
        // right, so channel 0 of the recording is the left side.
        for (const char* system : {"system:playback_1", "system:playback_2"})
            for (const auto& port : rec.connections(system))
                if (port.rfind(CLIENT, 0) == 0) master.push_back(port);
        // Unless exactly two engine ports feed the system pair there is no master to record, and
        // the result reads as silence.
        if (master.size() != 2) return 0.0;
        rec.connect_ports(master);
        record(rec);
        return level(rec, 0, freq);
    }
};

// Needs a real server, so these tests are skipped where none is announced.
class EngineOnJack : public quorvane::testing::EngineOnServerTest {
protected:
    void SetUp() override {
        // The skip returns from SetUp before any host is installed, and the test body does not
        // run.
        if (!quorvane::testing::jack_server_available()) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
        install_host("jack", CLIENT);
    }
};

TEST_F(EngineOnJack, AStartFailureOfTheLayerReachesTheStatus) {
    auto hooked = std::make_shared<HookedHost>(host);
    platform::ScopedAudioHost hooked_scope(hooked);
    // Held by pointer so that the hook can destroy the client in the middle of the opening.
    auto phones = std::make_unique<JackRecorder>(2, TAKE, 0, 0, 0, unique_client_name("quorvane-casque").c_str());
    ASSERT_TRUE(phones->ok());
    // The headphone device leaves the server between the stream's building and its start.
    hooked->before_start = [&](const std::string& id) {
        // The hook also runs for the master stream; the id check leaves that one alone.
        if (id == "jack:" + unique_client_name("quorvane-casque")) phones.reset();
    };
    AudioRouting routing;
    routing.headphones = "jack:" + unique_client_name("quorvane-casque");
    EngineHandle handle = open(routing);
    // The headphones are still named because their stream was built. What follows the dash is the
    // host's own wording, so the test compares the prefix and then checks that some text follows.
    const std::string prefix = "system 1-2 · casque : " + unique_client_name("quorvane-casque") + " 1-2 · 48000 Hz — ";
    ASSERT_EQ(handle.status.substr(0, prefix.size()), prefix);
    EXPECT_GT(handle.status.size(), prefix.size()) << "the layer's own text follows";
    EXPECT_EQ(handle.streams.size(), 2u);
}

}  // namespace

TEST_F(EngineOnJack, RendersADeckThroughTheServer) {
    EngineHandle handle = open({});
    EXPECT_EQ(handle.status, "system 1-2 · 48000 Hz");
    EXPECT_EQ(handle.sample_rate, 48000u);
    EXPECT_EQ(handle.channels, 4u);
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    send_engine_command(handle.commands, cmd::SetMaster{0.9f});
    play_tone(handle, 0, 1000.0, false);

    JackRecorder rec(2, TAKE);
    ASSERT_TRUE(rec.ok());
    // The colon right after the client name keeps out the engine's input client, whose name
    // continues with " entree".
    auto master = rec.ports("^" + CLIENT + ":outport", JackPortIsOutput);
    ASSERT_EQ(master.size(), 4u);
    rec.connect_ports({master[0], master[1]});
    record(rec);
    // 0.5 through a fader of 1, the crossfader on A and the master at 0.9.
    EXPECT_NEAR(level(rec, 0, 1000.0), 0.45, 0.05);
    EXPECT_NEAR(level(rec, 1, 1000.0), 0.45, 0.05);
    // Nothing plays 1500 Hz, so this shows that the 1000 Hz reading comes from the tone and not
    // from broadband noise.
    EXPECT_LT(level(rec, 0, 1500.0), 0.01);
}

TEST_F(EngineOnJack, SameCardHeadphonesPlayOnPorts3And4) {
    AudioRouting routing;
    routing.headphones = "";
    // Pairs count from 0, so pair 1 is channels 2 and 3, shown as 3-4 in the status.
    routing.headphone_pair = 1;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, "system 1-2 · casque 3-4 · 48000 Hz");
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    // At 0 the master's 1000 Hz stays out of the headphones, as the last check confirms.
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    play_tone(handle, 0, 1000.0, false);
    play_tone(handle, 1, 600.0, true);  // pre-listened, crossfaded out of the master

    JackRecorder rec(4, TAKE);
    auto master = rec.ports("^" + CLIENT + ":outport", JackPortIsOutput);
    ASSERT_EQ(master.size(), 4u);
    rec.connect_ports(master);
    record(rec);
    EXPECT_GT(level(rec, 0, 1000.0), 0.3);
    EXPECT_LT(level(rec, 0, 600.0), 0.01);
    EXPECT_GT(level(rec, 2, 600.0), 0.2);
    EXPECT_GT(level(rec, 3, 600.0), 0.2);
    EXPECT_LT(level(rec, 2, 1000.0), 0.01);
}

TEST_F(EngineOnJack, SecondDeviceHeadphonesPlayTheRing) {
    const std::string name = unique_client_name("qv-casque");
    JackRecorder phones(2, TAKE, 0, 0, 0, name.c_str());
    ASSERT_TRUE(phones.ok());
    AudioRouting routing;
    routing.headphones = "jack:" + name;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, "system 1-2 · casque : " + name + " 1-2 · 48000 Hz");
    EXPECT_EQ(handle.streams.size(), 2u);
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    play_tone(handle, 1, 600.0, true);
    // No connection is made here: opening the engine already linked its headphone stream to this
    // client's ports.
    record(phones);
    EXPECT_GT(level(phones, 0, 600.0), 0.2);
    EXPECT_GT(level(phones, 1, 600.0), 0.2);
}

TEST_F(EngineOnJack, InputIsCapturedIntoTheMaster) {
    AudioRouting routing;
    routing.input = "jack:system";
    routing.input_stereo = true;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, "system 1-2 · entrée : system 1-2 · 48000 Hz");
    ASSERT_EQ(handle.streams.size(), 2u);
    send_engine_command(handle.commands, cmd::SetInputMonitor{true, 1.0f});

    // One client does both jobs: it plays the 700 Hz tone into the engine's input and records what
    // comes out of the master.
    JackRecorder rec(2, TAKE, 2, 700.0, 0.5f);
    ASSERT_TRUE(rec.ok());
    auto inputs = rec.ports("^" + CLIENT + " entree:inport", JackPortIsInput);
    ASSERT_EQ(inputs.size(), 2u);
    rec.connect_tone_to(inputs);
    auto master = rec.ports("^" + CLIENT + ":outport", JackPortIsOutput);
    ASSERT_EQ(master.size(), 4u);
    rec.connect_ports({master[0], master[1]});
    record(rec);
    // The input at gain 1 through the master at 0.9.
    EXPECT_NEAR(level(rec, 0, 700.0), 0.45, 0.05);
    EXPECT_NEAR(level(rec, 1, 700.0), 0.45, 0.05);
}

TEST_F(EngineOnJack, ASavedRoutingThatFailsFallsBackWithItsErrorInTheStatus) {
    AudioRouting routing;
    routing.output = "jack:débranchée";
    routing.input = "jack:absente";
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status,
              "system 1-2 · 48000 Hz — réglages son inutilisables : sortie son introuvable (débranchée ?)");
    // The fallback drops the whole saved routing, the input included, so the missing input adds no
    // second message.
    EXPECT_EQ(handle.routing, AudioRouting{});
}

TEST_F(EngineOnJack, ADeviceThatLeavesWhilePlayingChangesNothingElse) {
    using quorvane::testing::LostPart;
    for (auto part : {LostPart::Headphones, LostPart::Master, LostPart::Input}) {
        // Built anew for each part, so the previous client is gone before the next one is added.
        JackDeviceLoss server;
        quorvane::testing::check_device_lost_while_playing(server, part);
    }
}
