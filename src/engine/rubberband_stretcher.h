#pragma once
// The program's key-lock stretcher over the Rubber Band library (real-time mode, R3 engine,
// short window), followed by a pitch shift of the adapter's own.
//
// Rubber Band only stretches time here: at pitch scale 1 it runs no resampler. It stretches
// the input by the transpose factor, and the adapter reads its output at steps of the factor
// with the engine's cubic interpolation, which moves the pitch by the factor and brings the
// sound back to the input's length. Rubber Band's own resampler, which a pitch scale other
// than 1 switches on, did the same work at several times the cost of the stretching itself,
// all of it in the buffers where a hop fell (every fourth 128-frame buffer): two decks doing
// it in the same buffer took most of a short buffer's period.
//
// Rubber Band takes separate channels, hands back a varying number of frames per call and
// has a start delay. The adapter hides all of that behind a fixed total delay K (about
// 78 ms): every process() call returns exactly as many frames as it was given, the input
// delayed by K. input_latency() + output_latency() == K.
//
// A restart on playing sound (restart() and K frames of preload) puts the preload straight
// into the output and gives Rubber Band the preload's last frames: its preferred start pad
// and the 5 ms crossfade, whose stretched frames are mixed into the preload's end. Those
// frames reach Rubber Band over the next blocks, half a block more per block than the
// input, so a restart costs no more than a block and a half of stretching in any buffer.
//
// The shift comes after the stretch, so that Rubber Band's output delay, counted in its own
// frames, shrinks at the factors above 1 (decks slowed down) where its input delay would
// grow: the output deficit stays within K = 3456 frames over the +-50 % range, and an impulse
// comes out within 30 frames of K from speed 0.86 to 1.08 (exactly at K at 1).
//
// Allocation: everything Rubber Band 3.1.2 allocates happens in the constructor, on the
// thread that creates the stretcher (the interface's): its first process() and, at the
// extreme time ratios, its input and output rings may grow, so the constructor runs it at
// both extremes before the first use. From then on reset(), set_transpose() and process()
// touch no heap at any factor.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/time_stretcher.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace quorvane {

class RubberBandTimeStretcher final : public TimeStretcher {
public:
    // Rubber Band is fed at most this many frames per call.
    static constexpr std::size_t MAX_BLOCK = 8192;

    explicit RubberBandTimeStretcher(std::uint32_t rate);
    ~RubberBandTimeStretcher() override;

    void reset() override;
    void restart() override;
    void preload(const float* in, std::size_t frames) override;
    // Clamped to 0.25 .. 4; a non-number is ignored.
    void set_transpose(float factor) override;
    std::uint64_t input_latency() const override { return input_latency_; }
    std::uint64_t output_latency() const override { return total_delay_ - input_latency_; }
    void process(const float* in, std::size_t in_frames, float* out, std::size_t out_frames) override;
    std::size_t drain(float* out, std::size_t frames) override;
    std::uint32_t sample_rate() const override { return rate_; }

    // Frames output as silence because the stretcher had produced too little (should stay 0).
    std::uint64_t underruns() const { return underruns_; }
    // Frames of a takeover crossfade that were output before the stretched sound for them
    // was ready, so they went out plain (should stay 0).
    std::uint64_t late_crossfade_frames() const { return late_crossfade_; }
    // Input frames waiting to be given to Rubber Band (after a restart, until it caught up).
    std::size_t backlog() const { return backlog_size_; }

private:
    void warm_up();
    void start_takeover();
    void take_input(const float* in, std::size_t frames);
    void catch_up(std::size_t frames);
    void feed(const float* left, const float* right, std::size_t frames);
    void collect();
    void shift(const float* left, const float* right, std::size_t frames);
    void put_out(const float* left, const float* right, std::size_t frames);
    void fifo_push(const float* left, const float* right, std::size_t frames);

    std::unique_ptr<RubberBand::RubberBandStretcher> rb_;
    std::uint32_t rate_;
    std::uint64_t total_delay_;
    std::uint64_t input_latency_;
    std::size_t crossfade_;  // frames of the takeover crossfade
    std::size_t drop_ = 0;   // start-delay frames still to discard from Rubber Band's output
    std::uint64_t underruns_ = 0;
    std::uint64_t late_crossfade_ = 0;
    // De-interleaved input and retrieval blocks.
    std::vector<float> in_l_, in_r_, got_l_, got_r_;
    // The transpose factor, and the interpolation that applies it: its history followed by
    // the block, the place it reads next in there, and what it made of the block.
    double factor_ = 1.0;
    std::vector<float> work_l_, work_r_;
    double read_at_ = 3.0;
    std::vector<float> shifted_l_, shifted_r_;
    // Output FIFO (per channel ring), indexed by absolute frame counts since the last start.
    std::vector<float> fifo_l_, fifo_r_;
    std::uint64_t pushed_ = 0, popped_ = 0;
    std::uint64_t preloaded_ = 0;
    // The takeover crossfade: the next Rubber Band frames are mixed into the FIFO from here.
    std::uint64_t blend_at_ = 0;
    std::size_t blend_left_ = 0;
    // Input not yet given to Rubber Band (per channel ring): after a restart it holds the
    // start pad and the crossfade's frames, given over the next few blocks with the input.
    std::vector<float> backlog_l_, backlog_r_;
    std::size_t backlog_read_ = 0, backlog_size_ = 0;
    std::vector<float> silence_;  // interleaved zeros for reset()
};

}  // namespace quorvane
