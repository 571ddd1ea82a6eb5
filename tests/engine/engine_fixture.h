#pragma once
// Shared helpers of the engine tests: generated tracks, a scripted stretcher, and a small
// driver that sends commands and renders device buffers under the engine lock.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace quorvane::testing {

// A stretcher that is a pure delay of in + out latency frames, with counters.
struct FakeStretcherLog {
    std::atomic<int> resets{0};
    std::atomic<int> restarts{0};
    std::atomic<int> preloaded{0};  // frames given through preload()
    std::atomic<int> transposes{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> processed{0};
    float last_transpose = 1.0f;
    std::uint32_t rate = 0;
};

class FakeStretcher final : public TimeStretcher {
public:
    FakeStretcher(std::shared_ptr<FakeStretcherLog> log, std::uint32_t rate, std::uint64_t in_latency = 100,
                  std::uint64_t out_latency = 50)
        : log_(std::move(log)), rate_(rate), in_(in_latency), out_(out_latency) {
        log_->rate = rate;
        line_.assign(2 * (in_ + out_), 0.0f);
    }
    ~FakeStretcher() override { ++log_->destroyed; }
    void reset() override {
        ++log_->resets;
        std::fill(line_.begin(), line_.end(), 0.0f);
        at_ = 0;
    }
    // The preloaded frames are the next ones out, then the input as it comes.
    void restart() override {
        ++log_->restarts;
        std::fill(line_.begin(), line_.end(), 0.0f);
        at_ = 0;
        preloaded_ = 0;
    }
    void preload(const float* in, std::size_t frames) override {
        log_->preloaded += int(frames);
        const std::size_t k = in_ + out_;
        for (std::size_t i = 0; i < frames && preloaded_ < k; ++i, ++preloaded_) {
            const std::size_t at = (at_ + preloaded_) % k;
            line_[2 * at] = in[2 * i];
            line_[2 * at + 1] = in[2 * i + 1];
        }
    }
    std::size_t drain(float* out, std::size_t frames) override {
        const std::size_t k = in_ + out_;
        for (std::size_t i = 0; i < frames; ++i) {
            if (k == 0) {
                out[2 * i] = out[2 * i + 1] = 0.0f;
                continue;
            }
            out[2 * i] = std::exchange(line_[2 * at_], 0.0f);
            out[2 * i + 1] = std::exchange(line_[2 * at_ + 1], 0.0f);
            at_ = (at_ + 1) % k;
        }
        return frames;
    }
    void set_transpose(float factor) override {
        ++log_->transposes;
        log_->last_transpose = factor;
    }
    std::uint64_t input_latency() const override { return in_; }
    std::uint64_t output_latency() const override { return out_; }
    void process(const float* in, std::size_t in_frames, float* out, std::size_t) override {
        ++log_->processed;
        if (throw_in_process) throw std::runtime_error("stretcher failed");
        const std::size_t k = in_ + out_;
        for (std::size_t i = 0; i < in_frames; ++i) {
            if (k == 0) {
                out[2 * i] = in[2 * i];
                out[2 * i + 1] = in[2 * i + 1];
                continue;
            }
            out[2 * i] = line_[2 * at_];
            out[2 * i + 1] = line_[2 * at_ + 1];
            line_[2 * at_] = in[2 * i];
            line_[2 * at_ + 1] = in[2 * i + 1];
            at_ = (at_ + 1) % k;
        }
    }
    std::uint32_t sample_rate() const override { return rate_; }

    bool throw_in_process = false;

private:
    std::shared_ptr<FakeStretcherLog> log_;
    std::uint32_t rate_;
    std::uint64_t in_, out_;
    std::vector<float> line_;
    std::size_t at_ = 0;
    std::size_t preloaded_ = 0;
};

inline TimeStretcherFactory fake_factory(std::shared_ptr<FakeStretcherLog> log) {
    return [log](std::uint32_t rate) -> TimeStretcherPtr { return std::make_unique<FakeStretcher>(log, rate); };
}

// A constant (DC) stereo track.
inline SharedTrackAudio dc_track(float value, std::uint64_t frames = 100000, std::uint32_t rate = 44100) {
    return std::make_shared<const TrackAudio>(std::vector<float>(frames * 2, value), rate);
}

// A track whose left sample is its frame index and right is minus it.
inline SharedTrackAudio ramp_track(std::uint64_t frames, std::uint32_t rate = 44100) {
    std::vector<float> s(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        s[2 * i] = float(i);
        s[2 * i + 1] = -float(i);
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

struct EngineRig {
    std::shared_ptr<FakeStretcherLog> log = std::make_shared<FakeStretcherLog>();
    EngineHandle handle = Engine::build(fake_factory(log));

    void send(EngineCommand c) { send_engine_command(handle.commands, std::move(c)); }

    // Renders one buffer of `frames` frames (the lock must be free).
    std::vector<float> render(std::size_t frames, std::size_t channels = 2) {
        std::vector<float> out(frames * channels, 123.0f);
        handle.engine->try_render(out, channels);
        return out;
    }

    // Runs `f` on the engine under its lock.
    template <class F>
    auto with_engine(F&& f) {
        auto lock = handle.engine->lock();
        return f(*lock);
    }

    TimeStretcherPtr stretcher() { return std::make_unique<FakeStretcher>(log, 44100); }
};

}  // namespace quorvane::testing
