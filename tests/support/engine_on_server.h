#pragma once
// Helpers of the tests that run the engine on a real sound server (JACK here, WASAPI under
// Wine): tones on the decks, the engine opened on a routing, and the level of a tone in
// what the server recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "engine/devices.h"
#include "platform/audio_rtaudio.h"
#include "support/signals.h"

namespace quorvane::testing {

// A stereo sine track at the servers' 48 kHz.
inline std::shared_ptr<const TrackAudio> server_tone_track(double freq, double seconds, float amp) {
    return std::make_shared<const TrackAudio>(signals::to_stereo(signals::sine(freq, seconds, 48000, amp)),
                                              48000);
}

// A tone of 0.5 (4 s unless told) playing on a deck at full fader, pre-listened or not.
inline void play_tone(EngineHandle& handle, std::uint64_t deck, double freq, bool pfl, double seconds = 4.0) {
    send_engine_command(handle.commands, cmd::LoadTrack{deck, server_tone_track(freq, seconds, 0.5f)});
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

// Looks at the streams as the frames do, every 10 ms, until the output is taken for lost
// (at most 5 s); whether it was.
inline bool wait_for_output_lost(EngineHandle& handle, platform::AudioHost& host) {
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (watch_streams(handle, host.now()).output_lost) return true;
    }
    return false;
}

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

// What the process writes to its standard error stream while this lives, readable as it
// comes: the device layer reports from its own threads.
class StderrCapture {
public:
    StderrCapture() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("quorvane-stderr-" + std::to_string(static_cast<long>(::getpid())) + "-" +
                 std::to_string(counter++) + ".txt");
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits, at most 5 s, until `count` whole lines were written; returns the text.
    std::string wait_for_lines(std::size_t count) const {
        std::string now = text();
        for (int i = 0; i < 500 && static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = text();
        }
        return now;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// Which part of the routing is on the device that goes away.
enum class LostPart { Headphones, Master, Input };

// A device leaves the sound server while it plays. `Server` gives:
//   system_output: the name the status shows for the system output;
//   add_device(part): adds a stereo device to the server, an output or (for the input) a
//     source of a 700 Hz sine of 0.5, sets `lost_name` to the name the status shows for it
//     and returns its identifier;
//   remove_device(): takes it away;
//   device_level(freq) / master_level(freq): the best level of a tone on the first channel of
//     the output that goes / of the system output, as the server received it;
//   reports, report_start: how many lines the device layer reports on the loss, and how its
//     text begins (a JACK client that leaves only disconnects its ports: nothing is reported).
// What the program must do: each report is one line on the standard error stream, "son : …"
// for an output and "entrée son : …" for the input, and nothing else changes: the status and
// the streams stay, the master plays on unless its own device went, and a routing applied
// afterwards (the system output) opens and plays.
template <class Server>
void check_device_lost_while_playing(Server& server, LostPart part) {
    SCOPED_TRACE(part == LostPart::Master ? "master device lost"
                 : part == LostPart::Input ? "input device lost"
                                           : "headphone device lost");
    const std::string lost = server.add_device(part);
    ASSERT_NE(lost, "");
    AudioRouting routing;
    std::string status = server.system_output + " 1-2 · ";
    switch (part) {
        case LostPart::Master:
            routing.output = lost;
            status = server.lost_name + " 1-2 · ";
            break;
        case LostPart::Headphones:
            routing.headphones = lost;
            status += "casque : " + server.lost_name + " 1-2 · ";
            break;
        case LostPart::Input:
            routing.input = lost;
            routing.input_stereo = true;
            status += "entrée : " + server.lost_name + " 1-2 · ";
            break;
    }
    status += "48000 Hz";
    const std::size_t streams = part == LostPart::Master ? 1 : 2;
    EngineHandle handle = open_engine(routing);
    ASSERT_EQ(handle.status, status);
    ASSERT_EQ(handle.streams.size(), streams);
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    send_engine_command(handle.commands, cmd::SetMaster{0.9f});
    play_tone(handle, 0, 1000.0, false, 30.0);
    play_tone(handle, 1, 600.0, true, 30.0);  // pre-listened, crossfaded out of the master
    if (part == LostPart::Input) {
        send_engine_command(handle.commands, cmd::SetInputMonitor{true, 1.0f});
        ASSERT_GT(server.master_level(700.0), 0.3) << "the input is heard before it goes";
    } else {
        ASSERT_GT(server.device_level(part == LostPart::Master ? 1000.0 : 600.0), 0.3)
            << "the device plays before it goes";
    }

    StderrCapture errors;
    server.remove_device();
    errors.wait_for_lines(server.reports);
    if (part != LostPart::Master) {
        EXPECT_NEAR(server.master_level(1000.0), 0.45, 0.05) << "the master plays on";
    }
    EXPECT_EQ(handle.status, status) << "nothing else happens";
    EXPECT_EQ(handle.streams.size(), streams);

    // The sound settings applied again, on the system output.
    EXPECT_EQ(open_audio_devices(handle, AudioRouting{}), std::nullopt);
    EXPECT_EQ(handle.status, server.system_output + " 1-2 · 48000 Hz");
    EXPECT_NEAR(server.master_level(1000.0), 0.45, 0.05);

    // From the loss to here (a late report would have come by now): the layer's lines only,
    // each in its own line; the old streams released and the new ones started add none.
    const std::string all = errors.text();
    EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')), server.reports) << all;
    const std::string start = (part == LostPart::Input ? "entrée son : " : "son : ") + server.report_start;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, ::testing::StartsWith(start));
}

}  // namespace quorvane::testing
