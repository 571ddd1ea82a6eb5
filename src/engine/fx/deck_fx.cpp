#include "engine/fx/deck_fx.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr float TWO_PI = 6.2831855f;

// ⌊x⌋ as an unsigned count, saturating at 0 (also for a non-number) and at the type's maximum.
template <typename U>
U saturating_floor(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= static_cast<float>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(x);
}

std::size_t line_frames(float seconds, float rate) {
    const auto n = saturating_floor<std::uint64_t>(seconds * rate);
    return static_cast<std::size_t>(std::max<std::uint64_t>(4, n));
}

// The line value `delay` frames ago, linearly interpolated between n and n + 1 frames ago.
// `pos` is the next write index.
StereoFrame read_line(const std::vector<StereoFrame>& line, std::uint64_t pos, float delay) {
    const std::uint64_t size = line.size();
    const float d = std::min(static_cast<float>(size - 2), std::max(1.0f, delay));
    const float whole = std::floor(d);
    const float frac = d - whole;
    const auto n = static_cast<std::uint64_t>(whole);
    // (size − n + pos) mod size and one frame earlier, without a division: 1 ≤ n ≤ size − 2.
    const std::uint64_t ia = pos >= n ? pos - n : pos + size - n;
    const std::uint64_t ib = ia == 0 ? size - 1 : ia - 1;
    const StereoFrame& a = line[ia];
    const StereoFrame& b = line[ib];
    return {a.left + frac * (b.left - a.left), a.right + frac * (b.right - a.right)};
}

void write_line(std::vector<StereoFrame>& line, std::uint64_t& pos, StereoFrame value) {
    line[pos] = value;
    ++pos;
    if (pos == line.size()) pos = 0;
}

float saturate(float v) { return v / (1.0f + 0.3f * std::fabs(v)); }

}  // namespace

float clamp_beat_period(float seconds) {
    // max first, so that a non-number lands on the lower bound.
    return std::min(std::max(FX_MIN_BEAT_PERIOD, seconds), FX_MAX_BEAT_PERIOD);
}

DeckFx::DeckFx(float rate)
    : delay_line(line_frames(4.8f, rate)),
      echo_line(line_frames(4.8f, rate)),
      flanger_line(line_frames(0.02f, rate)),
      sample_rate(rate),
      delay_time(0.25f * rate),
      echo_time(0.375f * rate),
      smooth_k(1.0f / (0.01f * rate)),
      echo_lp_coef(1.0f - std::exp(-(TWO_PI * 2800.0f) / rate)),
      echo_bass_coef(1.0f - std::exp(-(TWO_PI * 180.0f) / rate)),
      tail_frames(saturating_floor<std::uint32_t>(12.0f * rate)) {}

void DeckFx::rebuild(float rate) {
    const FxSettings kept = settings;
    const float kept_period = beat_period;
    *this = DeckFx(rate);
    settings = kept;
    beat_period = clamp_beat_period(kept_period);
}

void DeckFx::set_beat_period(float seconds) { beat_period = clamp_beat_period(seconds); }

StereoFrame DeckFx::process(StereoFrame in) {
    // 1. Tail: the effects run while one is on and for 12 s after the last went off.
    if (any_on()) {
        tail = tail_frames;
    } else {
        if (tail == 0) return in;
        --tail;
        if (tail == 0) {
            std::fill(delay_line.begin(), delay_line.end(), StereoFrame{});
            std::fill(echo_line.begin(), echo_line.end(), StereoFrame{});
            std::fill(flanger_line.begin(), flanger_line.end(), StereoFrame{});
        }
    }

    // 2. Smoothing of the on gains and the amounts (about 10 ms).
    const float k = smooth_k;
    for (std::size_t i = 0; i < FX_COUNT; ++i) {
        const float target = settings.on[i] ? 1.0f : 0.0f;
        on_gain[i] = on_gain[i] + k * (target - on_gain[i]);
    }
    delay_amount = delay_amount + k * (settings.amount[FX_DELAY] - delay_amount);
    echo_amount = echo_amount + k * (settings.amount[FX_ECHO] - echo_amount);
    const float flanger_target = settings.on[FX_FLANGER] ? settings.amount[FX_FLANGER] : 0.0f;
    flanger_amount = flanger_amount + k * (flanger_target - flanger_amount);

    const float fs = sample_rate;
    const float bp = beat_period;

    // 3. FLANGER.
    StereoFrame f = in;
    if (on_gain[FX_FLANGER] > 0.0001f) {
        const float beats = flanger_period_beats(settings);
        const float x = lfo_phase + 1.0f / (beats * bp * fs);
        lfo_phase = x - std::trunc(x);
        const float lfo = std::cos(TWO_PI * lfo_phase);
        const float d = (0.5f - 0.5f * lfo) * 0.0045f + 0.0006f;
        const StereoFrame y = read_line(flanger_line, flanger_pos, fs * d);
        write_line(flanger_line, flanger_pos, {in.left + 0.55f * y.left, in.right + 0.55f * y.right});
        const float g = flanger_amount * on_gain[FX_FLANGER];
        const float dry = 1.0f - 0.5f * g;
        f.left = dry * in.left + g * (0.7f * y.left);
        f.right = dry * in.right + g * (0.7f * y.right);
    } else {
        write_line(flanger_line, flanger_pos, in);
    }

    // 4. DELAY: fixed feedback 0.45; the amount sets only the level of the repeats.
    const float delay_target = delay_length_beats(settings) * bp * fs;
    delay_time += (delay_target - delay_time) * 0.0004f;
    const StereoFrame yd = read_line(delay_line, delay_pos, delay_time);
    const float dg = on_gain[FX_DELAY];
    write_line(delay_line, delay_pos,
               {0.45f * yd.left + dg * f.left, 0.45f * yd.right + dg * f.right});

    // 5. ECHO at 0.75 beat, its feedback band-limited to about 180 .. 2800 Hz and saturated.
    echo_time += (bp * 0.75f * fs - echo_time) * 0.0004f;
    const StereoFrame ye = read_line(echo_line, echo_pos, echo_time);
    const float feedback = std::min(0.95f, std::max(0.0f, settings.echo_feedback));
    const float eg = on_gain[FX_ECHO];
    const float ye_ch[2] = {ye.left, ye.right};
    const float f_ch[2] = {f.left, f.right};
    float v_ch[2];
    for (int c = 0; c < 2; ++c) {
        echo_lp[c] += echo_lp_coef * (ye_ch[c] - echo_lp[c]);
        echo_bass[c] += echo_bass_coef * (echo_lp[c] - echo_bass[c]);
        const float v = feedback * (echo_lp[c] - echo_bass[c]) + eg * f_ch[c];
        v_ch[c] = saturate(v);
    }
    write_line(echo_line, echo_pos, {v_ch[0], v_ch[1]});

    // 6. Dry (after the FLANGER) plus the two wet signals.
    return {f.left + delay_amount * yd.left + echo_amount * ye.left,
            f.right + delay_amount * yd.right + echo_amount * ye.right};
}

}  // namespace quorvane
