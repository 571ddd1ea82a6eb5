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
// Total delay at 44100 Hz, scaled with the rate: covers the stretcher's worst output deficit
// (at the end of the +-50 % range, 3 330 frames with its hidden delay below) with room to spare.
constexpr double DELAY_AT_44100 = 3456.0;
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
// Rubber Band's output lags the start delay it reports by 127 frames more, at every rate
// (measured with an impulse at pitch scale 1, and within 20 frames of it from 0.92 to 1.08):
// they are dropped too, so that the output lines up with the input delayed by K. The plain
// preload and the stretched sound then meet in phase at a restart.
constexpr std::size_t HIDDEN_DELAY = 127;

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
    crossfade_ = std::min<std::size_t>(key_lock_crossfade_frames(double(rate)), std::size_t(total_delay_));
    in_l_.assign(MAX_BLOCK, 0.0f);
    in_r_.assign(MAX_BLOCK, 0.0f);
    got_l_.assign(MAX_BLOCK, 0.0f);
    got_r_.assign(MAX_BLOCK, 0.0f);
    // Room for the delay plus several blocks of output bursts.
    const std::size_t room = std::size_t(total_delay_) + 8 * MAX_BLOCK;
    fifo_l_.assign(room, 0.0f);
    fifo_r_.assign(room, 0.0f);
    // The start pad and the crossfade of a restart, plus the largest block that joins them.
    const std::size_t backlog_room = std::size_t(pad) + crossfade_ + 2 * MAX_BLOCK;
    backlog_l_.assign(backlog_room, 0.0f);
    backlog_r_.assign(backlog_room, 0.0f);
    silence_.assign(2 * MAX_BLOCK, 0.0f);
    warm_up();
    reset();
    catch_up(backlog_size_);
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

void RubberBandTimeStretcher::restart() {
    rb_->reset();
    drop_ = rb_->getStartDelay() + HIDDEN_DELAY;
    pushed_ = popped_ = preloaded_ = 0;
    blend_at_ = 0;
    blend_left_ = 0;
    backlog_read_ = backlog_size_ = 0;
}

void RubberBandTimeStretcher::reset() {
    // A restart on K frames of silence: the output is then the input delayed by exactly K.
    restart();
    for (std::uint64_t left = total_delay_; left > 0;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, MAX_BLOCK));
        preload(silence_.data(), n);
        left -= n;
    }
}

void RubberBandTimeStretcher::preload(const float* in, std::size_t frames) {
    const std::uint64_t before = preloaded_;
    for (std::size_t i = 0; i < frames; ++i) {
        in_l_[i % MAX_BLOCK] = in[2 * i];
        in_r_[i % MAX_BLOCK] = in[2 * i + 1];
        if (i % MAX_BLOCK == MAX_BLOCK - 1 || i + 1 == frames) {
            const std::size_t n = i % MAX_BLOCK + 1;
            fifo_push(in_l_.data(), in_r_.data(), n);
        }
    }
    preloaded_ += frames;
    if (before < total_delay_ && preloaded_ >= total_delay_) start_takeover();
}

// The preload is complete: Rubber Band starts on its last frames, the start pad (whose
// output is dropped) and then the crossfade's frames, whose stretched form is mixed into
// the preload's end; what it makes of the next input follows the preload.
void RubberBandTimeStretcher::start_takeover() {
    const std::uint64_t pad = rb_->getPreferredStartPad();
    const std::uint64_t blend_start = total_delay_ - crossfade_;
    const std::uint64_t room = fifo_l_.size();
    for (std::uint64_t k = 0; k < pad + crossfade_; ++k) {
        float l = 0.0f, r = 0.0f;  // before the start of the preload: silence
        if (k + blend_start >= pad) {
            const std::uint64_t at = k + blend_start - pad;
            l = fifo_l_[at % room];
            r = fifo_r_[at % room];
        }
        const std::size_t w = (backlog_read_ + backlog_size_) % backlog_l_.size();
        backlog_l_[w] = l;
        backlog_r_[w] = r;
        ++backlog_size_;
    }
    blend_at_ = blend_start;
    blend_left_ = crossfade_;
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
        put_out(got_l_.data() + skip, got_r_.data() + skip, got - skip);
    }
}

void RubberBandTimeStretcher::put_out(const float* left, const float* right, std::size_t frames) {
    const std::size_t room = fifo_l_.size();
    std::size_t i = 0;
    for (; i < frames && blend_left_ > 0; ++i, ++blend_at_, --blend_left_) {
        if (blend_at_ < popped_) {
            ++late_crossfade_;  // that frame already went out plain
            continue;
        }
        const float g = key_lock_crossfade_gain(crossfade_ - blend_left_, crossfade_);
        const std::size_t at = std::size_t(blend_at_ % room);
        fifo_l_[at] += g * (left[i] - fifo_l_[at]);
        fifo_r_[at] += g * (right[i] - fifo_r_[at]);
    }
    fifo_push(left + i, right + i, frames - i);
}

void RubberBandTimeStretcher::fifo_push(const float* left, const float* right, std::size_t frames) {
    const std::size_t room = fifo_l_.size();
    for (std::size_t i = 0; i < frames; ++i) {
        if (pushed_ - popped_ == room) return;  // more output than room: the excess is dropped
        const std::size_t at = std::size_t(pushed_ % room);
        fifo_l_[at] = left[i];
        fifo_r_[at] = right[i];
        ++pushed_;
    }
}

// Gives Rubber Band up to `frames` frames of the backlog, in order.
void RubberBandTimeStretcher::catch_up(std::size_t frames) {
    const std::size_t room = backlog_l_.size();
    frames = std::min(frames, backlog_size_);
    while (frames > 0) {
        const std::size_t n = std::min({frames, room - backlog_read_, MAX_BLOCK});
        feed(backlog_l_.data() + backlog_read_, backlog_r_.data() + backlog_read_, n);
        backlog_read_ = (backlog_read_ + n) % room;
        backlog_size_ -= n;
        frames -= n;
    }
}

void RubberBandTimeStretcher::take_input(const float* in, std::size_t frames) {
    const std::size_t room = backlog_l_.size();
    if (backlog_size_ > 0 && backlog_size_ + frames > room) catch_up(backlog_size_);
    if (backlog_size_ > 0) {
        // Behind a backlog: the input joins it, and Rubber Band gets the block and half a block more.
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t w = (backlog_read_ + backlog_size_) % room;
            backlog_l_[w] = in[2 * i];
            backlog_r_[w] = in[2 * i + 1];
            ++backlog_size_;
        }
        catch_up(frames + std::max<std::size_t>(frames / 2, 128));
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, MAX_BLOCK);
        const float* src = in + 2 * done;
        for (std::size_t i = 0; i < n; ++i) {
            in_l_[i] = src[2 * i];
            in_r_[i] = src[2 * i + 1];
        }
        feed(in_l_.data(), in_r_.data(), n);
        done += n;
    }
}

void RubberBandTimeStretcher::process(const float* in, std::size_t in_frames, float* out,
                                      std::size_t out_frames) {
    take_input(in, in_frames);
    const std::size_t got = drain(out, out_frames);
    for (std::size_t i = got; i < out_frames; ++i) out[2 * i] = out[2 * i + 1] = 0.0f;
    underruns_ += out_frames - got;
}

std::size_t RubberBandTimeStretcher::drain(float* out, std::size_t frames) {
    const std::size_t room = fifo_l_.size();
    const std::size_t n = std::size_t(std::min<std::uint64_t>(frames, pushed_ - popped_));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = std::size_t(popped_ % room);
        out[2 * i] = fifo_l_[at];
        out[2 * i + 1] = fifo_r_[at];
        ++popped_;
    }
    return n;
}

}  // namespace quorvane
