/*
 * Turns interleaved stereo float samples into a 24-bit WAV or an MP3 file. Each sink converts a
 * block into a reused byte array and hands it to a buffered writer; finish must come last, since
 * it completes the WAV header or drains the MP3 encoder. The WAV header starts with zero sizes
 * that are patched once the length is known, or after a failed write, so that what reached the
 * disk stays readable. Errors come back as display text, with an empty value for success.
 */
#include "recorder/record_sink.h"

#include "core/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <lame/lame.h>

namespace quorvane {

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first, as WAV requires: 36 becomes 24 00 00 00 in hexadecimal.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The result views out, so the array must outlive its use.
std::span<const std::uint8_t> u32_bytes(std::array<std::uint8_t, 4>& out, std::uint32_t v) {
    put_u32(out.data(), v);
    return out;
}

// Writes both size fields of the header; stops at the first error.
std::error_code patch_wav_sizes(BufferedRecordWriter& writer, WavSizes sizes) {
    std::array<std::uint8_t, 4> b{};
    if (std::error_code e = writer.flush()) return e;
    // Offset 4 holds the RIFF size and offset 40 the data size. The position ends at byte 44, so
    // samples written after this would overwrite the first ones.
    if (std::error_code e = writer.seek(4)) return e;
    if (std::error_code e = writer.write(u32_bytes(b, sizes.riff))) return e;
    if (std::error_code e = writer.flush()) return e;
    if (std::error_code e = writer.seek(40)) return e;
    if (std::error_code e = writer.write(u32_bytes(b, sizes.data))) return e;
    return writer.flush();
}

}  // namespace

std::string write_error_text(const std::error_code& error) {
    return fmt::format("écriture : {}", file_error_text(error));
}

// --- WAV -------------------------------------------------------------------------------

WavSizes wav_sizes(std::uint64_t data_bytes) {
    constexpr std::uint64_t max_data = 4294967259u;  // 2^32 - 37: data + 36 fits in 32 bits
    // The sizes stop at the cap for longer data: 5000000000 bytes give data 4294967259 and riff
    // 4294967295.
    const std::uint64_t d = std::min(data_bytes, max_data);
    return WavSizes{static_cast<std::uint32_t>(d + 36), static_cast<std::uint32_t>(d)};
}

std::array<std::uint8_t, WAV_HEADER_BYTES> wav_header(std::uint32_t sample_rate, WavSizes sizes) {
    std::array<std::uint8_t, WAV_HEADER_BYTES> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], sizes.riff);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);  // integer PCM
    put_u16(&h[22], 2);  // channels
    put_u32(&h[24], sample_rate);
    // Bytes per second, at 2 channels of 3 bytes: 48000 gives 288000.
    put_u32(&h[28], sample_rate * 6);
    put_u16(&h[32], 6);   // bytes per frame
    put_u16(&h[34], 24);  // bits per sample
    std::memcpy(&h[36], "data", 4);
    put_u32(&h[40], sizes.data);
    return h;
}

std::int32_t wav_sample_24(float x) {
    // std::clamp would let NaN through, and lround has no defined result for it.
    if (std::isnan(x)) return 0;
    const float clamped = std::clamp(x, -1.0f, 1.0f);
    // The scale is symmetric: 1.0 gives 8388607 and -1.0 gives -8388607, so -8388608 is not
    // produced. 0.5 gives 4194303.5, which lround takes away from zero to 4194304.
    const float scaled = clamped * 8388607.0f;
    return static_cast<std::int32_t>(std::lround(scaled));
}

WavSink::WavSink(std::unique_ptr<RecordOutput> output, std::uint32_t sample_rate)
    : writer_(std::move(output)) {
    const auto header = wav_header(sample_rate, WavSizes{0, 0});
    (void)writer_.write(header);  // only fills the buffer
}

RecordError WavSink::write(std::span<const float> samples) {
    bytes_.resize(3 * samples.size());
    std::uint8_t* p = bytes_.data();
    for (float x : samples) {
        // The unsigned conversion keeps the two's complement bits, so the low three bytes are the
        // 24-bit sample: -1 becomes FF FF FF.
        const std::uint32_t v = static_cast<std::uint32_t>(wav_sample_24(x));
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p += 3;
    }
    data_bytes_ += 3 * static_cast<std::uint64_t>(samples.size());
    if (std::error_code e = writer_.write(bytes_)) {
        repair_sizes();
        return write_error_text(e);
    }
    return std::nullopt;
}

RecordError WavSink::finish() {
    // The patch begins with a flush, so the last buffered samples reach the file before the header
    // is touched.
    if (std::error_code e = patch_wav_sizes(writer_, wav_sizes(data_bytes_))) {
        repair_sizes();
        return write_error_text(e);
    }
    return std::nullopt;
}

void WavSink::repair_sizes() {
    // patch_wav_sizes starts by flushing, which would add leftover bytes to the file after its
    // length was measured.
    writer_.discard();
    const std::uint64_t length = writer_.output().length();
    // Without a complete header in the file there are no size fields to correct.
    if (length < WAV_HEADER_BYTES) return;
    // The size comes from what reached the file, not from data_bytes_, and a cut-off last frame is
    // left out: a length of 1000 leaves 956 bytes after the header, of which 954 (159 frames)
    // count.
    const std::uint64_t whole_frames = (length - WAV_HEADER_BYTES) / 6 * 6;
    (void)patch_wav_sizes(writer_, wav_sizes(whole_frames));
    writer_.discard();
}

// --- MP3 -------------------------------------------------------------------------------

std::string lame_build_error_name(int code) {
    switch (code) {
        case -1: return "Generic";
        case -10: return "NoMem";
        case -11: return "BadBRate";
        case -12: return "BadSampleFreq";
        case -13: return "InternalError";
        default: return fmt::format("Other({})", code);
    }
}

std::string lame_encode_error_name(int code) {
    switch (code) {
        case -1: return "BufferTooSmall";
        case -2: return "NoMem";
        case -3: return "InvalidState";
        case -4: return "PsychoAcoustic";
        default: return fmt::format("Other({})", code);
    }
}

std::size_t mp3_buffer_bytes(std::size_t samples) {
    // LAME's worst case of 1.25 bytes per frame plus 7200, counted in samples at two per frame and
    // rounded up: 1002 samples give 501 + 125 + 1 + 7200 = 7827.
    return samples / 2 + samples / 8 + (samples % 8 != 0 ? 1 : 0) + 7200;
}

std::unique_ptr<Mp3Sink> Mp3Sink::create(std::unique_ptr<RecordOutput> output,
                                         std::string& error) {
    lame_t lame = lame_init();
    if (lame == nullptr) {
        error = "MP3 : LAME indisponible";
        return nullptr;
    }
    // The first negative code skips the remaining calls and is the one reported. lame_init_params
    // must follow the settings, as it applies them, and precede any encoding.
    int code = lame_set_num_channels(lame, 2);
    if (code >= 0) code = lame_set_in_samplerate(lame, 44100);
    if (code >= 0) code = lame_set_brate(lame, 320);
    if (code >= 0) code = lame_set_quality(lame, 0);
    if (code >= 0) code = lame_init_params(lame);
    if (code < 0) {
        lame_close(lame);
        error = fmt::format("MP3 : {}", lame_build_error_name(code));
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<Mp3Sink>(new Mp3Sink(std::move(output), lame));
}

Mp3Sink::Mp3Sink(std::unique_ptr<RecordOutput> output, lame_global_struct* lame)
    : writer_(std::move(output)), lame_(lame) {}

// Audio still inside the encoder is lost unless finish ran; bytes already in writer_ are flushed
// by its own destructor afterwards.
Mp3Sink::~Mp3Sink() { lame_close(lame_); }

RecordError Mp3Sink::write(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n == 0) return std::nullopt;
    bytes_.resize(mp3_buffer_bytes(n));
    // LAME takes the count per channel, hence n / 2. The result is the number of bytes produced,
    // which may be 0 while the encoder is still gathering a frame.
    const int r = lame_encode_buffer_interleaved_ieee_float(
        lame_, samples.data(), static_cast<int>(n / 2), bytes_.data(), static_cast<int>(bytes_.size()));
    if (r < 0) return fmt::format("MP3 : {}", lame_encode_error_name(r));
    if (std::error_code e = writer_.write(std::span(bytes_.data(), static_cast<std::size_t>(r))))
        return write_error_text(e);
    return std::nullopt;
}

RecordError Mp3Sink::finish() {
    // lame_encode_flush, not the no-gap flush: the PCM still inside the encoder (a few
    // tens of milliseconds) is encoded too, so the file ends where the recording ended.
    bytes_.resize(16384);
    const int r = lame_encode_flush(lame_, bytes_.data(), static_cast<int>(bytes_.size()));
    if (r < 0) return fmt::format("MP3 : {}", lame_encode_error_name(r));
    if (std::error_code e = writer_.write(std::span(bytes_.data(), static_cast<std::size_t>(r))))
        return write_error_text(e);
    // Flushed explicitly because the writer's destructor ignores errors, and a full disk would go
    // unreported.
    if (std::error_code e = writer_.flush()) return write_error_text(e);
    return std::nullopt;
}

std::unique_ptr<RecordSink> make_record_sink(std::unique_ptr<RecordOutput> output,
                                             RecordingFormat format, std::string& error) {
    error.clear();
    const RecordingFormat f = recording_format_from_byte(static_cast<std::uint8_t>(format));
    // Only the MP3 path can return null with a text in error; the other formats differ just in the
    // WAV sample rate.
    if (f == RecordingFormat::Mp3) return Mp3Sink::create(std::move(output), error);
    return std::make_unique<WavSink>(std::move(output), recording_sample_rate(f));
}

}  // namespace quorvane
