#include "analysis/overview.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_OVERVIEW_LANES 1
#endif

namespace quorvane {

namespace {

// Where the samples come from: a mono mix, or interleaved stereo frames mixed to mono on the
// way, (left + right) x 0.5 as downmix_into makes it, so that no mono mix need be stored.
struct MonoSource {
    const float* p;
    float at(std::size_t i) const { return p[i]; }
    MonoSource from(std::size_t i) const { return {p + i}; }
#ifdef QUORVANE_OVERVIEW_LANES
    __m128 four(std::size_t i) const { return _mm_loadu_ps(p + i); }
#endif
};

struct StereoSource {
    const float* lr;
    float at(std::size_t i) const { return (lr[2 * i] + lr[2 * i + 1]) * 0.5f; }
    StereoSource from(std::size_t i) const { return {lr + 2 * i}; }
#ifdef QUORVANE_OVERVIEW_LANES
    __m128 four(std::size_t i) const {
        const __m128 a = _mm_loadu_ps(lr + 2 * i), b = _mm_loadu_ps(lr + 2 * i + 4);
        const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_mul_ps(_mm_add_ps(l, r), _mm_set1_ps(0.5f));
    }
#endif
};

OverviewBin finish_bin(float peak, float sum, float low_sum, std::size_t len) {
    OverviewBin bin;
    bin.peak = peak;
    bin.rms = std::sqrt(sum / static_cast<float>(len));
    bin.low = sum > 0.0f ? std::clamp(low_sum / sum, 0.0f, 1.0f) : 0.0f;
    return bin;
}

// One block, sample after sample, the filter state carried in `g`.
template <class Source>
OverviewBin block_bin(Source x, std::size_t len, float c, float& g) {
    float peak = 0.0f;
    float sum = 0.0f;
    float low_sum = 0.0f;
    for (std::size_t i = 0; i < len; ++i) {
        const float v = x.at(i);
        g = g + (v - g) * c;
        const float a = std::fabs(v);
        if (a > peak) peak = a;  // a NaN never compares greater
        sum = sum + v * v;
        low_sum = low_sum + g * g;
    }
    return finish_bin(peak, sum, low_sum, len);
}

// The bins of `n` samples (the last block what remains), written to `out`.
template <class Source>
void serial_bins(Source x, std::size_t n, float c, float& g, OverviewBin* out) {
    for (std::size_t start = 0; start < n; start += OVERVIEW_BIN_FRAMES)
        *out++ = block_bin(x.from(start), std::min(OVERVIEW_BIN_FRAMES, n - start), c, g);
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

#ifdef QUORVANE_OVERVIEW_LANES

// The low-pass is a chain, each sample waiting for the one before, so a single pass is bound
// by the latency of that chain. The lanes run it over LANES runs of whole blocks side by side,
// with the same operations in the same order per sample, so each lane's bins are exactly
// those of one pass, provided the lane starts from the state the run before it leaves. That
// state is not known yet: each lane first runs the filter over the samples before its run
// (WARM_UP_DECAY / c of them, after which a difference in the starting state has shrunk by
// e^-WARM_UP_DECAY, far below a float's resolution), and its starting state is then checked
// bit for bit against the end state of the lane before it. Where they differ (a NaN, or the
// state stuck at a denormal through digital silence), the lane's blocks are recomputed one by
// one from the true state until the two states meet.
constexpr std::size_t LANES = 8;
constexpr float WARM_UP_DECAY = 32.0f;
// Blocks whose end state each lane keeps for the check.
constexpr std::size_t CHECKPOINTS = 16;

struct Lanes {
    __m128 g[2], peak[2], sum[2], low[2];
};

inline void step(Lanes& s, int h, __m128 x, __m128 c, __m128 abs_mask) {
    s.g[h] = _mm_add_ps(s.g[h], _mm_mul_ps(_mm_sub_ps(x, s.g[h]), c));
    s.peak[h] = _mm_max_ps(_mm_and_ps(x, abs_mask), s.peak[h]);  // a NaN keeps the old peak
    s.sum[h] = _mm_add_ps(s.sum[h], _mm_mul_ps(x, x));
    s.low[h] = _mm_add_ps(s.low[h], _mm_mul_ps(s.g[h], s.g[h]));
}

inline void filter_only(Lanes& s, int h, __m128 x, __m128 c) {
    s.g[h] = _mm_add_ps(s.g[h], _mm_mul_ps(_mm_sub_ps(x, s.g[h]), c));
}

// Four samples from each lane's source at `t`, turned so that x[h][i] holds sample t + i of
// lanes 4h..4h+3.
template <class Source>
inline void load_turned(const Source* p, std::size_t t, __m128 (&x)[2][4]) {
    for (int h = 0; h < 2; ++h) {
        __m128 a = p[4 * h].four(t), b = p[4 * h + 1].four(t);
        __m128 c = p[4 * h + 2].four(t), d = p[4 * h + 3].four(t);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        x[h][0] = a;
        x[h][1] = b;
        x[h][2] = c;
        x[h][3] = d;
    }
}

// Writes the bins of the first LANES * q whole blocks of `x` to `out` and returns that block
// count, 0 when the runs would be too short for the warm-up.
template <class Source>
std::size_t lane_bins(Source x, std::size_t n, float c, float& g, OverviewBin* out) {
    if (!(c >= 1e-4f) || !(c <= 1.0f)) return 0;
    const std::size_t q = n / OVERVIEW_BIN_FRAMES / LANES;  // blocks per lane
    const std::size_t run = q * OVERVIEW_BIN_FRAMES;
    const std::size_t warm = (static_cast<std::size_t>(std::ceil(WARM_UP_DECAY / c)) + 3) / 4 * 4;
    if (q < 2 || warm > run) return 0;

    const __m128 cv = _mm_set1_ps(c);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    Source p[LANES];
    Lanes s;
    for (int h = 0; h < 2; ++h) s.g[h] = _mm_setzero_ps();

    // Warm-up: lane k over the samples before its run (lane 0 starts from the true state and
    // only keeps the others company).
    for (std::size_t k = 0; k < LANES; ++k) p[k] = x.from((k == 0 ? run : k * run) - warm);
    for (std::size_t t = 0; t < warm; t += 4) {
        __m128 v[2][4];
        load_turned(p, t, v);
        for (int i = 0; i < 4; ++i) {
            filter_only(s, 0, v[0][i], cv);
            filter_only(s, 1, v[1][i], cv);
        }
    }
    alignas(16) float start[LANES];
    _mm_store_ps(start, s.g[0]);
    _mm_store_ps(start + 4, s.g[1]);
    start[0] = g;
    s.g[0] = _mm_load_ps(start);
    s.g[1] = _mm_load_ps(start + 4);

    alignas(16) float checkpoint[CHECKPOINTS][LANES];
    alignas(16) float peak[LANES], sum[LANES], low[LANES];
    for (std::size_t k = 0; k < LANES; ++k) p[k] = x.from(k * run);
    for (std::size_t j = 0; j < q; ++j) {
        for (int h = 0; h < 2; ++h) s.peak[h] = s.sum[h] = s.low[h] = _mm_setzero_ps();
        const std::size_t base = j * OVERVIEW_BIN_FRAMES;
        for (std::size_t t = 0; t < OVERVIEW_BIN_FRAMES; t += 4) {
            __m128 v[2][4];
            load_turned(p, base + t, v);
            for (int i = 0; i < 4; ++i) {
                step(s, 0, v[0][i], cv, abs_mask);
                step(s, 1, v[1][i], cv, abs_mask);
            }
        }
        for (int h = 0; h < 2; ++h) {
            _mm_store_ps(peak + 4 * h, s.peak[h]);
            _mm_store_ps(sum + 4 * h, s.sum[h]);
            _mm_store_ps(low + 4 * h, s.low[h]);
        }
        for (std::size_t k = 0; k < LANES; ++k)
            out[k * q + j] = finish_bin(peak[k], sum[k], low[k], OVERVIEW_BIN_FRAMES);
        if (j < CHECKPOINTS) {
            _mm_store_ps(checkpoint[j], s.g[0]);
            _mm_store_ps(checkpoint[j] + 4, s.g[1]);
        }
    }
    alignas(16) float end[LANES];
    _mm_store_ps(end, s.g[0]);
    _mm_store_ps(end + 4, s.g[1]);

    // Lane 0 is exact; each next lane is once its start matches the end before it.
    float state = end[0];
    for (std::size_t k = 1; k < LANES; ++k) {
        if (same_bits(start[k], state)) {
            state = end[k];
            continue;
        }
        const Source lane = x.from(k * run);
        bool met = false;
        for (std::size_t j = 0; j < q; ++j) {
            out[k * q + j] = block_bin(lane.from(j * OVERVIEW_BIN_FRAMES), OVERVIEW_BIN_FRAMES, c, state);
            if (j < CHECKPOINTS && same_bits(state, checkpoint[j][k])) {
                met = true;
                break;
            }
        }
        if (met) state = end[k];
    }
    g = state;
    return LANES * q;
}

#endif

template <class Source>
void append_bins(Source x, std::size_t n, float c, float& g, std::vector<OverviewBin>& out) {
    const std::size_t first = out.size();
    out.resize(first + (n + OVERVIEW_BIN_FRAMES - 1) / OVERVIEW_BIN_FRAMES);
    OverviewBin* bins = out.data() + first;
    std::size_t done = 0;
#ifdef QUORVANE_OVERVIEW_LANES
    done = lane_bins(x, n, c, g, bins);
#endif
    const std::size_t at = done * OVERVIEW_BIN_FRAMES;
    serial_bins(x.from(at), n - at, c, g, bins + done);
}

}  // namespace

void compute_overview_bins(std::span<const float> mono, float c, float& g,
                           std::vector<OverviewBin>& out) {
    append_bins(MonoSource{mono.data()}, mono.size(), c, g, out);
}

void compute_overview_bins_of_stereo(std::span<const float> interleaved, float c, float& g,
                                     std::vector<OverviewBin>& out) {
    append_bins(StereoSource{interleaved.data()}, interleaved.size() / 2, c, g, out);
}

void downmix_into(std::span<const float> interleaved, float* mono) {
    const std::size_t frames = interleaved.size() / 2;
    const StereoSource x{interleaved.data()};
    std::size_t i = 0;
#ifdef QUORVANE_OVERVIEW_LANES
    for (; i + 4 <= frames; i += 4) _mm_storeu_ps(mono + i, x.four(i));
#endif
    for (; i < frames; ++i) mono[i] = x.at(i);
}

float overview_lowpass_coefficient(std::uint32_t rate) {
    return 1.0f - std::exp(-1256.6371f / static_cast<float>(rate));
}

std::vector<OverviewBin> build_waveform_overview(std::span<const float> mono, std::uint32_t rate) {
    std::vector<OverviewBin> out;
    out.reserve((mono.size() + OVERVIEW_BIN_FRAMES - 1) / OVERVIEW_BIN_FRAMES);
    float g = 0.0f;
    compute_overview_bins(mono, overview_lowpass_coefficient(rate), g, out);
    return out;
}

}  // namespace quorvane
