#pragma once
// Effect state of one deck: DELAY, ECHO and FLANGER, timed by the deck's beat period.
// The FLANGER runs first; DELAY and ECHO both take its output in parallel and their wet
// signals are added to it. After every effect went off the effects keep running for a
// 12-second tail, then the lines are cleared and the sound passes untouched (bit-exact).
#include <array>
#include <cstdint>
#include <vector>

#include "engine/fx/fx_settings.h"

namespace quorvane {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const StereoFrame&) const = default;
};

inline constexpr float FX_MIN_BEAT_PERIOD = 0.2f;
inline constexpr float FX_MAX_BEAT_PERIOD = 1.2f;
inline constexpr float FX_DEFAULT_BEAT_PERIOD = 0.5f;

struct DeckFx {
    std::vector<StereoFrame> delay_line;
    std::uint64_t delay_pos = 0;
    std::vector<StereoFrame> echo_line;
    std::uint64_t echo_pos = 0;
    std::vector<StereoFrame> flanger_line;
    std::uint64_t flanger_pos = 0;
    std::array<float, 2> echo_lp = {0.0f, 0.0f};    // echo feedback's 2800 Hz low-pass, L/R
    std::array<float, 2> echo_bass = {0.0f, 0.0f};  // echo feedback's 180 Hz low-pass, L/R
    FxSettings settings;
    float sample_rate = 44100.0f;
    float beat_period = FX_DEFAULT_BEAT_PERIOD;  // seconds, 0.2 .. 1.2
    float delay_time = 0.0f;                     // smoothed DELAY time, frames
    float echo_time = 0.0f;                      // smoothed ECHO time, frames
    float lfo_phase = 0.0f;                      // FLANGER sweep phase, 0..1
    std::array<float, FX_COUNT> on_gain = {0.0f, 0.0f, 0.0f};
    float delay_amount = 0.0f;
    float echo_amount = 0.0f;
    float flanger_amount = 0.0f;
    std::uint32_t tail = 0;  // frames left to process after every effect went off

    // Constants derived from the rate once, at construction.
    float smooth_k = 0.0f;            // 1 / (0.01 × rate): about 10 ms
    float echo_lp_coef = 0.0f;        // 1 − e^(−2π·2800/rate)
    float echo_bass_coef = 0.0f;      // 1 − e^(−2π·180/rate)
    std::uint32_t tail_frames = 0;    // ⌊12 × rate⌋

    // Lines of max(4, ⌊4.8 × rate⌋) frames for DELAY and ECHO and max(4, ⌊0.02 × rate⌋) for
    // the FLANGER, all zero; the other fields at their start values. Allocates.
    explicit DeckFx(float rate = 44100.0f);

    // A sample-rate change: a fresh state at `rate` that keeps the settings and the beat
    // period (clamped). Line contents, smoothing, phase and tail start afresh. Allocates.
    void rebuild(float rate);

    // SetFx: replaces only the settings; lines, smoothing and tail stay.
    void set_settings(const FxSettings& s) { settings = s; }
    // SetBeatPeriod: the value clamped to 0.2 .. 1.2 s.
    void set_beat_period(float seconds);

    bool any_on() const { return settings.on[0] || settings.on[1] || settings.on[2]; }
    // Idle: no effect on and no tail left; process() then returns its input untouched.
    bool idle() const { return tail == 0 && !any_on(); }

    // One output frame of the deck. No allocation.
    StereoFrame process(StereoFrame in);

    bool operator==(const DeckFx&) const = default;
};

// Clamps a beat period to 0.2 .. 1.2 s (a non-number gives 0.2).
float clamp_beat_period(float seconds);

}  // namespace quorvane
