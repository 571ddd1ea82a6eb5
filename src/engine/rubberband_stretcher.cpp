#include "engine/rubberband_stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr auto RB_OPTIONS = RubberBand::RubberBandStretcher::OptionProcessRealTime |
                            RubberBand::RubberBandStretcher::OptionEngineFiner |
                            RubberBand::RubberBandStretcher::OptionWindowShort |
                            RubberBand::RubberBandStretcher::OptionPitchHighConsistency |
                            RubberBand::RubberBandStretcher::OptionThreadingNever;
// Total delay at 44100 Hz, scaled with the rate: covers the stretcher's worst output deficit.
constexpr double DELAY_AT_44100 = 3072.0;
constexpr double MIN_SCALE = 0.25;
constexpr double MAX_SCALE = 4.0;
// Pitch scales are given to Rubber Band as PITCH_STEPS / k for a whole k. Its resampler turns
// each new ratio into a fraction with a denominator up to 192000 and builds a table of one
// entry per unit of the numerator: an arbitrary float ratio gives a table of up to hundreds of
// thousands of entries, rebuilt (and grown on the heap) inside process(). With whole steps the
// numerator stays within 4 x PITCH_STEPS, inside the room the resampler reserves at creation
// (twice the sample rate), and the rebuild costs microseconds. One step is at most 1/1024 of
// the scale (1.7 cents at the extreme scale of 4, 0.42 cents near 1), far below what an ear
// tells apart.
constexpr double PITCH_STEPS = 4096.0;

double quantised_scale(double factor) {
    const double scale = std::clamp(factor, MIN_SCALE, MAX_SCALE);
    return PITCH_STEPS / std::round(PITCH_STEPS / scale);
}
}  // namespace

TimeStretcherPtr make_time_stretcher(std::uint32_t rate) {
    return std::make_unique<RubberBandTimeStretcher>(rate);
}

RubberBandTimeStretcher::RubberBandTimeStretcher(std::uint32_t rate)
    : rb_(std::make_unique<RubberBand::RubberBandStretcher>(std::max<std::uint32_t>(rate, 1), 2, RB_OPTIONS)),
      rate_(rate) {
    rb_->setMaxProcessSize(MAX_BLOCK);
    total_delay_ = std::uint64_t(std::llround(DELAY_AT_44100 * double(std::max<std::uint32_t>(rate, 1)) / 44100.0));
    const std::uint64_t pad = rb_->getPreferredStartPad();
    input_latency_ = std::min<std::uint64_t>(pad, total_delay_);
    in_l_.assign(MAX_BLOCK, 0.0f);
    in_r_.assign(MAX_BLOCK, 0.0f);
    got_l_.assign(MAX_BLOCK, 0.0f);
    got_r_.assign(MAX_BLOCK, 0.0f);
    // Room for the delay plus several blocks of output bursts.
    const std::size_t room = std::size_t(total_delay_) + 8 * MAX_BLOCK;
    fifo_l_.assign(room, 0.0f);
    fifo_r_.assign(room, 0.0f);
    warm_up();
    prime();
}

// Everything Rubber Band allocates on its first uses happens here, on the thread that creates
// the stretcher: its first process() builds the resampler's state, and each pitch scale may
// grow the resampler's buffers (largest at the highest scale, and the resampler keeps two
// states that it alternates at every change) and its output ring. Every scale is then in
// reach of process() without the heap.
void RubberBandTimeStretcher::warm_up() {
    std::fill(in_l_.begin(), in_l_.end(), 0.0f);
    std::fill(in_r_.begin(), in_r_.end(), 0.0f);
    // A burst of noise, so that every band does real work.
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < 1024; ++i) {
        state = state * 1664525u + 1013904223u;
        in_l_[i] = in_r_[i] = float(int(state >> 8) - (1 << 23)) / float(1 << 24);
    }
    const std::size_t pad = rb_->getPreferredStartPad();
    for (std::size_t left = pad + MAX_BLOCK; left > 0;) {
        const std::size_t n = std::min(left, MAX_BLOCK);
        feed(in_l_.data(), in_r_.data(), n);
        left -= n;
    }
    for (const double scale : {MAX_SCALE, MIN_SCALE, MAX_SCALE, MIN_SCALE, 1.0, 1.5, 0.5, 1.0}) {
        rb_->setPitchScale(quantised_scale(scale));
        for (int block = 0; block < 2; ++block) feed(in_l_.data(), in_r_.data(), 512);
    }
    rb_->setPitchScale(1.0);
    rb_->reset();
}

RubberBandTimeStretcher::~RubberBandTimeStretcher() = default;

void RubberBandTimeStretcher::prime() {
    fifo_read_ = 0;
    fifo_size_ = 0;
    // K frames of silence first: the output is then the input delayed by exactly K.
    std::fill(got_l_.begin(), got_l_.end(), 0.0f);
    std::fill(got_r_.begin(), got_r_.end(), 0.0f);
    for (std::size_t left = total_delay_; left > 0;) {
        const std::size_t n = std::min(left, MAX_BLOCK);
        fifo_push(got_l_.data(), got_r_.data(), n);
        left -= n;
    }
    // Rubber Band's own start: a pad of silence in, its start delay dropped from the output.
    drop_ = rb_->getStartDelay();
    std::fill(in_l_.begin(), in_l_.end(), 0.0f);
    std::fill(in_r_.begin(), in_r_.end(), 0.0f);
    for (std::size_t left = rb_->getPreferredStartPad(); left > 0;) {
        const std::size_t n = std::min(left, MAX_BLOCK);
        feed(in_l_.data(), in_r_.data(), n);
        left -= n;
    }
}

void RubberBandTimeStretcher::reset() {
    rb_->reset();
    prime();
}

void RubberBandTimeStretcher::set_transpose(float factor) {
    if (!std::isfinite(factor)) return;
    rb_->setPitchScale(quantised_scale(double(factor)));
}

void RubberBandTimeStretcher::feed(const float* left, const float* right, std::size_t frames) {
    const float* channels[2] = {left, right};
    rb_->process(channels, frames, false);
    collect();
}

void RubberBandTimeStretcher::collect() {
    for (;;) {
        const int available = rb_->available();
        if (available <= 0) return;
        const std::size_t n = std::min<std::size_t>(std::size_t(available), MAX_BLOCK);
        float* channels[2] = {got_l_.data(), got_r_.data()};
        const std::size_t got = rb_->retrieve(channels, n);
        if (got == 0) return;
        std::size_t skip = std::min(drop_, got);
        drop_ -= skip;
        fifo_push(got_l_.data() + skip, got_r_.data() + skip, got - skip);
    }
}

void RubberBandTimeStretcher::fifo_push(const float* left, const float* right, std::size_t frames) {
    const std::size_t room = fifo_l_.size();
    for (std::size_t i = 0; i < frames; ++i) {
        if (fifo_size_ == room) return;  // more output than room: the excess is dropped
        const std::size_t at = (fifo_read_ + fifo_size_) % room;
        fifo_l_[at] = left[i];
        fifo_r_[at] = right[i];
        ++fifo_size_;
    }
}

void RubberBandTimeStretcher::process(const float* in, std::size_t in_frames, float* out,
                                      std::size_t out_frames) {
    for (std::size_t done = 0; done < in_frames;) {
        const std::size_t n = std::min(in_frames - done, MAX_BLOCK);
        const float* src = in + 2 * done;
        for (std::size_t i = 0; i < n; ++i) {
            in_l_[i] = src[2 * i];
            in_r_[i] = src[2 * i + 1];
        }
        feed(in_l_.data(), in_r_.data(), n);
        done += n;
    }
    const std::size_t room = fifo_l_.size();
    for (std::size_t i = 0; i < out_frames; ++i) {
        if (fifo_size_ == 0) {
            out[2 * i] = out[2 * i + 1] = 0.0f;
            ++underruns_;
            continue;
        }
        out[2 * i] = fifo_l_[fifo_read_];
        out[2 * i + 1] = fifo_r_[fifo_read_];
        fifo_read_ = (fifo_read_ + 1) % room;
        --fifo_size_;
    }
}

}  // namespace quorvane
