#pragma once
// The program's key-lock stretcher over the Rubber Band library (real-time mode, R3 engine,
// short window, high pitch consistency).
//
// Rubber Band takes separate channels, hands back a varying number of frames per call and
// has a start delay that moves with the pitch scale. The adapter hides all of that behind
// a fixed total delay K (about 78 ms): every process() call returns exactly as many frames
// as it was given, the input delayed by K. input_latency() + output_latency() == K.
//
// A restart on playing sound (restart() and K frames of preload) puts the preload straight
// into the output and gives Rubber Band the preload's last frames: its preferred start pad
// and the 5 ms crossfade, whose stretched frames are mixed into the preload's end. Those
// frames reach Rubber Band over the next blocks, half a block more per block than the
// input, so a restart costs no more than a block and a half of stretching in any buffer.
//
// Choice of engine, measured with 512-frame blocks at 44.1 kHz: R3 with the short window
// and high pitch consistency keeps its output deficit within K = 3456 frames (no underrun,
// 3 072 fell 250 frames short at speed 1.5) and puts an impulse within 20 frames of K from
// speed 0.92 to 1.08 (exactly at K at 1); R2 drifts less but needs a longer delay.
//
// Allocation: everything Rubber Band 3.1.2 allocates happens in the constructor, on the
// thread that creates the stretcher (the interface's). Its resampler builds its state on the
// first process() and, at every new pitch scale, a phase table of one entry per unit of the
// ratio's numerator (up to hundreds of thousands for an arbitrary float) and buffers that
// grow with the scale; its output ring may grow too. The adapter gives the library only
// scales of the form 4096 / k, whose tables fit the room the resampler reserves, and the
// constructor runs the library at the extreme scales (both resampler states) before the first
// use. From then on reset(), set_transpose() and process() touch no heap at any scale.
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
    // Clamped to 0.25 .. 4 and rounded to the nearest 4096 / k; a non-number is ignored.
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
