#pragma once
// Where the recording writer puts the frames once they are at the file's rate: a 24-bit
// stereo WAV file or a 320 kbit/s MP3 file.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "recorder/record_file.h"
#include "recorder/recording_format.h"

struct lame_global_struct;

namespace quorvane {

// Nothing on success, else the French error text.
using RecordError = std::optional<std::string>;

// "écriture : {}" with the system's text of the error.
std::string write_error_text(const std::error_code& error);

class RecordSink {
public:
    // Releasing a sink without finish flushes its buffered bytes (errors ignored) and
    // closes the file.
    virtual ~RecordSink() = default;
    // Interleaved stereo at the file's rate.
    virtual RecordError write(std::span<const float> samples) = 0;
    // Completes the file. Called once, last.
    virtual RecordError finish() = 0;
};

// --- WAV -------------------------------------------------------------------------------

inline constexpr std::size_t WAV_HEADER_BYTES = 44;

struct WavSizes {
    std::uint32_t riff = 0;  // data + 36
    std::uint32_t data = 0;
};
// The two size fields for a count of data bytes, capped so that riff fits in 32 bits.
WavSizes wav_sizes(std::uint64_t data_bytes);

// The 44-byte header of a 24-bit stereo PCM file.
std::array<std::uint8_t, WAV_HEADER_BYTES> wav_header(std::uint32_t sample_rate, WavSizes sizes);

// A sample clamped to -1..1 and scaled by 8388607 (in single precision), rounded half away
// from zero; NaN gives 0.
std::int32_t wav_sample_24(float x);

class WavSink final : public RecordSink {
public:
    // The header, with both sizes 0, waits in the buffer until the first flush.
    WavSink(std::unique_ptr<RecordOutput> output, std::uint32_t sample_rate);
    RecordError write(std::span<const float> samples) override;
    RecordError finish() override;
    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    // After a failed write: the header gets the size of the whole frames that reached the
    // file, so that the audio before the failure stays readable.
    void repair_sizes();

    BufferedRecordWriter writer_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t data_bytes_ = 0;
};

// --- MP3 -------------------------------------------------------------------------------

// Names of LAME's negative codes: of its set-up calls ("Generic", "NoMem", "BadBRate",
// "BadSampleFreq", "InternalError") and of its encode calls ("BufferTooSmall", "NoMem",
// "InvalidState", "PsychoAcoustic"); any other code c is "Other(c)".
std::string lame_build_error_name(int code);
std::string lame_encode_error_name(int code);

// The byte array reserved for encoding a block of n samples: ceil(1.25 * n/2) + 7200.
std::size_t mp3_buffer_bytes(std::size_t samples);

class Mp3Sink final : public RecordSink {
public:
    // Stereo 44100 Hz input, 320 kbit/s. On failure gives "MP3 : LAME indisponible" or
    // "MP3 : {}" with the set-up error's name, and nothing; the output is released.
    static std::unique_ptr<Mp3Sink> create(std::unique_ptr<RecordOutput> output,
                                           std::string& error);
    ~Mp3Sink() override;
    RecordError write(std::span<const float> samples) override;
    RecordError finish() override;

private:
    Mp3Sink(std::unique_ptr<RecordOutput> output, lame_global_struct* lame);

    BufferedRecordWriter writer_;
    std::vector<std::uint8_t> bytes_;
    lame_global_struct* lame_;
};

// The sink of a format: Mp3Sink for Mp3, a WavSink at the format's rate for any other.
// Null with the error text when it cannot be made.
std::unique_ptr<RecordSink> make_record_sink(std::unique_ptr<RecordOutput> output,
                                             RecordingFormat format, std::string& error);

}  // namespace quorvane
