#pragma once
// A JACK client of the tests' own that records what other clients play into its input
// ports, to check what the program really sends to the audio server.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_on_server.h"

namespace quorvane::testing {

inline bool jack_server_available() { return std::getenv("QUORVANE_TEST_JACK") != nullptr; }

// A JACK client name of this process only: test programs run in parallel on one server.
inline std::string unique_client_name(const std::string& base) { return base + "-" + std::to_string(getpid()); }

class JackRecorder {
public:
    // Records up to `capacity` frames on `channels` input ports; plays a sine of
    // `tone_amplitude` at `tone_hz` on `tone_outputs` output ports.
    // The default name is this process's own (libjack names a client's socket after the client
    // only, so a name shared with a client of another server on the machine collides).
    JackRecorder(std::size_t channels, std::size_t capacity, std::size_t tone_outputs = 0, double tone_hz = 0,
                 float tone_amplitude = 0, const char* name = nullptr)
        : channels_(channels), capacity_(capacity), tone_hz_(tone_hz), tone_amplitude_(tone_amplitude) {
        data_.resize(channels);
        for (auto& d : data_) d.assign(capacity, 0.0f);
        const std::string own = unique_client_name("quorvane-test-recorder");
        client_ = jack_client_open(name ? name : own.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        for (std::size_t c = 0; c < channels; ++c) {
            std::string port = "in_" + std::to_string(c);
            ports_.push_back(
                jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        for (std::size_t c = 0; c < tone_outputs; ++c) {
            std::string port = "out_" + std::to_string(c);
            tone_ports_.push_back(
                jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        jack_set_process_callback(client_, &JackRecorder::process, this);
        jack_activate(client_);
    }
    ~JackRecorder() { close(); }
    void close() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    std::string name() const { return client_ ? jack_get_client_name(client_) : ""; }
    // Connects our tone outputs, in order, to these input ports.
    void connect_tone_to(const std::vector<std::string>& inputs) {
        for (std::size_t i = 0; i < inputs.size() && i < tone_ports_.size(); ++i)
            jack_connect(client_, jack_port_name(tone_ports_[i]), inputs[i].c_str());
    }
    // The ports connected to one port.
    std::vector<std::string> connections(const std::string& port) const {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (!p) return out;
        const char** names = jack_port_get_all_connections(client_, p);
        if (names) {
            for (std::size_t i = 0; names[i]; ++i) out.emplace_back(names[i]);
            jack_free(names);
        }
        return out;
    }
    // Connects the given output ports, in order, to our inputs.
    void connect_ports(const std::vector<std::string>& outputs) {
        for (std::size_t i = 0; i < outputs.size() && i < ports_.size(); ++i)
            jack_connect(client_, outputs[i].c_str(), jack_port_name(ports_[i]));
    }
    bool ok() const { return client_ != nullptr; }
    std::uint32_t sample_rate() const { return client_ ? jack_get_sample_rate(client_) : 0; }

    std::vector<std::string> ports(const std::string& pattern, unsigned long flags) const {
        std::vector<std::string> out;
        const char** names = jack_get_ports(client_, pattern.c_str(), nullptr, flags);
        if (names) {
            for (std::size_t i = 0; names[i]; ++i) out.emplace_back(names[i]);
            jack_free(names);
        }
        std::sort(out.begin(), out.end());  // the server's order follows port ids
        return out;
    }

    void start() { recording_.store(true); }
    std::size_t frames() const { return written_.load(); }
    const std::vector<float>& channel(std::size_t c) const { return data_[c]; }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<JackRecorder*>(arg);
        for (auto* port : self->tone_ports_) {
            auto* out = static_cast<float*>(jack_port_get_buffer(port, n));
            double ph = self->tone_phase_;
            for (jack_nframes_t i = 0; i < n; ++i) {
                out[i] = self->tone_amplitude_ * static_cast<float>(std::sin(ph));
                ph += 2.0 * M_PI * self->tone_hz_ / jack_get_sample_rate(self->client_);
            }
        }
        if (!self->tone_ports_.empty())
            self->tone_phase_ = std::fmod(self->tone_phase_ + 2.0 * M_PI * self->tone_hz_ * n /
                                                                 jack_get_sample_rate(self->client_),
                                          2.0 * M_PI);
        if (!self->recording_.load()) return 0;
        std::size_t at = self->written_.load();
        const std::size_t take = std::min<std::size_t>(n, self->capacity_ - at);
        for (std::size_t c = 0; c < self->channels_; ++c) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[c], n));
            for (std::size_t i = 0; i < take; ++i) self->data_[c][at + i] = in[i];
        }
        self->written_.store(at + take);
        return 0;
    }

    std::size_t channels_;
    std::size_t capacity_;
    std::vector<std::vector<float>> data_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<jack_port_t*> tone_ports_;
    double tone_hz_ = 0;
    float tone_amplitude_ = 0;
    double tone_phase_ = 0;
    std::atomic<bool> recording_{false};
    std::atomic<std::size_t> written_{0};
};

inline double peak(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double p = 0;
    for (std::size_t i = begin; i < end; ++i) p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

}  // namespace quorvane::testing
