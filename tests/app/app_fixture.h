#pragma once
// A started application object over the headless GUI, a fake audio host and a temporary
// per-user folder (and home folder), with helpers to run frames until something happened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/audio_fake.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui_headless.h"

namespace quorvane::testing {

inline platform::FakeDeviceSpec fake_card(std::string id, std::uint16_t channels) {
    platform::FakeDeviceSpec d;
    d.id = std::move(id);
    d.name = "Carte " + d.id;
    d.output = true;
    d.output_ranges = {platform::fake_range(channels, 8000, 192000)};
    return d;
}

// A decoded track of `frames` frames of a quiet tone at 44100 Hz.
inline DecodedTrack tone_track(std::uint64_t frames, std::optional<double> bpm = 120.0, double first_beat = 0.25,
                               std::optional<std::uint8_t> key = 9) {
    std::vector<float> samples(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] = 0.1f * static_cast<float>(std::sin(0.0626 * static_cast<double>(i)));
    }
    DecodedTrack track;
    track.audio = std::make_shared<const TrackAudio>(std::move(samples), 44100);
    track.overview.resize((frames + 255) / 256);
    track.bpm = bpm;
    track.first_beat = first_beat;
    track.key = key;
    return track;
}

// A decoder that answers by path from a table; a path with a gate is held back until the
// test opens it, so that a test can act while the load is pending. Deck loads run on detached
// threads that may outlive the test: the decode function shares the table's ownership, and
// a gate still closed when the decoder goes away is opened, so no load waits for ever.
class ScriptedDecoder {
public:
    ScriptedDecoder() = default;
    ScriptedDecoder(const ScriptedDecoder&) = delete;
    ScriptedDecoder& operator=(const ScriptedDecoder&) = delete;
    ~ScriptedDecoder() {
        std::lock_guard lock(state_->mutex);
        for (auto& [path, gate] : state_->gates)
            if (!gate.opened) gate.promise.set_value();
    }

    void answer(const std::string& path, DecodeResult result) {
        std::lock_guard lock(state_->mutex);
        state_->answers[path] = std::move(result);
    }
    std::shared_future<void> gate(const std::string& path) {
        std::lock_guard lock(state_->mutex);
        Gate& gate = state_->gates[path];
        if (!gate.opened) gate.promise.set_value();  // a waiter on the gate it replaces goes on
        gate = Gate{};
        return gate.future = gate.promise.get_future().share();
    }
    void open(const std::string& path) {
        std::lock_guard lock(state_->mutex);
        Gate& gate = state_->gates.at(path);
        if (gate.opened) return;
        gate.opened = true;
        gate.promise.set_value();
    }
    std::vector<std::optional<CachedAnalysis>> cached_seen() {
        std::lock_guard lock(state_->mutex);
        return state_->cached;
    }
    TrackDecoder decoder() {
        return [state = state_](std::string_view path, const std::optional<CachedAnalysis>& cached) -> DecodeResult {
            std::shared_future<void> wait;
            {
                std::lock_guard lock(state->mutex);
                state->cached.push_back(cached);
                if (auto it = state->gates.find(std::string(path)); it != state->gates.end()) wait = it->second.future;
            }
            if (wait.valid()) wait.wait();
            std::lock_guard lock(state->mutex);
            auto it = state->answers.find(std::string(path));
            if (it == state->answers.end()) return std::string("fichier introuvable");
            if (auto* track = std::get_if<DecodedTrack>(&it->second)) {
                DecodedTrack copy;
                copy.audio = track->audio;
                copy.overview = track->overview;
                copy.cover = track->cover;
                copy.bpm = track->bpm;
                copy.first_beat = track->first_beat;
                copy.key = track->key;
                return copy;
            }
            return std::get<std::string>(it->second);
        };
    }

private:
    struct Gate {
        std::promise<void> promise;
        std::shared_future<void> future;
        bool opened = false;
    };
    struct State {
        std::mutex mutex;
        std::map<std::string, DecodeResult> answers;
        std::map<std::string, Gate> gates;
        std::vector<std::optional<CachedAnalysis>> cached;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("quorvane-app-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_ / "home");
        env_.set("APPDATA", root_.string());
        env_.set("HOME", (root_ / "home").string());
        host_ = std::make_shared<platform::FakeAudioHost>();
        scope_ = std::make_unique<platform::ScopedAudioHost>(host_);
    }
    void TearDown() override {
        app_.reset();
        scope_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // A default output card of `channels` channels.
    void add_card(std::uint16_t channels = 2) {
        host_->add_device(fake_card("carte", channels));
        host_->set_default_output("carte");
    }

    void start(std::vector<std::string> args = {}, TrackDecoder decoder = {},
               TimeStretcherFactory stretchers = {}) {
        AppServices services;
        services.env = &env_;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        services.decoder = std::move(decoder);
        services.stretcher_factory = std::move(stretchers);
        app_ = App::create(gui_, std::move(args), std::move(services));
    }

    void frame() {
        gui_.run_frame([&](Gui& g) { app_->frame(g); });
    }
    // Runs frames until the condition holds (at most 5 s).
    bool frames_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // One buffer of the master stream (the render takes the commands sent so far).
    void render(std::size_t frames = 256) {
        auto* stream = host_->stream("carte", true);
        ASSERT_NE(stream, nullptr);
        stream->pump_output(frames);
    }

    std::filesystem::path settings_file() const { return root_ / "Quorvane" / "reglages.txt"; }
    void put_settings(const std::string& text) const { put(settings_file(), text); }
    std::string settings() const { return read(settings_file()); }
    static void put(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path root_;
    FakeEnvironment env_;
    std::shared_ptr<platform::FakeAudioHost> host_;
    std::unique_ptr<platform::ScopedAudioHost> scope_;
    HeadlessGui gui_;
    std::unique_ptr<App> app_;
};

}  // namespace quorvane::testing
