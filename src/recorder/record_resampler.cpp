#include "recorder/record_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane {

// The weight of a tap at distance t (source frames) from the read position is
//   g(t) = s(t) * b(t),  s(t) = sin(c*pi*t) / (pi*t)  (1 when |t| < 1e-9),
//   b(t) = 0.42 - 0.5*cos(2*pi*u) + 0.08*cos(4*pi*u),  u = (t/24 + 1) / 2,
// and 0 when |t| >= 24. With t = k - f (k the tap's whole offset, f the fractional read
// position) the window is b = 0.42 + 0.5*cos(pi*t/24) + 0.08*cos(pi*t/12), and every
// sine and cosine of t splits by angle addition into a per-tap constant and one value of
// f per output frame: six transcendental calls per frame instead of three per tap.

RecordResampler::RecordResampler(std::uint32_t source_rate, std::uint32_t target_rate)
    : history_(2 * HALF_TAPS, 0.0f),
      step_(static_cast<double>(source_rate) / static_cast<double>(target_rate)),
      cutoff_(0.96 * std::min(1.0, static_cast<double>(target_rate) /
                                       static_cast<double>(source_rate))),
      position_(static_cast<double>(HALF_TAPS)),
      passthrough_(source_rate == target_rate) {
    constexpr double pi = std::numbers::pi;
    for (std::size_t i = 0; i < 2 * HALF_TAPS; ++i) {
        const double k = static_cast<double>(i) - (HALF_TAPS - 1);
        sin_c_[i] = std::sin(cutoff_ * pi * k);
        cos_c_[i] = std::cos(cutoff_ * pi * k);
        sin_w1_[i] = std::sin(pi * k / 24.0);
        cos_w1_[i] = std::cos(pi * k / 24.0);
        sin_w2_[i] = std::sin(pi * k / 12.0);
        cos_w2_[i] = std::cos(pi * k / 12.0);
    }
}

void RecordResampler::push(std::span<const float> input, std::vector<float>& output) {
    if (passthrough_) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    constexpr double pi = std::numbers::pi;
    constexpr double half = static_cast<double>(HALF_TAPS);
    history_.insert(history_.end(), input.begin(), input.begin() + (input.size() & ~std::size_t{1}));
    const std::size_t frames = history_.size() / 2;

    while (static_cast<double>(frames) > position_ + half) {
        const double m_floor = std::floor(position_);
        const std::size_t m = static_cast<std::size_t>(m_floor);
        const double f = position_ - m_floor;  // 0 <= f < 1
        const double sin_cf = std::sin(cutoff_ * pi * f);
        const double cos_cf = std::cos(cutoff_ * pi * f);
        const double sin_f1 = std::sin(pi * f / 24.0);
        const double cos_f1 = std::cos(pi * f / 24.0);
        const double sin_f2 = std::sin(pi * f / 12.0);
        const double cos_f2 = std::cos(pi * f / 12.0);

        double sum_g = 0.0;
        double sum_l = 0.0;
        double sum_r = 0.0;
        const float* base = history_.data() + 2 * (m - (HALF_TAPS - 1));
        for (std::size_t i = 0; i < 2 * HALF_TAPS; ++i) {
            const double t = (static_cast<double>(i) - (HALF_TAPS - 1)) - f;
            if (std::fabs(t) >= half) continue;
            double s;
            if (std::fabs(t) < 1e-9) {
                s = 1.0;
            } else {
                // sin(c*pi*(k - f)) = sin(c*pi*k) cos(c*pi*f) - cos(c*pi*k) sin(c*pi*f)
                s = (sin_c_[i] * cos_cf - cos_c_[i] * sin_cf) / (pi * t);
            }
            const double w1 = cos_w1_[i] * cos_f1 + sin_w1_[i] * sin_f1;  // cos(pi*t/24)
            const double w2 = cos_w2_[i] * cos_f2 + sin_w2_[i] * sin_f2;  // cos(pi*t/12)
            const double g = s * (0.42 + 0.5 * w1 + 0.08 * w2);
            sum_g += g;
            sum_l += g * static_cast<double>(base[2 * i]);
            sum_r += g * static_cast<double>(base[2 * i + 1]);
        }
        output.push_back(static_cast<float>(sum_l / sum_g));
        output.push_back(static_cast<float>(sum_r / sum_g));
        position_ += step_;
    }

    const std::size_t e = static_cast<std::size_t>(std::floor(position_));
    if (e >= HALF_TAPS + 1) {
        const std::size_t drop = e - HALF_TAPS;
        history_.erase(history_.begin(), history_.begin() + 2 * drop);
        position_ -= static_cast<double>(drop);
    }
}

}  // namespace quorvane
