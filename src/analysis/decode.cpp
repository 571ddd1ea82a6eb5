#include "analysis/decode.h"

#include "analysis/damage_guard.h"
#include "analysis/key.h"
#include "analysis/media.h"
#include "analysis/tempo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_DECODE_SSE 1
#endif

namespace quorvane {

namespace {

// The up-front reservation of a compressed track: this many frames per byte of the file,
// about 44 kbit/s at 44.1 kHz, below the music codecs' usual rates.
constexpr double USUAL_COMPRESSED_FRAMES_PER_BYTE = 8.0;

// A decoded buffer holding a sample beyond this (+6 dB over full scale) is damage, not music:
// lossy decoders overshoot full scale by a few decibels at most, while a corrupted gain field
// gives values in the thousands. Such a buffer becomes silence of the same length, so the rest
// of the track keeps its timing; every other sample is bounded to full scale.
constexpr float DAMAGED_LEVEL = 2.0f;

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

#ifdef QUORVANE_DECODE_SSE
// Four samples as floats, before scaling to full scale.
template <class T>
__m128 load4(const T* p);
template <>
__m128 load4(const float* p) { return _mm_loadu_ps(p); }
template <>
__m128 load4(const std::int16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
template <>
__m128 load4(const std::int32_t* p) { return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
#endif

void check_alloc(const void* p) {
    if (!p) throw std::bad_alloc();
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

template <class T>
float to_float(T v);
template <>
float to_float(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
template <>
float to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
template <>
float to_float(std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); }
template <>
float to_float(std::int64_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0)); }
template <>
float to_float(float v) { return finite_or_zero(v); }
template <>
float to_float(double v) { return finite_or_zero(static_cast<float>(v)); }

template <class T>
constexpr float FULL_SCALE = 1.0f;
template <>
constexpr float FULL_SCALE<std::int16_t> = 1.0f / 32768.0f;
template <>
constexpr float FULL_SCALE<std::int32_t> = 1.0f / 2147483648.0f;

template <class T>
constexpr bool HAS_VECTOR_PATH = false;
#ifdef QUORVANE_DECODE_SSE
template <>
constexpr bool HAS_VECTOR_PATH<float> = true;
template <>
constexpr bool HAS_VECTOR_PATH<std::int16_t> = true;
template <>
constexpr bool HAS_VECTOR_PATH<std::int32_t> = true;

// Four samples converted as `to_float` converts them; float samples that are not finite
// become 0, and the largest magnitude is kept in `peak`.
template <class T>
__m128 convert4(const T* p, __m128& peak) {
    const __m128 v = load4(p);
    if constexpr (std::is_same_v<T, float>) {
        const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
        peak = _mm_max_ps(peak, _mm_and_ps(magnitude, finite));
        return _mm_and_ps(v, finite);
    } else {
        return _mm_mul_ps(v, _mm_set1_ps(FULL_SCALE<T>));
    }
}

float largest(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
}
#endif

// Left = channel 0, right = channel 1 (or channel 0 again for a single channel); the other
// channels are dropped. `lr` has room for the frame's samples x 2. Returns the largest
// magnitude written, for samples that are floating point (0 otherwise).
template <class T>
float frame_to_stereo(const AVFrame& f, int channels, bool planar, float* lr) {
    const auto n = static_cast<std::size_t>(f.nb_samples);
    const int right = channels >= 2 ? 1 : 0;
    float peak = 0.0f;
    auto take = [&peak](float v) {
        if constexpr (std::is_floating_point_v<T>) peak = std::max(peak, std::fabs(v));
        return v;
    };
    if (planar) {
        const T* l = reinterpret_cast<const T*>(f.extended_data[0]);
        const T* r = reinterpret_cast<const T*>(f.extended_data[right]);
        std::size_t i = 0;
#ifdef QUORVANE_DECODE_SSE
        if constexpr (HAS_VECTOR_PATH<T>) {
            __m128 top = _mm_setzero_ps();
            for (; i + 4 <= n; i += 4) {
                const __m128 a = convert4(l + i, top), b = convert4(r + i, top);
                _mm_storeu_ps(lr + 2 * i, _mm_unpacklo_ps(a, b));
                _mm_storeu_ps(lr + 2 * i + 4, _mm_unpackhi_ps(a, b));
            }
            peak = largest(top);
        }
#endif
        for (; i < n; ++i) {
            lr[2 * i] = take(to_float(l[i]));
            lr[2 * i + 1] = take(to_float(r[i]));
        }
    } else if (channels == 2) {  // already interleaved stereo: one straight loop
        const T* d = reinterpret_cast<const T*>(f.extended_data[0]);
        const std::size_t count = n * 2;
        std::size_t i = 0;
#ifdef QUORVANE_DECODE_SSE
        if constexpr (HAS_VECTOR_PATH<T>) {
            __m128 top = _mm_setzero_ps();
            for (; i + 4 <= count; i += 4) _mm_storeu_ps(lr + i, convert4(d + i, top));
            peak = largest(top);
        }
#endif
        for (; i < count; ++i) lr[i] = take(to_float(d[i]));
    } else {
        const T* d = reinterpret_cast<const T*>(f.extended_data[0]);
        const auto step = static_cast<std::size_t>(channels);
        for (std::size_t i = 0; i < n; ++i) {
            lr[2 * i] = take(to_float(d[i * step]));
            lr[2 * i + 1] = take(to_float(d[i * step + static_cast<std::size_t>(right)]));
        }
    }
    return peak;
}

// Full scale for a buffer of floating-point samples (integer samples cannot leave it), given
// the buffer's largest magnitude. True when the buffer was damage and is silence now.
bool bound_to_full_scale(std::span<float> lr, float peak) {
    if (peak <= 1.0f) return false;
    if (peak > DAMAGED_LEVEL) {
        std::fill(lr.begin(), lr.end(), 0.0f);
        return true;
    }
    for (float& v : lr) v = std::clamp(v, -1.0f, 1.0f);
    return false;
}

// Writes a frame's stereo samples (nb_samples x 2 of them) to `lr`; true when they were
// damage and became silence.
using StereoReader = bool (*)(const AVFrame& f, int channels, bool planar, float* lr);

template <class T>
bool read_stereo(const AVFrame& f, int channels, bool planar, float* lr) {
    const float peak = frame_to_stereo<T>(f, channels, planar, lr);
    if constexpr (std::is_floating_point_v<T>)
        return bound_to_full_scale(std::span<float>(lr, static_cast<std::size_t>(f.nb_samples) * 2), peak);
    return false;
}

// nullptr for a sample format we cannot read.
StereoReader stereo_reader(AVSampleFormat fmt) {
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: return read_stereo<std::uint8_t>;
        case AV_SAMPLE_FMT_S16: return read_stereo<std::int16_t>;
        case AV_SAMPLE_FMT_S32: return read_stereo<std::int32_t>;
        case AV_SAMPLE_FMT_S64: return read_stereo<std::int64_t>;
        case AV_SAMPLE_FMT_FLT: return read_stereo<float>;
        case AV_SAMPLE_FMT_DBL: return read_stereo<double>;
        default: return nullptr;
    }
}

// Collects the stereo samples at the rate of the first decoded buffer. A stream whose rate
// changes later (joined files) has its later buffers converted to that first rate, so the
// whole track plays at its true speed.
class StereoCollector {
public:
    SampleBlock samples;
    std::uint32_t rate = 0;
    std::uint64_t sound_frames = 0;  // frames that came from decoded audio, not from silence
    std::uint64_t last_frames = 0;   // the length of the last decoded buffer
    bool last_damaged = false;       // the last buffer was damage, silence now

    // False for a buffer that cannot be taken (no channels, a rate no real file has, a
    // sample type we cannot read): it counts as a failed packet.
    bool add(const AVFrame& f) {
        const int channels = f.ch_layout.nb_channels;
        if (channels <= 0 || f.nb_samples <= 0 || f.sample_rate < static_cast<int>(MIN_TRACK_RATE) ||
            f.sample_rate > static_cast<int>(MAX_TRACK_RATE))
            return false;
        const auto format = static_cast<AVSampleFormat>(f.format);
        const StereoReader read = stereo_reader(format);
        if (!read) return false;
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const auto frame_rate = static_cast<std::uint32_t>(f.sample_rate);
        if (rate == 0) rate = frame_rate;
        const auto count = static_cast<std::size_t>(f.nb_samples) * 2;
        last_frames = static_cast<std::uint64_t>(f.nb_samples) * rate / frame_rate;
        if (frame_rate == rate) {
            flush_converter();
            last_damaged = read(f, channels, planar, samples.extend(count));  // straight into the track
        } else {
            scratch_.resize(count);
            last_damaged = read(f, channels, planar, scratch_.data());
        }
        if (!last_damaged) sound_frames += last_frames;
        if (frame_rate == rate) return true;
        if (!converter_ || converter_rate_ != frame_rate) start_converter(frame_rate);
        convert(scratch_.data(), f.nb_samples);
        return true;
    }

    // Silence in place of audio that failed to decode, so that the rest keeps its timing.
    void add_silence(std::size_t frames) {
        if (frames == 0) return;
        flush_converter();
        float* out = samples.extend(frames * 2);
        std::fill_n(out, frames * 2, 0.0f);
    }

    // The frames from `frame` on become silence: decoded from damage that the decoder
    // reported only in its log.
    void silence_since(std::size_t frame) {
        if (frame * 2 >= samples.size()) return;
        const std::size_t frames = samples.size() / 2 - frame;
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(frame * 2), samples.end(), 0.0f);
        sound_frames -= std::min<std::uint64_t>(sound_frames, frames);
    }

    // Silence as long as a decoded buffer, at the track's rate.
    void add_silence_of(const AVFrame& f) {
        if (f.nb_samples <= 0 || f.sample_rate <= 0) return;
        const auto frame_rate = static_cast<std::uint64_t>(f.sample_rate);
        add_silence(static_cast<std::size_t>(static_cast<std::uint64_t>(f.nb_samples) * (rate ? rate : frame_rate) / frame_rate));
    }

    void finish() { flush_converter(); }

private:
    void start_converter(std::uint32_t from) {
        flush_converter();
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &stereo,
                                AV_SAMPLE_FMT_FLT, static_cast<int>(from), 0, nullptr) < 0 ||
            !s)
            throw std::bad_alloc();
        converter_.reset(s);
        if (swr_init(s) < 0) throw std::bad_alloc();
        converter_rate_ = from;
    }

    void convert(const float* in, int frames) {
        const int room = swr_get_out_samples(converter_.get(), frames);
        if (room <= 0) return;
        converted_.resize(static_cast<std::size_t>(room) * 2);
        auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
        const auto* src = reinterpret_cast<const std::uint8_t*>(in);
        const int got = swr_convert(converter_.get(), &out, room, in ? &src : nullptr, in ? frames : 0);
        if (got <= 0) return;
        // The filter rings past full scale on steep edges: bounded like every other sample.
        const std::span<float> converted(converted_.data(), static_cast<std::size_t>(got) * 2);
        for (float& v : converted) v = std::clamp(v, -1.0f, 1.0f);
        samples.append(converted);
    }

    void flush_converter() {
        if (!converter_) return;
        convert(nullptr, 0);
        converter_.reset();
        converter_rate_ = 0;
    }

    std::vector<float> scratch_;  // one buffer's stereo frames before rate conversion, reused
    std::vector<float> converted_;
    std::unique_ptr<SwrContext, SwrDeleter> converter_;
    std::uint32_t converter_rate_ = 0;
};

// Follows the stereo samples as they arrive: the mono mix of each new run of whole overview
// bins and the bins themselves, computed while those samples are still in the cache. The
// whole mono mix is kept only when the analysis needs it; otherwise the bins are made from
// the stereo frames directly and no mono mix is stored. Bins come out exactly as from the
// whole mono mix at once.
class MonoFollower {
public:
    explicit MonoFollower(bool keep_mono) : keep_(keep_mono) {}

    SampleBlock mono;  // the whole mono mix, when kept
    std::vector<OverviewBin> overview;

    SampleBlock* kept_mono() { return keep_ ? &mono : nullptr; }

    // Takes the stereo frames not yet followed: every whole bin, or all of them at the end.
    void follow(const SampleBlock& stereo, std::uint32_t rate, bool last) {
        if (rate == 0) return;
        const float c = overview_lowpass_coefficient(rate);
        const std::size_t frames = stereo.size() / 2;
        const std::size_t upto = last ? frames : frames / OVERVIEW_BIN_FRAMES * OVERVIEW_BIN_FRAMES;
        // Whole runs only until the end: the bins of a long run come out several at a time.
        if (!last && upto - done_ < CHUNK) return;
        while (done_ < upto) {
            const std::size_t n = std::min(upto - done_, CHUNK);
            const std::span<const float> frames_lr(stereo.data() + 2 * done_, 2 * n);
            if (keep_) {
                float* out = mono.extend(n);
                downmix_into(frames_lr, out);
                compute_overview_bins(std::span<const float>(out, n), c, g_, overview);
            } else {
                compute_overview_bins_of_stereo(frames_lr, c, g_, overview);
            }
            done_ += n;
        }
    }

private:
    // A run's stereo samples (512 KiB) and its mono mix are still in the core's cache.
    static constexpr std::size_t CHUNK = 256 * OVERVIEW_BIN_FRAMES;

    bool keep_;
    std::size_t done_ = 0;  // frames followed
    float g_ = 0.0f;  // the overview's low-pass state
};

// Read errors that end the decode with an error; any other (an input/output error, which is
// how a cut file ends) keeps what was decoded.
bool is_fatal_read_error(int err) {
    return err == AVERROR_INVALIDDATA || err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS) ||
           err == AVERROR_BUG || err == AVERROR_BUG2;
}

// The length the container declares, in frames at the stream's rate; 0 when it declares none.
double declared_frames(const AVFormatContext& fmt, const AVStream& st) {
    double seconds = 0.0;
    if (st.duration > 0 && st.time_base.den > 0)
        seconds = static_cast<double>(st.duration) * av_q2d(st.time_base);
    else if (fmt.duration > 0)
        seconds = static_cast<double>(fmt.duration) / AV_TIME_BASE;
    const int rate = st.codecpar->sample_rate;
    return seconds > 0.0 && rate > 0 ? seconds * rate : 0.0;
}

// The file's size in bytes, or -1 when the reader cannot tell.
std::int64_t file_bytes(const AVFormatContext& fmt) { return fmt.pb ? avio_size(fmt.pb) : -1; }

// The most frames `bytes` of the track's codec can hold in a real file. PCM and ADPCM hold
// exactly their bits' worth. MPEG audio's smallest frames (8 kbit/s at 8 kHz) hold 8 frames a
// byte. Any other codec stays far below 8192 frames a byte even on digital silence, where FLAC's
// largest constant blocks give about 6000 and the lossy codecs' empty packets a few hundred;
// only a synthesiser (a tracker module, a chip-music file) turns a few bytes into hours. A
// packet's worth more is allowed for the smallest files.
double most_frames_for_size(const AVCodecParameters& par, std::int64_t bytes) {
    constexpr double MOST_FRAMES_PER_BYTE = 8192.0;
    constexpr double MOST_MPEG_FRAMES_PER_BYTE = 64.0;
    constexpr double SLACK_FRAMES = 65536.0;
    const int bits = av_get_bits_per_sample(par.codec_id);  // 0 for a compressed codec
    const double channels = std::max(1, par.ch_layout.nb_channels);
    const double b = static_cast<double>(bytes);
    double per_byte = MOST_FRAMES_PER_BYTE;
    if (bits > 0)
        per_byte = 2.0 * 8.0 / (bits * channels);
    else if (par.codec_id == AV_CODEC_ID_MP1 || par.codec_id == AV_CODEC_ID_MP2 || par.codec_id == AV_CODEC_ID_MP3)
        per_byte = MOST_MPEG_FRAMES_PER_BYTE;
    return b * per_byte + SLACK_FRAMES;
}

std::string kilobytes(std::int64_t bytes) { return fmt::format("{} Ko", (bytes + 1023) / 1024); }

// A length for the user: whole minutes, or seconds below one.
std::string length_text(double frames, std::uint32_t rate) {
    const double seconds = frames / std::max<std::uint32_t>(rate, 1);
    if (seconds < 60.0) return fmt::format("{} s", static_cast<std::uint64_t>(seconds));
    return fmt::format("{} min", static_cast<std::uint64_t>(seconds / 60.0));
}

// A declared length that the file cannot hold: longer than any track may be, or beyond what
// its bytes can hold. A length that FFmpeg only guessed from the bit rate and the size says
// nothing about the file and is not judged.
std::optional<std::string> impossible_length(const AVFormatContext& fmt, const AVStream& st, std::uint64_t max_frames) {
    if (fmt.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    const double frames = declared_frames(fmt, st);
    const std::int64_t bytes = file_bytes(fmt);
    if (!(frames > 0.0) || bytes <= 0) return std::nullopt;
    const int rate = st.codecpar->sample_rate;
    if (frames > most_frames_for_size(*st.codecpar, bytes)) {
        return fmt::format("durée impossible : {} annoncées pour {}", length_text(frames, static_cast<std::uint32_t>(rate)),
                           kilobytes(bytes));
    }
    if (frames > static_cast<double>(max_frames)) return too_long_text(max_frames, static_cast<std::uint32_t>(rate));
    return std::nullopt;
}

// A compressed codec whose frames carry no checksum that the decoder checks: damage in them
// decodes as sound. (FLAC and WavPack check every frame; PCM has no frames to damage.)
bool unchecked_frames(AVCodecID id) {
    return id != AV_CODEC_ID_FLAC && id != AV_CODEC_ID_WAVPACK && av_get_bits_per_sample(id) == 0;
}

// What a read or decode error means for the user, in the program's words where the reason is
// known; FFmpeg's own text otherwise.
std::string error_reason(int err) {
    if (err == AVERROR_INVALIDDATA) return "fichier endommagé";
    if (err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS))
        return "fichier endommagé ou fonction non prise en charge";
    return av_error_text(err);
}

// Where the next WavPack block's signature lies in the file, from `from` on: NO_WAVPACK_BLOCK
// when none does, UNSEEN_WAVPACK_BLOCKS when the reader cannot look. The reader is left where
// it was.
constexpr std::int64_t NO_WAVPACK_BLOCK = -1, UNSEEN_WAVPACK_BLOCKS = -2;
std::int64_t next_wavpack_block(AVIOContext* pb, std::int64_t from) {
    if (!pb || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return UNSEEN_WAVPACK_BLOCKS;
    const std::int64_t back = avio_tell(pb);
    std::int64_t found = NO_WAVPACK_BLOCK;
    if (avio_seek(pb, from, SEEK_SET) == from) {
        std::vector<std::uint8_t> chunk(65536 + 3);
        std::size_t kept = 0;  // the last bytes of the previous chunk, for a signature across two
        std::int64_t chunk_at = from;  // where chunk[0] lies in the file
        for (;;) {
            const int got = avio_read(pb, chunk.data() + kept, 65536);
            if (got <= 0) break;
            const std::size_t n = kept + static_cast<std::size_t>(got);
            for (std::size_t i = 0; i + 4 <= n && found < 0; ++i)
                if (std::memcmp(&chunk[i], "wvpk", 4) == 0) found = chunk_at + static_cast<std::int64_t>(i);
            if (found >= 0) break;
            const std::size_t next_kept = std::min<std::size_t>(3, n);
            chunk_at += static_cast<std::int64_t>(n - next_kept);
            std::memmove(chunk.data(), chunk.data() + n - next_kept, next_kept);
            kept = next_kept;
        }
    }
    avio_seek(pb, back, SEEK_SET);
    return found;
}

// Reserves the stereo samples (and the mono mix, when kept) for the expected length. The
// container's duration is trusted only as far as the file's size allows: a PCM file holds
// exactly its bytes' worth of frames, a compressed one is reserved for a usual rate, so that a
// damaged header cannot ask for an absurd block. A track beyond the estimate grows as it
// decodes. Room reserved beyond what is decoded costs address space only and is given back at
// the end.
void reserve_from_duration(SampleBlock& samples, SampleBlock* mono, const AVFormatContext& fmt,
                           const AVStream& st, std::uint64_t max_frames) {
    const double declared = declared_frames(fmt, st);
    const std::int64_t bytes = file_bytes(fmt);
    if (!(declared > 0.0) || bytes <= 0) return;
    const AVCodecParameters& par = *st.codecpar;
    const int bits = av_get_bits_per_sample(par.codec_id);  // 0 for a compressed codec
    const double channels = std::max(1, par.ch_layout.nb_channels);
    const double most_frames = bits > 0 ? static_cast<double>(bytes) * 8.0 / (bits * channels)
                                        : static_cast<double>(bytes) * USUAL_COMPRESSED_FRAMES_PER_BYTE;
    const double frames = std::min({declared, most_frames, static_cast<double>(max_frames)});
    const double wanted = (frames + 8192.0) * 1.01;
    try {
        samples.reserve(static_cast<std::size_t>(wanted) * 2);
        if (mono) mono->reserve(static_cast<std::size_t>(wanted));
    } catch (const std::bad_alloc&) {
        // Not worth failing for: growth will tell whether the track fits.
    }
}

bool integer_pcm(AVCodecID id);

// Headers that no real file has: a PCM sample size of 0 or beyond 32 bits for integers, a
// block that is not one sample per channel, a rate outside the recorded ones, no channels.
// Decoding them gives full-scale noise or absurd lengths, so the file is refused instead,
// with the value that no file has.
std::optional<std::string> impossible_header(const AVCodecParameters& par) {
    const int channels = par.ch_layout.nb_channels;
    if (channels <= 0) return std::string("aucun canal");
    if (par.sample_rate != 0 && (par.sample_rate < static_cast<int>(MIN_TRACK_RATE) ||
                                 par.sample_rate > static_cast<int>(MAX_TRACK_RATE)))
        return fmt::format("fréquence de {} Hz", par.sample_rate);
    const bool pcm = par.codec_id >= AV_CODEC_ID_FIRST_AUDIO && par.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const int bits = av_get_bits_per_sample(par.codec_id);
    if (!pcm || bits <= 0) return std::nullopt;
    if (integer_pcm(par.codec_id) && (par.bits_per_coded_sample < 0 || par.bits_per_coded_sample > 32))
        return fmt::format("échantillons de {} bits", par.bits_per_coded_sample);
    if (par.block_align != 0 && par.block_align != channels * bits / 8)
        return fmt::format("blocs de {} octets pour {} canaux de {} bits", par.block_align, channels, bits);
    return std::nullopt;
}

std::string damaged_header_text(const std::string& value) {
    return fmt::format("fichier endommagé : en-tête impossible ({})", value);
}

// The sample size an AIFF file's COMM chunk declares: the demuxer reads any size up to 8 as
// 8-bit samples and keeps only that, so a size of 0 would decode 16-bit audio as twice as
// much noise. The reader is left where it was.
std::optional<int> aiff_sample_size(AVIOContext* pb) {
    if (!pb || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
    const std::int64_t back = avio_tell(pb);
    std::optional<int> size;
    if (avio_seek(pb, 12, SEEK_SET) == 12) {
        for (int chunk = 0; chunk < 64; ++chunk) {
            std::uint8_t tag[4];
            if (avio_read(pb, tag, 4) != 4) break;
            const std::uint32_t length = avio_rb32(pb);
            if (std::memcmp(tag, "COMM", 4) == 0) {
                if (length >= 18 && avio_skip(pb, 6) >= 0) size = avio_rb16(pb);
                break;
            }
            if (avio_feof(pb) || avio_skip(pb, static_cast<std::int64_t>(length) + (length & 1)) < 0) break;
        }
    }
    avio_seek(pb, back, SEEK_SET);
    return size;
}

bool integer_pcm(AVCodecID id) {
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT && av_get_bits_per_sample(id) > 0 &&
           id != AV_CODEC_ID_PCM_F32LE && id != AV_CODEC_ID_PCM_F32BE && id != AV_CODEC_ID_PCM_F64LE &&
           id != AV_CODEC_ID_PCM_F64BE && id != AV_CODEC_ID_PCM_F16LE && id != AV_CODEC_ID_PCM_F24LE;
}

// The longest stretch a disk loses of a track: a gap in its times that is longer is a time that
// was damaged itself.
constexpr double LONGEST_LOSS_SECONDS = 30.0;

// MP3 and ADTS files are frames one after another without times of their own: FFmpeg counts
// times from the frames it finds, so a stretch of destroyed bytes passes without a gap in
// them, and everything after it would play early. The bytes tell how long the stretch was:
// the MP3 parser hands every byte out in a packet, and those that no frame header claims (a
// packet that begins with no header, or what follows a frame's own length) become silence of
// as many whole packets as the same bytes held in the last undamaged frames, before the next
// frame whose header holds. The ADTS reader itself passes over bytes without a frame header,
// and the parser above it sees only the frames: what the reader has read beyond the packets
// handed out grows by those bytes, once the reading is steady again (the parser holds back
// nothing). Less than half a frame (stray bytes between frames), an ID3v2 tag between frames
// and whatever follows the last frame are no loss.
class UnclaimedBytes {
public:
    UnclaimedBytes(const AVFormatContext& format, const AVCodecParameters& par)
        : pb_(format.pb), channels_(par.ch_layout.nb_channels) {
        if (std::strcmp(format.iformat->name, "mp3") == 0 &&
            (par.codec_id == AV_CODEC_ID_MP1 || par.codec_id == AV_CODEC_ID_MP2 || par.codec_id == AV_CODEC_ID_MP3))
            kind_ = FrameHeaders::mpeg_audio;
        else if (std::strcmp(format.iformat->name, "aac") == 0 && par.codec_id == AV_CODEC_ID_AAC)
            kind_ = FrameHeaders::adts;
    }

    // Before packet `p` is decoded, the reader standing at `read_to`: the frames of silence at
    // `rate` that go before it.
    std::uint64_t before(const AVPacket& p, std::int64_t read_to, std::uint32_t rate) {
        own_.reset();
        if (!kind_) return 0;
        const auto size = static_cast<std::size_t>(p.size);
        size_ = size;
        bool steady = true;
        if (*kind_ == FrameHeaders::adts && pb_) {
            handed_out_ += p.size;
            const std::int64_t beyond = read_to - handed_out_;
            steady = beyond == read_beyond_;
            read_beyond_ = beyond;
            if (steady) {
                if (steady_beyond_ >= 0 && beyond > steady_beyond_)
                    unclaimed_ += static_cast<std::uint64_t>(untagged(steady_at_, read_to - p.size, beyond - steady_beyond_));
                steady_beyond_ = beyond;
                steady_at_ = read_to;
            }
        }
        own_ = declared_frame_bytes(*kind_, p.data, size, channels_, stream_header_);
        if (!own_) return 0;
        std::uint64_t lacking = 0;
        if (*own_ > 0) {
            if (!stream_header_) stream_header_ = fixed_header(*kind_, p.data);
            if (steady) lacking = unclaimed_frames(rate);
            if (*own_ < size && id3v2_tag_bytes(p.data + *own_, size - *own_) == 0) unclaimed_ += size - *own_;
        } else if (id3v2_tag_bytes(p.data, size) == 0) {
            unclaimed_ += size;
        }
        return lacking;
    }

    // After the packet decoded to `decoded` frames.
    void after(std::uint64_t decoded, bool damaged) {
        if (!own_) return;
        if (*own_ == 0) {
            unclaimed_given_ += decoded;
        } else if (!damaged && *own_ == size_ && decoded > 0) {
            recent_sum_ += *own_;
            if (recent_count_ >= RECENT_FRAMES) recent_sum_ -= recent_bytes_[recent_count_ % RECENT_FRAMES];
            recent_bytes_[recent_count_++ % RECENT_FRAMES] = static_cast<std::uint32_t>(*own_);
            frames_per_packet_ = decoded;
        }
    }

private:
    static constexpr std::size_t RECENT_FRAMES = 32;

    // The bytes of the `n` read past between `from` and `to` that are not ID3v2 tags (which
    // the reader takes as the stream's tags); the reader is left where it was.
    std::int64_t untagged(std::int64_t from, std::int64_t to, std::int64_t n) {
        constexpr std::int64_t MOST_LOOKED_AT = 4 << 20;
        const std::int64_t back = avio_tell(pb_);
        std::vector<std::uint8_t> seen(static_cast<std::size_t>(std::clamp<std::int64_t>(to - from, 0, MOST_LOOKED_AT)));
        std::int64_t tags = 0;
        if (!seen.empty() && avio_seek(pb_, from, SEEK_SET) == from) {
            const int got = avio_read(pb_, seen.data(), static_cast<int>(seen.size()));
            for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got);) {
                const std::size_t tag = seen[i] == 'I' ? id3v2_tag_bytes(&seen[i], static_cast<std::size_t>(got) - i) : 0;
                tags += static_cast<std::int64_t>(tag);
                i += tag > 0 ? tag : 1;
            }
        }
        avio_seek(pb_, back, SEEK_SET);
        return std::max<std::int64_t>(0, n - tags);
    }

    // The silence that the unclaimed bytes stand for, beyond what their packets gave already.
    std::uint64_t unclaimed_frames(std::uint32_t rate) {
        const std::uint64_t bytes = unclaimed_, given = unclaimed_given_;
        unclaimed_ = unclaimed_given_ = 0;
        const std::uint64_t n = std::min<std::uint64_t>(recent_count_, RECENT_FRAMES);
        if (bytes == 0 || n < 4 || recent_sum_ == 0 || frames_per_packet_ == 0 || rate == 0) return 0;
        const double lost = std::round(static_cast<double>(bytes) * static_cast<double>(n) / static_cast<double>(recent_sum_));
        const double frames = lost * static_cast<double>(frames_per_packet_);
        if (lost < 1.0 || !(frames <= LONGEST_LOSS_SECONDS * rate)) return 0;
        const auto whole = static_cast<std::uint64_t>(frames);
        return whole > given ? whole - given : 0;
    }

    AVIOContext* pb_;
    int channels_;
    std::optional<FrameHeaders> kind_;
    std::optional<std::size_t> own_;  // what the packet's frame header claims of it
    std::size_t size_ = 0;            // and its bytes
    std::array<std::uint32_t, RECENT_FRAMES> recent_bytes_{};  // the last undamaged frames' bytes
    std::uint64_t recent_count_ = 0, recent_sum_ = 0;
    std::uint64_t frames_per_packet_ = 0;        // what the last undamaged frame decoded to
    std::optional<FixedHeader> stream_header_;   // the fixed fields of the stream's first frame
    std::uint64_t unclaimed_ = 0;        // bytes no frame header claimed, since the last that held
    std::uint64_t unclaimed_given_ = 0;  // the frames their packets decoded to, or failed as
    std::int64_t handed_out_ = 0;        // the packets' bytes so far
    std::int64_t read_beyond_ = std::numeric_limits<std::int64_t>::min();  // at the last packet
    std::int64_t steady_beyond_ = -1, steady_at_ = -1;  // at the last steady packet, and where the reader stood
};

DecodeResult decode_file(std::string_view path, const std::optional<CachedAnalysis>& cached,
                         const DecodeOptions& options) {
    auto opened = MediaFile::open(path);
    if (auto* err = std::get_if<MediaOpenError>(&opened)) return err->text();
    MediaFile& media = std::get<MediaFile>(opened);
    AVFormatContext* format = media.format();

    DecodedTrack track;
    if (options.cover) track.cover = first_cover_thumbnail(*format, DECK_COVER_SIZE);

    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return std::string("pas de piste audio");
    AVStream* stream = format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
        return std::string("codec inconnu");

    if (const auto value = impossible_header(*par)) return damaged_header_text(*value);
    if (integer_pcm(par->codec_id) && std::strcmp(format->iformat->name, "aiff") == 0) {
        const auto size = aiff_sample_size(format->pb);
        if (size && (*size == 0 || *size > 32)) return damaged_header_text(fmt::format("échantillons de {} bits", *size));
    }
    if (auto refusal = impossible_length(*format, *stream, options.max_frames)) return std::move(*refusal);

    const AVCodec* codec = find_audio_decoder(par->codec_id);
    if (!codec) return fmt::format("codec non pris en charge : {}", avcodec_get_name(par->codec_id));
    DecoderLog decoder_log;  // outlives the decoder, which reports to it
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    check_alloc(ctx.get());
    ctx->opaque = &decoder_log;
    if (const int r = avcodec_parameters_to_context(ctx.get(), par); r < 0)
        return fmt::format("codec non pris en charge : {}", av_error_text(r));
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = 1;  // tracks already decode in parallel with one another
    // Frames whose checksum fails (FLAC's CRC-16, MPEG's CRC), whose fields break the
    // bitstream's rules or whose bits run past the packet are errors rather than noise passed
    // on as music.
    ctx->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    if (const int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0)
        return fmt::format("codec non pris en charge : {}", av_error_text(r));

    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    check_alloc(packet.get());
    check_alloc(frame.get());

    StereoCollector collector;
    MonoFollower follower(!cached);
    reserve_from_duration(collector.samples, follower.kept_mono(), *format, *stream, options.max_frames);

    // A packet the decoder refuses costs only that packet, whatever code the decoder gives
    // (damaged AAC and ALAC packets come back as "operation not permitted", "patch welcome"
    // or codes without a name), as FFmpeg's own command-line tool does. The first error other
    // than malformed data is kept to explain a file from which nothing decodes at all.
    // A packet that fails becomes silence of its length, as a damaged float buffer does, so
    // the rest of the track keeps its timing.
    int first_decode_error = 0;
    std::uint64_t packets = 0, failed = 0;
    std::uint64_t packet_frames = 0;  // the length of the packet being decoded, 0 when unknown
    bool packet_failed = false;
    bool frame_damaged = false;  // a frame of the packet came out marked as damaged
    std::size_t damaged_silence = 0;  // the silence that the packet's damaged frames became
    auto decode_error = [&](int r) {
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (first_decode_error == 0 && r != AVERROR_INVALIDDATA) first_decode_error = r;
        packet_failed = true;
    };
    // Takes every frame the decoder has ready.
    auto drain = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(ctx.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                decode_error(r);
                continue;
            }
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                // Decoded, but from damaged data by the decoder's own account: its length in
                // silence.
                const std::size_t before = collector.samples.size() / 2;
                collector.add_silence_of(*frame);
                damaged_silence += collector.samples.size() / 2 - before;
                frame_damaged = true;
            } else if (!collector.add(*frame)) {
                packet_failed = true;
            } else if (collector.last_damaged) {
                damaged_silence += collector.last_frames;
                frame_damaged = true;
            }
            av_frame_unref(frame.get());
            follower.follow(collector.samples, collector.rate, false);
        }
    };
    // The frames a packet holds, from its duration; the last decoded buffer's length when it
    // has none or claims more than any codec puts in one packet.
    auto frames_of = [&](const AVPacket& p) -> std::uint64_t {
        constexpr double MOST_PACKET_FRAMES = 65536.0;
        const std::uint32_t at = collector.rate ? collector.rate : static_cast<std::uint32_t>(par->sample_rate);
        if (p.duration > 0 && stream->time_base.den > 0 && at > 0) {
            const double frames = static_cast<double>(p.duration) * av_q2d(stream->time_base) * at;
            if (frames >= 1.0 && frames <= MOST_PACKET_FRAMES) return static_cast<std::uint64_t>(frames + 0.5);
        }
        return collector.last_frames;
    };
    // Where each packet's frames begin, its length and time, and whether it was damaged.
    std::vector<PacketSpan> packet_spans;
    auto end_packet = [&] {
        if ((frame_damaged || packet_failed) && !packet_spans.empty()) packet_spans.back().damaged = true;
        if (frame_damaged && !packet_failed) ++failed;
        frame_damaged = false;
        // A packet that failed after giving a damaged frame (silence now) already stands as it.
        const auto covered = std::min<std::uint64_t>(damaged_silence, packet_frames);
        damaged_silence = 0;
        if (!packet_failed) return;
        ++failed;
        collector.add_silence(static_cast<std::size_t>(packet_frames - covered));
        follower.follow(collector.samples, collector.rate, false);
        packet_failed = false;
    };
    auto too_long = [&] { return collector.samples.size() / 2 > options.max_frames; };
    // A stream that decodes to more than its bytes can hold is synthesised or forged: refused
    // while it is still small, whatever the header said.
    const std::int64_t bytes = file_bytes(*format);
    const double most_frames = bytes > 0 ? most_frames_for_size(*par, bytes) : std::numeric_limits<double>::infinity();
    auto beyond_size = [&] { return static_cast<double>(collector.samples.size() / 2) > most_frames; };
    auto beyond_size_text = [&] {
        return fmt::format("durée impossible : plus de {} de son pour {}", length_text(most_frames, collector.rate),
                           kilobytes(bytes));
    };

    // The Vorbis decoder reads a packet whose bits run out before its audio does (damage in
    // its codes) as if the rest were zeros, and says so only in its log: that packet decodes
    // to noise, and so does the start of the next one, which its last half overlaps. (A
    // packet cut short on purpose, as bitrate peeling would, is no file's.) Both become
    // silence; the packet counts as damaged.
    // Other decoders (MP3's among them) go on through damage they report in their log, and
    // what they make of it is often music still: such a packet is left as it decoded, marked
    // as damaged for the level guard to judge the seconds around it.
    const bool log_tells_damage = par->codec_id == AV_CODEC_ID_VORBIS;
    std::uint64_t reported = 0;  // packets decoded without an error that the log called damaged
    std::uint64_t logged = 0;    // packets of other codecs that the log called damaged
    bool silence_next = false;   // the next packet's frames hold the end of a damaged one
    bool resilenced = false;     // samples the mono follower saw became silence

    // An Opus stream of one coded stream (every mono or stereo file) has its packets' framing
    // checked; the packets of several streams put together frame their parts otherwise.
    const bool single_opus_stream =
        par->codec_id == AV_CODEC_ID_OPUS &&
        single_coded_opus_stream(par->extradata, par->extradata && par->extradata_size > 0 ? static_cast<std::size_t>(par->extradata_size) : 0,
                                 par->ch_layout.nb_channels);
    std::uint64_t packet_bytes = 0;    // the Opus packets' bytes
    std::uint64_t broken_framing = 0;  // Opus packets whose framing breaks the format's rules

    // Packets the container lost to damage (an Ogg page whose checksum fails is dropped whole)
    // leave a gap in its times: that gap becomes silence, so that every beat after it stays
    // where it is in the undamaged file. A gap shorter than the stream's longest packet is a
    // packet whose length was misread, not a loss; one longer than any loss on a disk is a
    // time that was damaged itself, and is passed over.
    // The FLAC parser hands out the frames between two whose headers it can read as one packet
    // without a time (frames whose header or checksum is damaged, and the whole frames among
    // them): that packet fails, and the time of the packet after it tells how much it held.
    // A damaged packet without a time is taken to end where the last timed one ended plus
    // what it decoded to; an undamaged one leaves the next time unjudged, as before.
    std::int64_t next_pts = AV_NOPTS_VALUE;  // where the packet after the last one begins
    std::int64_t untimed_from = AV_NOPTS_VALUE;  // where the packet without a time begins
    std::int64_t longest_packet = 0;
    std::uint64_t losses = 0;  // gaps filled
    const bool exact_packets = par->codec_id == AV_CODEC_ID_ALAC || par->codec_id == AV_CODEC_ID_FLAC;
    std::uint64_t exact_frames = 0;  // what the last undamaged packet of such a codec decoded to
    std::int64_t first_pts = AV_NOPTS_VALUE;  // the first packet's time
    std::size_t first_at = 0;                 // and where its frames begin
    auto lost_frames = [&](const AVPacket& p) -> std::size_t {
        const std::int64_t expected = next_pts;
        if (first_pts == AV_NOPTS_VALUE && p.pts != AV_NOPTS_VALUE) {
            first_pts = p.pts;
            first_at = collector.samples.size() / 2;
        }
        untimed_from = AV_NOPTS_VALUE;
        if (p.pts != AV_NOPTS_VALUE && p.duration > 0 && p.pts <= std::numeric_limits<std::int64_t>::max() - p.duration) {
            next_pts = p.pts + p.duration;
            longest_packet = std::max(longest_packet, p.duration);
        } else {
            if (p.pts == AV_NOPTS_VALUE) untimed_from = expected;
            next_pts = AV_NOPTS_VALUE;
        }
        if (expected == AV_NOPTS_VALUE || p.pts == AV_NOPTS_VALUE || p.pts <= expected || stream->time_base.den <= 0) return 0;
        const double gap = static_cast<double>(p.pts - expected);
        if (gap < static_cast<double>(longest_packet)) return 0;
        const double seconds = gap * av_q2d(stream->time_base);
        const std::uint32_t at = collector.rate ? collector.rate : static_cast<std::uint32_t>(std::max(0, par->sample_rate));
        if (!(seconds <= LONGEST_LOSS_SECONDS)) return 0;
        // Times coarser than a frame place a packet only to within their rounding: it begins on
        // the packet grid of those around it (every packet as long as they are), at the whole
        // packet nearest to its time.
        if (exact_frames > 0 && first_pts != AV_NOPTS_VALUE && stream->time_base.num > 0 &&
            av_q2d(stream->time_base) * at > 1.0) {
            const double packet_frames = static_cast<double>(exact_frames);
            const double begins = static_cast<double>(p.pts - first_pts) * av_q2d(stream->time_base) * at;
            const double on_grid = std::round(begins / packet_frames) * packet_frames;
            const double now = static_cast<double>(collector.samples.size() / 2 - first_at);
            return on_grid > now ? static_cast<std::size_t>(on_grid - now) : 0;
        }
        return static_cast<std::size_t>(seconds * at + 0.5);
    };
    // Every ALAC packet but the last holds the frames its container's times give it (the
    // encoder's frame length): one that decodes to fewer was damaged in its header, and
    // everything after it would play early. The next packet's time tells how many it lacks
    // (CAF gives packets no length, only times): those become silence after it, and it
    // counts as damaged. A packet the container trims (the start or end of an edit) is left as
    // it decoded, and so is the last. Only times that tell single frames apart tell a length:
    // Matroska's, to the millisecond, are 4 101 frames for a packet of 4 096, then 4 057.
    const bool lengths_from_container = par->codec_id == AV_CODEC_ID_ALAC && stream->time_base.num > 0 &&
                                        par->sample_rate > 0 && av_q2d(stream->time_base) * par->sample_rate <= 1.0;
    std::int64_t checked_pts = AV_NOPTS_VALUE;  // the time of the last packet, when its length is checked
    std::uint64_t checked_frames = 0;           // and the frames it decoded to
    std::int64_t checked_duration = 0;          // and its length in the container, 0 when it has none
    auto short_by = [&](const AVPacket& next) -> std::uint64_t {
        const std::int64_t from = checked_pts;
        checked_pts = AV_NOPTS_VALUE;
        if (from == AV_NOPTS_VALUE || next.pts == AV_NOPTS_VALUE || next.pts <= from || collector.rate == 0 ||
            stream->time_base.den <= 0)
            return 0;
        // A gap beyond the packet's own length is a loss, which is silence of its own.
        const std::int64_t span = checked_duration > 0 ? std::min(checked_duration, next.pts - from) : next.pts - from;
        constexpr double MOST_PACKET_FRAMES = 65536.0;
        const double frames = static_cast<double>(span) * av_q2d(stream->time_base) * collector.rate;
        if (!(frames <= MOST_PACKET_FRAMES)) return 0;  // a loss, or a time damaged itself
        const auto length = static_cast<std::uint64_t>(frames + 0.5);
        return length > checked_frames ? length - checked_frames : 0;
    };
    std::int64_t last_packet_end = 0;  // where the reader stood after the last packet read
    // Damaged stretches of a WavPack file read past: each costs a look for the next block, and
    // a file of little else is refused as it was before any.
    constexpr int MOST_WAVPACK_RESYNCS = 256;
    const bool wavpack = std::strcmp(format->iformat->name, "wv") == 0;
    int resyncs = 0;
    std::int64_t resync_from = 0;  // the next look for a block begins here at the earliest
    UnclaimedBytes unclaimed_bytes(*format, *par);
    for (;;) {
        const int r = media.next_packet(packet.get());
        if (media.packets_out_of_time()) return std::string(PACKETS_TIMEOUT_TEXT);
        if (r == AVERROR_EOF) break;
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (r < 0) {
            // The WavPack reader stops on a block whose header is damaged. Another block further
            // on means damage in the middle: reading goes on from that block, whose index tells
            // how much was lost, as silence. Bytes that are no block after the last one (a tag,
            // ID3v1 or APEv2, or any other) are no reason to lose the audio.
            if (wavpack && (r == AVERROR_INVALIDDATA || r == AVERROR_PATCHWELCOME)) {
                const std::int64_t next = next_wavpack_block(format->pb, std::max(last_packet_end + 1, resync_from));
                if (next >= 0 && resyncs < MOST_WAVPACK_RESYNCS && avio_seek(format->pb, next, SEEK_SET) == next) {
                    ++resyncs;
                    resync_from = next + 1;
                    continue;
                }
                if (next == NO_WAVPACK_BLOCK && r == AVERROR_INVALIDDATA && collector.sound_frames > 0) break;
            }
            if (is_fatal_read_error(r)) return fmt::format("lecture : {}", error_reason(r));
            break;  // input/output error: keep what was decoded
        }
        if (format->pb) last_packet_end = avio_tell(format->pb);
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        ++packets;
        if (const std::uint64_t lacking = short_by(*packet); lacking > 0) {
            collector.add_silence(static_cast<std::size_t>(lacking));
            follower.follow(collector.samples, collector.rate, false);
            packet_spans.back().damaged = true;
            ++failed;
        }
        // The packet after a loss is decoded against what came before the loss: judged as damaged.
        std::size_t lost = lost_frames(*packet);
        lost += static_cast<std::size_t>(unclaimed_bytes.before(*packet, last_packet_end, collector.rate));
        collector.add_silence(lost);
        follower.follow(collector.samples, collector.rate, false);
        const std::size_t packet_start = collector.samples.size() / 2;
        static_assert(AV_NOPTS_VALUE == NO_PACKET_TIME);
        packet_spans.push_back({packet_start, packet->duration, packet->pts, lost > 0,
                                packet->size > 0 ? packet->data[0] : -1});
        losses += lost > 0 ? 1 : 0;
        if (single_opus_stream) {
            packet_bytes += static_cast<std::uint64_t>(packet->size);
            if (opus_framing_broken(packet->data, static_cast<std::size_t>(packet->size))) ++broken_framing;
        }
        const std::uint64_t reports = decoder_log.errors.load(std::memory_order_relaxed);
        int s = avcodec_send_packet(ctx.get(), packet.get());
        if (s == AVERROR(EAGAIN)) {  // frames still waiting: take them, then the packet goes in
            drain();
            s = avcodec_send_packet(ctx.get(), packet.get());
        }
        packet_frames = frames_of(*packet);
        const bool trimmed = (packet->flags & AV_PKT_FLAG_DISCARD) != 0 ||
                             av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
        const std::int64_t packet_pts = lengths_from_container && !trimmed ? packet->pts : AV_NOPTS_VALUE;
        const std::int64_t packet_duration = packet->duration;
        const std::int64_t timed_pts = packet->pts;
        av_packet_unref(packet.get());
        if (s < 0 && s != AVERROR(EAGAIN)) decode_error(s);
        drain();
        const bool in_log = decoder_log.errors.load(std::memory_order_relaxed) != reports && !packet_failed && !frame_damaged;
        bool silence_this = silence_next;
        silence_next = in_log && log_tells_damage;
        if (in_log) {
            ++(log_tells_damage ? reported : logged);
            packet_spans.back().damaged = true;
            silence_this = silence_this || log_tells_damage;
        }
        if (silence_this) {
            collector.silence_since(packet_start);
            resilenced = true;
        }
        end_packet();
        unclaimed_bytes.after(collector.samples.size() / 2 - packet_start, packet_spans.back().damaged);
        checked_pts = packet_pts;
        checked_frames = collector.samples.size() / 2 - packet_start;
        checked_duration = packet_duration;
        if (untimed_from != AV_NOPTS_VALUE && packet_spans.back().damaged && collector.rate > 0 && stream->time_base.den > 0) {
            const auto decoded = static_cast<std::int64_t>(collector.samples.size() / 2 - packet_start);
            next_pts = untimed_from + av_rescale_q(decoded, AVRational{1, static_cast<int>(collector.rate)}, stream->time_base);
        }
        // A packet with a time and no length (Matroska's blocks mostly give none) of a codec
        // that decodes every packet to exactly its frames ends where those frames end: a
        // cluster the Matroska reader loses to damage then leaves its gap. A gap within a
        // packet's length is the container's rounding (its times are to the millisecond).
        if (exact_packets && timed_pts != AV_NOPTS_VALUE && packet_duration <= 0 && collector.rate > 0 &&
            stream->time_base.den > 0) {
            const auto decoded = static_cast<std::int64_t>(collector.samples.size() / 2 - packet_start);
            const std::int64_t length = av_rescale_q(decoded, AVRational{1, static_cast<int>(collector.rate)}, stream->time_base);
            if (length > 0 && timed_pts <= std::numeric_limits<std::int64_t>::max() - length) {
                next_pts = timed_pts + length;
                longest_packet = std::max(longest_packet, length);
            }
        }
        if (exact_packets && !packet_spans.back().damaged && packet_start < collector.samples.size() / 2)
            exact_frames = collector.samples.size() / 2 - packet_start;
        if (too_long()) return too_long_text(options.max_frames, collector.rate);
        if (beyond_size()) return beyond_size_text();
    }
    // Delayed decoders still hold the last frames.
    if (avcodec_send_packet(ctx.get(), nullptr) >= 0) drain();
    packet_failed = false;
    collector.finish();
    if (too_long()) return too_long_text(options.max_frames, collector.rate);
    if (beyond_size()) return beyond_size_text();

    // A file from which most packets fail and hardly any sound comes is not a track, however
    // much silence stands in for the failures; nor is one whose container lists many more
    // packets than it gives (a lying time scale leaves a track of a few milliseconds).
    const std::uint64_t listed = stream->nb_frames > 0 ? static_cast<std::uint64_t>(stream->nb_frames) : 0;
    const std::uint64_t expected = std::max(packets, listed);
    const bool mostly_failed = (failed + (expected - packets)) * 2 > expected;
    const bool hardly_any_sound = collector.rate == 0 || collector.sound_frames < collector.rate;
    if (collector.samples.size() < 2 || collector.sound_frames == 0 || (mostly_failed && hardly_any_sound)) {
        if (first_decode_error != 0) return fmt::format("décodage : {}", error_reason(first_decode_error));
        return std::string("aucun son décodé");
    }
    // Sound, but from a compressed file without checksums of which a quarter of the packets or
    // more are damaged: what decoded between them is damaged too, however well it decoded
    // (ALAC gives full-scale noise for most of its damaged packets and fails on the rest).
    if (failed * 4 > packets && unchecked_frames(par->codec_id))
        return fmt::format("fichier endommagé : {} paquets illisibles sur {}", failed, packets);
    SampleBlock& samples = collector.samples;
    std::uint64_t odd_lengths = 0;  // packets whose length the container contradicts
    ContradictedConfigs odd_configs;  // packets whose configuration their neighbours contradict
    if (par->codec_id == AV_CODEC_ID_OPUS) {
        odd_lengths = silence_odd_lengths(packet_spans, samples);
        if (failed + odd_lengths > 0) odd_configs = silence_contradicted_configs(packet_spans, samples);
        resilenced = resilenced || odd_lengths + odd_configs.silenced > 0;
    }
    // The Vorbis and Opus decoders decode nearly all their damage without a word, as sound:
    // a packet found damaged stands for several that were not (for Vorbis four to ten,
    // measured on copies with bits flipped all over; for Opus many more). A tenth of the
    // packets found damaged means that half of them or more are, and no level in the track
    // can be trusted.
    const bool damage_passes = par->codec_id == AV_CODEC_ID_VORBIS || par->codec_id == AV_CODEC_ID_OPUS;
    const std::uint64_t damaged = failed + reported + odd_lengths + odd_configs.silenced;
    if (damage_passes && damaged * 10 > packets)
        return fmt::format("fichier endommagé : {} paquets illisibles sur {}", damaged, packets);
    // Damage spread over an Opus file shows only where it reaches a packet's first bytes (the
    // TOC byte and the frame lengths, the only fields no range coder hides), and it reaches
    // them as often as any other byte: the share of packets whose first bytes are damaged is
    // the share of all the bytes that are. Times the packets' mean length, that is the damaged
    // bytes in each: four or more on average leave hardly a packet whole, however well the
    // file decodes. Eight damaged packet heads at least, so that a few in a short track do not
    // stand for a share.
    constexpr std::uint64_t DAMAGED_BYTES_PER_PACKET = 4, FEWEST_DAMAGED_HEADERS = 8;
    const std::uint64_t damaged_headers = broken_framing + odd_lengths + odd_configs.found;
    if (single_opus_stream && damaged_headers >= FEWEST_DAMAGED_HEADERS &&
        damaged_headers * packet_bytes > DAMAGED_BYTES_PER_PACKET * packets * packets)
        return fmt::format("fichier endommagé : {} paquets illisibles sur {}", damaged, packets);
    samples.truncate(samples.size() / 2 * 2);
    // The room reserved beyond the end goes back in place, before the analysis runs.
    samples.trim();
    const std::uint32_t rate = collector.rate;
    // The level guard, for codecs whose frames no checksum guards: what FLAC and WavPack
    // decode passed their checks and is left as it is. Packets found damaged (failed, reported
    // in the log, contradicted by the container or their neighbours) tell that undetected
    // damage may lie around them too.
    bool changed = false;
    if (unchecked_frames(par->codec_id)) {
        const DamageFound found{damaged + logged + losses > 0};
        changed = silence_bursts(samples, rate, found, packet_spans);
        // A burst gone no longer lifts the level of the seconds around it: judged again,
        // bursts that hid one another (in more than a quarter of a second's neighbours) come
        // out a round at a time. A track in which the first round finds nothing is left as it
        // was.
        constexpr int MOST_GUARD_ROUNDS = 8;
        for (int round = 1; changed && round < MOST_GUARD_ROUNDS; ++round) {
            if (!silence_bursts(samples, rate, found, packet_spans)) break;
        }
    }
    if (changed || resilenced) {
        // The overview and the mono mix followed the samples before the bursts went.
        follower = MonoFollower(!cached);
    }
    follower.follow(samples, rate, true);
    track.overview = std::move(follower.overview);
    if (!cached) {
        const std::span<const float> mono(follower.mono.data(), follower.mono.size());
        if (const auto tempo = detect_tempo(mono, rate)) {
            track.bpm = tempo->bpm;
            track.first_beat = tempo->first_beat;
        }
        track.key = detect_key(mono, rate);
    } else {
        track.bpm = cached->bpm;
        track.first_beat = cached->first_beat;
        track.key = cached->key;
    }
    track.audio = alloc_track_audio(std::move(samples), rate);
    return track;
}

}  // namespace

SharedTrackAudio alloc_track_audio(SampleBlock&& interleaved, std::uint32_t rate) {
    return std::make_shared<const TrackAudio>(std::move(interleaved), rate);
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved) {
    std::vector<float> mono(interleaved.size() / 2);
    downmix_into(interleaved, mono.data());
    return mono;
}

std::string too_long_text(std::uint64_t max_frames, std::uint32_t rate) {
    const double minutes = static_cast<double>(max_frames) / std::max<std::uint32_t>(rate, 1) / 60.0;
    return fmt::format("piste trop longue : plus de {} min de son", static_cast<std::uint64_t>(minutes));
}

DecodeResult decode_track(std::string_view path, const std::optional<CachedAnalysis>& cached,
                          const DecodeOptions& options) {
    try {
        return decode_file(path, cached, options);
    } catch (const std::bad_alloc&) {
        return std::string("mémoire insuffisante");
    }
}

}  // namespace quorvane
