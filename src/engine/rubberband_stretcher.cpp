#include "engine/rubberband_stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

#include "engine/interpolation.h"

namespace quorvane {

namespace {
// Rubber Band only stretches time here, at pitch scale 1, where it runs no resampler of its
// own unless told to keep one for high pitch consistency: the pitch moves in the adapter's
// interpolation after it (see the header).
constexpr auto RB_OPTIONS = RubberBand::RubberBandStretcher::OptionProcessRealTime |
                            RubberBand::RubberBandStretcher::OptionEngineFiner |
                            RubberBand::RubberBandStretcher::OptionWindowShort |
                            RubberBand::RubberBandStretcher::OptionPitchHighSpeed |
                            RubberBand::RubberBandStretcher::OptionThreadingNever;
// Total delay at 44100 Hz, scaled with the rate: covers the stretcher's worst output deficit
// (at the fast end of the +-50 % range) with room to spare.
constexpr double DELAY_AT_44100 = 3456.0;
constexpr double MIN_SCALE = 0.25;
constexpr double MAX_SCALE = 4.0;
// History the interpolation keeps between blocks: the frames before and after the one it reads.
constexpr std::size_t HISTORY = 3;

double clamped_factor(double factor) { return std::clamp(factor, MIN_SCALE, MAX_SCALE); }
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
    // The interpolation's room: its history and a block, and what a block becomes at the
    // smallest factor.
    work_l_.assign(HISTORY + MAX_BLOCK, 0.0f);
    work_r_.assign(HISTORY + MAX_BLOCK, 0.0f);
    const std::size_t shifted_room = std::size_t(double(HISTORY + MAX_BLOCK) / MIN_SCALE) + 2;
    shifted_l_.assign(shifted_room, 0.0f);
    shifted_r_.assign(shifted_room, 0.0f);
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
// the stretcher: its first process() and, at the extreme time ratios, its input and output
// rings may grow. Every factor is then in reach of process() without the heap.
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
        set_transpose(float(scale));
        for (int block = 0; block < 2; ++block) feed(in_l_.data(), in_r_.data(), 512);
    }
    set_transpose(1.0f);
    rb_->reset();
}

RubberBandTimeStretcher::~RubberBandTimeStretcher() = default;

void RubberBandTimeStretcher::restart() {
    rb_->reset();
    // Rubber Band's output lines up with its input after the start delay it reports (measured
    // with an impulse), so the plain preload and the stretched sound meet in phase at a restart.
    drop_ = rb_->getStartDelay();
    std::fill(work_l_.begin(), work_l_.begin() + HISTORY, 0.0f);
    std::fill(work_r_.begin(), work_r_.begin() + HISTORY, 0.0f);
    read_at_ = double(HISTORY);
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
    factor_ = clamped_factor(double(factor));
    rb_->setTimeRatio(factor_);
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
        shift(got_l_.data() + skip, got_r_.data() + skip, got - skip);
    }
}

// The pitch moves here: Rubber Band's output, stretched by the factor, is read at steps of
// the factor, which multiplies its frequencies by it and brings it back to the input's length.
void RubberBandTimeStretcher::shift(const float* left, const float* right, std::size_t frames) {
    std::copy(left, left + frames, work_l_.begin() + HISTORY);
    std::copy(right, right + frames, work_r_.begin() + HISTORY);
    const std::size_t count = HISTORY + frames;
    std::size_t made = 0;
    double at = read_at_;
    for (;;) {
        const std::size_t i = std::size_t(at);
        if (i + 2 >= count) break;
        const float t = float(at - double(i));
        shifted_l_[made] = catmull_rom(work_l_[i - 1], work_l_[i], work_l_[i + 1], work_l_[i + 2], t);
        shifted_r_[made] = catmull_rom(work_r_[i - 1], work_r_[i], work_r_[i + 1], work_r_[i + 2], t);
        ++made;
        at += factor_;
    }
    // The last frames become the history of the next part, and the reading place moves with them.
    std::copy(work_l_.begin() + std::ptrdiff_t(count - HISTORY), work_l_.begin() + std::ptrdiff_t(count), work_l_.begin());
    std::copy(work_r_.begin() + std::ptrdiff_t(count - HISTORY), work_r_.begin() + std::ptrdiff_t(count), work_r_.begin());
    read_at_ = at - double(count - HISTORY);
    put_out(shifted_l_.data(), shifted_r_.data(), made);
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
