// The program's sound through WASAPI, under Wine over the test script's PulseAudio server
// (scripts/test-services.sh): the 4-channel output "Carte Été" (the system output), the
// 2-channel output "Casque Ω" and a stereo 700 Hz sine of 0.5 as the system input "Ligne
// 700 Hz". What the
// program plays is recorded from the outputs' monitors through the device layer's own input
// streams, so what is checked is what really reached the sound server.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices.h"
#include "platform/audio_rtaudio.h"
#include "support/engine_on_server.h"
#include "ui/window/sound_settings.h"

namespace quorvane {
namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t TAKE = 24000;   // 0.5 s recorded
constexpr std::size_t STEADY = 9600;  // 0.2 s
constexpr std::size_t BLOCK = 1200;   // 25 ms

// Wine names the system's default output and input "PulseAudio"; they follow the server's
// default sink and source.
const std::string SYSTEM_OUTPUT = "PulseAudio";
const std::string CARD = "wasapi:Carte Été";
const std::string PHONES = "wasapi:Casque Ω";
const std::string LINE = "wasapi:Ligne 700 Hz";

bool pulse_server_available() { return std::getenv("QUORVANE_TEST_PULSE_SERVER") != nullptr; }

// Records an input device of the host (an output's monitor) into a buffer made beforehand.
class Recorder {
public:
    Recorder(platform::AudioHost& host, const std::string& id) {
        auto device = platform::find_device_by_identifier(host, id);
        if (!device) {
            error_ = "pas de périphérique " + id;
            return;
        }
        auto ranges = device->supported_input_configs();
        if (!ranges) {
            error_ = ranges.error();
            return;
        }
        auto config = choose_stream_config(std::move(ranges.value()), 48000);
        if (!config) {
            error_ = "pas de configuration à 48000 Hz";
            return;
        }
        state_->channels = config->channels;
        state_->data.assign(TAKE * state_->channels, 0.0f);
        state_->skip = 24000 * state_->channels;
        auto stream = device->build_input_stream(
            platform::StreamConfig{config->channels, 48000, 0}, platform::SampleFormat::F32,
            platform::make_input_handler([state = state_](platform::InputBuffer buffer) {
                auto in = buffer.as<float>();
                if (!state->heard.load()) {
                    // Sound starts some buffers after the streams, and Wine settles its
                    // timing within about half a second: the take begins 0.5 s after it.
                    const bool sound = std::any_of(in.begin(), in.end(), [](float v) { return std::abs(v) > 0.01f; });
                    if (!sound) return;
                    state->heard.store(true);
                }
                if (state->skip > 0) {
                    state->skip -= std::min(state->skip, in.size());
                    return;
                }
                const std::size_t at = state->written.load();
                const std::size_t take = std::min(in.size(), state->data.size() - at);
                std::copy_n(in.begin(), take, state->data.begin() + static_cast<std::ptrdiff_t>(at));
                state->written.store(at + take);
            }),
            [](const std::string&) {});
        if (!stream) {
            error_ = stream.error();
            return;
        }
        stream_ = std::move(stream.value());
        if (auto e = stream_.play()) error_ = *e;
    }
    const std::string& error() const { return error_; }

    // Waits (at most 5 s) for TAKE frames from 0.5 s after the first sound.
    bool take() {
        for (int i = 0; i < 500 && state_->written.load() < state_->data.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return state_->written.load() == state_->data.size();
    }
    // The level over the first 0.2 s: what must stay silent.
    double level(std::size_t channel, double freq) const { return block_level(channel, freq, 0, STEADY); }
    // The best level of a 25 ms block of the take: what must be heard. Under Wine a stream
    // thread that misses its turn on a loaded machine leaves a gap (the master measured 0.375
    // for 0.45 over 0.2 s at a load average of 32), and a ring between two streams runs dry
    // (see SecondDeviceHeadphonesPlayTheRing): these tests check where the sound goes and
    // at what level, not that it has no gap.
    double best_level(std::size_t channel, double freq) const {
        double best = 0;
        for (std::size_t b = 0; b + BLOCK <= TAKE; b += BLOCK) best = std::max(best, block_level(channel, freq, b, BLOCK));
        return best;
    }

private:
    double block_level(std::size_t channel, double freq, std::size_t begin, std::size_t frames) const {
        std::vector<float> x(frames);
        for (std::size_t i = 0; i < frames; ++i) x[i] = state_->data[(begin + i) * state_->channels + channel];
        return quorvane::testing::tone_amplitude(x, 0, frames, freq, RATE);
    }

    struct State {
        std::size_t channels = 0;
        std::vector<float> data;
        std::atomic<bool> heard{false};
        std::size_t skip = 0;  // samples, audio thread only once started
        std::atomic<std::size_t> written{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    platform::AudioStream stream_;
    std::string error_;
};

using quorvane::testing::play_tone;

class EngineOnWasapi : public quorvane::testing::EngineOnServerTest {
protected:
    void SetUp() override {
        if (!pulse_server_available()) GTEST_SKIP() << "QUORVANE_TEST_PULSE_SERVER n'est pas défini";
        install_host("wasapi");
    }
};

TEST_F(EngineOnWasapi, ListsTheDevicesAsTheSoundSettingsShowThem) {
    EXPECT_EQ(host->name(), "wasapi");
    EXPECT_EQ(platform::make_rtaudio_host()->name(), "wasapi") << "the system's host on Windows";
    const AudioDeviceLists lists = list_audio_devices();
    auto has = [](const std::vector<AudioDeviceInfo>& list, const AudioDeviceInfo& entry) {
        return std::find(list.begin(), list.end(), entry) != list.end();
    };
    // Names beyond the code page come through the wide interface intact.
    EXPECT_TRUE(has(lists.outputs, {CARD, "Carte Été", 4}));
    EXPECT_TRUE(has(lists.outputs, {PHONES, "Casque Ω", 2}));
    EXPECT_TRUE(has(lists.outputs, {"wasapi:" + SYSTEM_OUTPUT, SYSTEM_OUTPUT, 4}));
    EXPECT_TRUE(has(lists.inputs, {LINE, "Ligne 700 Hz", 2}));
    EXPECT_TRUE(has(lists.inputs, {"wasapi:Monitor of Carte Été", "Monitor of Carte Été", 4}));
    for (const auto& out : lists.outputs) EXPECT_FALSE(has(lists.inputs, out)) << out.id;

    const auto outputs = output_device_choices(lists.outputs);
    auto labelled = [](const std::vector<DeviceChoice>& choices, const std::string& label, const std::string& id) {
        return std::find(choices.begin(), choices.end(), DeviceChoice{label, id}) != choices.end();
    };
    EXPECT_EQ(outputs.front(), (DeviceChoice{"Sortie du système", std::nullopt}));
    EXPECT_TRUE(labelled(outputs, "Carte Été (4 canaux)", CARD));
    EXPECT_TRUE(labelled(outputs, "Casque Ω (2 canaux)", PHONES));
    EXPECT_FALSE(labelled(headphone_device_choices(lists.outputs, CARD), "Carte Été (4 canaux)", CARD));
    EXPECT_TRUE(labelled(input_device_choices(lists.inputs), "Ligne 700 Hz (2 canaux)", LINE));
    EXPECT_EQ(input_device_text(LINE, lists.inputs), "Ligne 700 Hz");

    // The host part of a saved identifier is read without regard to case.
    auto found = find_audio_device("WASAPI:Carte Été");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id().value_or(""), CARD);
    EXPECT_FALSE(find_audio_device("jack:Carte Été"));
    EXPECT_FALSE(find_audio_device("wasapi:Carte"));
}

TEST_F(EngineOnWasapi, RendersADeckOnTheSystemOutput) {
    EngineHandle handle = open({});
    EXPECT_EQ(handle.status, SYSTEM_OUTPUT + " 1-2 · 48000 Hz");
    EXPECT_EQ(handle.sample_rate, 48000u);
    EXPECT_EQ(handle.channels, 4u);
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    send_engine_command(handle.commands, cmd::SetMaster{0.9f});
    play_tone(handle, 0, 1000.0, false);

    Recorder monitor(*host, "wasapi:Monitor of Carte Été");
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(monitor.take());
    // 0.5 through a fader of 1, the crossfader on A and the master at 0.9, and nothing else.
    EXPECT_NEAR(monitor.best_level(0, 1000.0), 0.45, 0.05);
    EXPECT_NEAR(monitor.best_level(1, 1000.0), 0.45, 0.05);
    EXPECT_LT(monitor.level(2, 1000.0), 0.01);
    EXPECT_LT(monitor.level(0, 1500.0), 0.01);
}

TEST_F(EngineOnWasapi, SameCardHeadphonesPlayOnChannels3And4) {
    AudioRouting routing;
    routing.output = CARD;
    routing.headphones = "";
    routing.headphone_pair = 1;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, "Carte Été 1-2 · casque 3-4 · 48000 Hz");
    EXPECT_EQ(handle.streams.size(), 1u);
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    play_tone(handle, 0, 1000.0, false);
    play_tone(handle, 1, 600.0, true);  // pre-listened, crossfaded out of the master

    Recorder monitor(*host, "wasapi:Monitor of Carte Été");
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(monitor.take());
    EXPECT_GT(monitor.best_level(0, 1000.0), 0.3);
    EXPECT_LT(monitor.level(0, 600.0), 0.01);
    EXPECT_GT(monitor.best_level(2, 600.0), 0.2);
    EXPECT_GT(monitor.best_level(3, 600.0), 0.2);
    EXPECT_LT(monitor.level(2, 1000.0), 0.01);
}

TEST_F(EngineOnWasapi, SecondDeviceHeadphonesPlayTheRing) {
    AudioRouting routing;
    routing.headphones = PHONES;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, SYSTEM_OUTPUT + " 1-2 · casque : Casque Ω 1-2 · 48000 Hz");
    EXPECT_EQ(handle.streams.size(), 2u);
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    play_tone(handle, 1, 600.0, true);

    Recorder phones(*host, "wasapi:Monitor of Casque Ω");
    ASSERT_EQ(phones.error(), "");
    ASSERT_TRUE(phones.take());
    // A ring between two streams plays without a gap only when both devices call back at a
    // steady pace. Under Wine over PulseAudio's null sinks the callbacks come in bursts, and
    // the ring's reader, which keeps at most 4096 samples behind, runs dry between them: over
    // 0.2 s the level measured here went from 0.02 to 0.40. Checked is that the mix reaches
    // the second device on its pair, in a 25 ms block without a gap.
    EXPECT_GT(phones.best_level(0, 600.0), 0.3);
    EXPECT_GT(phones.best_level(1, 600.0), 0.3);
}

// RtAudio opens WASAPI devices in shared mode only, so a device is never busy: the master's
// device chosen again as the headphone device is opened a second time, as the routing allows.
TEST_F(EngineOnWasapi, TheMasterDeviceOpensASecondTimeForTheHeadphones) {
    AudioRouting routing;
    routing.output = CARD;
    routing.headphones = CARD;
    routing.headphone_pair = 1;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, "Carte Été 1-2 · casque : Carte Été 3-4 · 48000 Hz");
    EXPECT_EQ(handle.streams.size(), 2u);
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    play_tone(handle, 0, 1000.0, false);
    play_tone(handle, 1, 600.0, true);

    Recorder monitor(*host, "wasapi:Monitor of Carte Été");
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(monitor.take());
    EXPECT_GT(monitor.best_level(0, 1000.0), 0.3);
    EXPECT_GT(monitor.best_level(2, 600.0), 0.3) << "the second stream's pair 3-4";
    EXPECT_LT(monitor.level(2, 1000.0), 0.01);
}

TEST_F(EngineOnWasapi, InputIsCapturedIntoTheMaster) {
    AudioRouting routing;
    routing.input = LINE;
    routing.input_stereo = true;
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status, SYSTEM_OUTPUT + " 1-2 · entrée : Ligne 700 Hz 1-2 · 48000 Hz");
    ASSERT_EQ(handle.streams.size(), 2u);
    send_engine_command(handle.commands, cmd::SetMaster{0.9f});
    send_engine_command(handle.commands, cmd::SetInputMonitor{true, 1.0f});

    Recorder monitor(*host, "wasapi:Monitor of Carte Été");
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(monitor.take());
    // The line's sine of 0.5 at gain 1 through the master at 0.9, in a 25 ms block without a
    // gap (the input ring runs dry under Wine as the headphone ring does, see above).
    EXPECT_NEAR(monitor.best_level(0, 700.0), 0.45, 0.05);
    EXPECT_NEAR(monitor.best_level(1, 700.0), 0.45, 0.05);
}

// One argument of a Windows command line, as CommandLineToArgvW reads it back.
std::wstring command_line_argument(const std::wstring& text) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Runs a shell command of the machine (Wine starts Unix programs too) and gives what it
// printed once it has ended. Wine gives no handle to wait on for a Unix program, nor its exit
// status, nor its output through Windows handles: the command writes its output to a file and
// renames it when done. Whether it worked is for the caller to check.
std::string run_shell(const std::string& command) {
    static int counter = 0;
    const std::string base = "/tmp/quorvane-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    const std::string script = "(" + command + ") >" + base + ".txt 2>&1; mv " + base + ".txt " + base + ".done";
    std::wstring line = L"Z:\\bin\\sh -c " + command_line_argument(std::wstring(script.begin(), script.end()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        return {};
    }
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    std::string done = "Z:" + base + ".done";
    std::replace(done.begin(), done.end(), '/', '\\');
    for (int i = 0; i < 1000 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(done, std::ios::binary);
    EXPECT_TRUE(in) << "the command did not end within 10 s: " << command;
    std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    DeleteFileA(done.c_str());
    return output;
}

// An output that leaves while it plays, as a card unplugged: "Casque perdu", a remapping of
// "Casque Ω" that the test script's server has from its start (Wine lists only the devices
// there when the program starts), unloaded and then loaded again for the tests that follow.
// What it plays is heard on the monitor of "Casque Ω". (Inputs are not tried: a capture
// device made by remapping a monitor records at a tenth of its level under Wine.)
struct WasapiDeviceLoss {
    const std::string system_output = SYSTEM_OUTPUT;
    const std::string lost_name = "Casque perdu";
    // The stream thread ends on the first call that fails, with the layer's text.
    const std::size_t reports = 1;
    const std::string report_start = "RtApiWasapi::wasapiThread: ";
    platform::AudioHost& host;
    bool unloaded = false;

    explicit WasapiDeviceLoss(platform::AudioHost& h) : host(h) {}
    ~WasapiDeviceLoss() {
        if (!unloaded) return;
        const std::string printed = run_shell(
            "pactl load-module module-remap-sink sink_name=qv_perdu master=qv_casque "
            "sink_properties=\"'device.description=\\\"" + lost_name + "\\\"'\"");
        EXPECT_NE(printed.find_first_of("0123456789"), std::string::npos) << "loaded again: " << printed;
    }
    std::string add_device(quorvane::testing::LostPart part) {
        EXPECT_NE(part, quorvane::testing::LostPart::Input);
        const std::string id = "wasapi:" + lost_name;
        EXPECT_TRUE(find_audio_device(id)) << "the test script's server has it";
        return id;
    }
    void remove_device() {
        EXPECT_EQ(run_shell("pactl unload-module module-remap-sink"), "");
        unloaded = true;
    }
    double device_level(double freq) { return monitor_level("wasapi:Monitor of Casque Ω", freq); }
    double master_level(double freq) { return monitor_level("wasapi:Monitor of Carte Été", freq); }
    double monitor_level(const std::string& monitor, double freq) {
        Recorder recorder(host, monitor);
        EXPECT_EQ(recorder.error(), "");
        if (!recorder.error().empty() || !recorder.take()) return 0.0;
        return recorder.best_level(0, freq);
    }
};

TEST_F(EngineOnWasapi, ADeviceThatGoesWhilePlayingIsReportedAndChangesNothingElse) {
    using quorvane::testing::LostPart;
    for (auto part : {LostPart::Headphones, LostPart::Master}) {
        WasapiDeviceLoss server(*host);
        quorvane::testing::check_device_lost_while_playing(server, part);
    }
}

// The master's device unplugged while both decks play: the stream thread's error ends the
// stream, the watch of the next frames takes the output for lost (the decks stop where they
// were heard, the status says so), and once the device is back an opening plays again.
TEST_F(EngineOnWasapi, AMasterDeviceThatGoesIsTakenForLostAndComesBackAtTheNextOpening) {
    WasapiDeviceLoss server(*host);
    AudioRouting routing;
    routing.output = server.add_device(quorvane::testing::LostPart::Master);
    EngineHandle handle = open(routing);
    ASSERT_EQ(handle.status, server.lost_name + " 1-2 · 48000 Hz");
    send_engine_command(handle.commands, cmd::SetCrossfader{0.5f});
    quorvane::testing::play_tone(handle, 0, 1000.0, false, 30.0);
    quorvane::testing::play_tone(handle, 1, 600.0, false, 30.0);
    ASSERT_GT(server.device_level(1000.0), 0.1) << "it plays before it goes";
    EXPECT_FALSE(watch_streams(handle, host->now()).output_lost);

    quorvane::testing::StderrCapture errors;
    server.remove_device();
    ASSERT_TRUE(quorvane::testing::wait_for_output_lost(handle, *host));
    EXPECT_TRUE(handle.streams.empty());
    EXPECT_EQ(lost_output_text(handle), "Pas de son : sortie perdue (Casque perdu) — SON… puis Appliquer");
    const double heard[2] = {handle.meters->decks[0].position.load(), handle.meters->decks[1].position.load()};
    for (std::size_t d : {0u, 1u}) EXPECT_FALSE(handle.meters->decks[d].playing.load());
    // A command sent meanwhile acts at once.
    send_engine_command(handle.commands, cmd::Seek{0, 48000.0});
    deliver_commands(handle);
    EXPECT_EQ(handle.meters->decks[0].position.load(), 48000.0);
    const std::string lines = errors.wait_for_lines(1);
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), 1u) << lines;
    EXPECT_EQ(lines.rfind("son : " + server.report_start, 0), 0u) << lines;

    // Back on the system output: the decks where they were, stopped until started.
    ASSERT_EQ(open_audio_devices(handle, AudioRouting{}), std::nullopt);
    EXPECT_FALSE(handle.output_lost);
    EXPECT_EQ(handle.meters->decks[1].position.load(), heard[1]);
    send_engine_command(handle.commands, cmd::SetPlaying{0, true});
    // 0.5 at the crossfader's middle (cos 45°) through the master at 0.9.
    EXPECT_NEAR(server.master_level(1000.0), 0.5 * std::cos(0.25 * M_PI) * 0.9, 0.1) << "heard again";
}

TEST_F(EngineOnWasapi, ASavedRoutingThatFailsFallsBackWithItsErrorInTheStatus) {
    AudioRouting routing;
    routing.output = "wasapi:Carte débranchée";
    routing.input = "wasapi:absente";
    EngineHandle handle = open(routing);
    EXPECT_EQ(handle.status,
              SYSTEM_OUTPUT + " 1-2 · 48000 Hz — réglages son inutilisables : sortie son introuvable (débranchée ?)");
    EXPECT_EQ(handle.routing, AudioRouting{});

    AudioRouting missing_parts;
    missing_parts.headphones = "wasapi:Casque débranché";
    missing_parts.input = "wasapi:Micro débranché";
    handle = open(missing_parts);
    EXPECT_EQ(handle.status, SYSTEM_OUTPUT + " 1-2 · 48000 Hz — sortie casque introuvable ; entrée introuvable");
    EXPECT_EQ(handle.streams.size(), 1u);
}

}  // namespace
}  // namespace quorvane
