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
    prime();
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
    rb_->setPitchScale(std::clamp(double(factor), 0.25, 4.0));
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
