#pragma once
// Generated test signals and level measurements shared by the effect and equaliser tests.
#include <cmath>
#include <cstddef>
#include <vector>

namespace quorvane::test_signals {

inline std::vector<float> sine(float freq, float rate, std::size_t frames, float amp = 0.5f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
    return out;
}

inline double rms(const std::vector<float>& x, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace quorvane::test_signals
