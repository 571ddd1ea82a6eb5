/*
 * Checks the WAV and MP3 sinks by writing interleaved stereo floats into a file held in memory and
 * reading the resulting bytes back. A sink owns its output, while the test keeps a shared pointer
 * to the same MemoryFile, so the bytes stay readable after the sink is gone. A RecordError that
 * holds a value means failure, so ASSERT_FALSE on write or finish asserts success. The WAV tests
 * compare exact bytes, while the MP3 tests decode the stream and measure its length and tone. A
 * byte limit on the memory file plays the part of a full disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "memory_output.h"
#include "mp3_decode.h"
#include "recorder/record_sink.h"

namespace quorvane {
namespace {

using testing::MemoryFile;
using testing::MemoryRecordOutput;
using testing::read_s24;
using testing::read_u16;
using testing::read_u32;
using testing::decode_mp3;
using testing::DecodedMp3;

std::unique_ptr<MemoryRecordOutput> output_to(const std::shared_ptr<MemoryFile>& file) {
    return std::make_unique<MemoryRecordOutput>(file);
}

// The right channel is the negation of the left, so swapped channels show as a wrong sign and a
// mono mix of the two would be silence.
std::vector<float> sine(std::size_t frames, double freq, double rate, double amp) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate);
        s[2 * i] = static_cast<float>(v);
        s[2 * i + 1] = static_cast<float>(-v);
    }
    return s;
}

TEST(WavSink, HeaderFieldsAndSizesAfterFinish) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        auto file = std::make_shared<MemoryFile>();
        WavSink sink(output_to(file), rate);
        const std::vector<float> ten_frames(20, 0.25f);
        ASSERT_FALSE(sink.write(ten_frames));
        ASSERT_FALSE(sink.finish());
        const auto& b = file->bytes;
        // 10 frames of 2 channels at 3 bytes per sample make 60 bytes of audio behind the 44-byte
        // header.
        ASSERT_EQ(b.size(), 44u + 60u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        // The RIFF size leaves out the 8 bytes up to and including itself: 44 + 60 - 8 = 96.
        EXPECT_EQ(read_u32(b, 4), 96u);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(read_u32(b, 16), 16u);
        EXPECT_EQ(read_u16(b, 20), 1u);
        EXPECT_EQ(read_u16(b, 22), 2u);
        EXPECT_EQ(read_u32(b, 24), rate);
        // Bytes per second: a stereo frame takes 6 bytes, so 44100 Hz gives 264600.
        EXPECT_EQ(read_u32(b, 28), rate * 6);
        EXPECT_EQ(read_u16(b, 32), 6u);
        EXPECT_EQ(read_u16(b, 34), 24u);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(read_u32(b, 40), 60u);
    }
}

TEST(WavSink, EmptyRecordingIsAHeaderOnly) {
    auto file = std::make_shared<MemoryFile>();
    {
        WavSink sink(output_to(file), 44100);
        EXPECT_TRUE(file->bytes.empty()) << "the header waits in the buffer";
        ASSERT_FALSE(sink.finish());
    }
    // With no write call at all, finish must still bring out the header, with 0 bytes of data and
    // a RIFF size of 36.
    ASSERT_EQ(file->bytes.size(), 44u);
    EXPECT_EQ(read_u32(file->bytes, 4), 36u);
    EXPECT_EQ(read_u32(file->bytes, 40), 0u);
    EXPECT_TRUE(file->closed);
}

// Samples are scaled by 8388607, rounded and stored low byte first. So -1 becomes -8388607, which
// is 0x800001 in two's complement, and full scale never gives 0x800000. Values beyond full scale
// take the bytes of 1 or -1, and NaN becomes silence.
TEST(WavSink, SampleBytes) {
    struct Case {
        float x;
        std::uint8_t b0, b1, b2;
    };
    const Case cases[] = {
        {1.0f, 0xFF, 0xFF, 0x7F},
        {-1.0f, 0x01, 0x00, 0x80},
        {0.5f, 0x00, 0x00, 0x40},  // 4194303.5 rounds away from zero
        {-0.5f, 0x00, 0x00, 0xC0},
        {0.0f, 0x00, 0x00, 0x00},
        {2.5f, 0xFF, 0xFF, 0x7F},
        {-7.0f, 0x01, 0x00, 0x80},
        {std::numeric_limits<float>::infinity(), 0xFF, 0xFF, 0x7F},
        {std::numeric_limits<float>::quiet_NaN(), 0x00, 0x00, 0x00},
        {1.0f / 8388607.0f, 0x01, 0x00, 0x00},
        {-1.0f / 8388607.0f, 0xFF, 0xFF, 0xFF},
    };
    std::vector<float> samples;
    for (const Case& c : cases) samples.push_back(c.x);
    // The sink takes stereo, so the eleven cases get one zero sample to fill the last frame.
    if (samples.size() % 2) samples.push_back(0.0f);
    auto file = std::make_shared<MemoryFile>();
    WavSink sink(output_to(file), 44100);
    ASSERT_FALSE(sink.write(samples));
    ASSERT_FALSE(sink.finish());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::size_t at = 44 + 3 * i;
        EXPECT_EQ(file->bytes[at], cases[i].b0) << "sample " << cases[i].x;
        EXPECT_EQ(file->bytes[at + 1], cases[i].b1) << "sample " << cases[i].x;
        EXPECT_EQ(file->bytes[at + 2], cases[i].b2) << "sample " << cases[i].x;
    }
}

TEST(WavSink, KnownSignalAcrossManyBufferFlushes) {
    // Left a sine, right its negation: 3 s, far more than the 8192-byte buffer, in
    // blocks of uneven sizes.
    const auto s = sine(3 * 48000, 1000.0, 48000.0, 0.8);
    auto file = std::make_shared<MemoryFile>();
    WavSink sink(output_to(file), 48000);
    std::size_t at = 0;
    std::size_t block = 2;
    while (at < s.size()) {
        const std::size_t n = std::min(block, s.size() - at);
        ASSERT_FALSE(sink.write(std::span(s).subspan(at, n)));
        at += n;
        // Block lengths run 2, 8, 26, 80 and so on up to 19682, then wrap to 19048. They stay
        // even, so a write holds whole frames, while the 3-byte samples fall at changing places
        // against the buffer's end.
        block = block * 3 % 20000 + 2;
    }
    ASSERT_FALSE(sink.finish());
    const auto& b = file->bytes;
    ASSERT_EQ(b.size(), 44 + 3 * s.size());
    EXPECT_EQ(read_u32(b, 40), 3 * s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The expected value uses the same float product and the same rounding as the sink, which
        // is why the comparison can be exact.
        const auto expected = static_cast<std::int32_t>(std::lround(s[i] * 8388607.0f));
        ASSERT_EQ(read_s24(b, 44 + 3 * i), expected) << "sample " << i;
    }
}

// The RIFF field is the data size plus 36, so data may reach 4294967295 - 36 = 4294967259 at most.
// One byte more would wrap the RIFF field to 0; both fields stop at their highest values instead.
TEST(WavSink, SizeFieldsAreCappedToThirtyTwoBits) {
    struct Case {
        std::uint64_t data;
        std::uint32_t riff, field;
    };
    const Case cases[] = {
        {0, 36, 0},
        {60, 96, 60},
        {4294967259u, 4294967295u, 4294967259u},
        {4294967260u, 4294967295u, 4294967259u},
        {5000000000u, 4294967295u, 4294967259u},
    };
    for (const Case& c : cases) {
        const WavSizes sizes = wav_sizes(c.data);
        EXPECT_EQ(sizes.riff, c.riff) << c.data;
        EXPECT_EQ(sizes.data, c.field) << c.data;
        const auto h = wav_header(44100, sizes);
        const std::vector<std::uint8_t> hv(h.begin(), h.end());
        EXPECT_EQ(read_u32(hv, 4), c.riff);
        EXPECT_EQ(read_u32(hv, 40), c.field);
    }
}

TEST(WavSink, FullDiskKeepsTheAudioThatReachedTheFile) {
    // 10000 bytes fit: the header and 1659 whole frames (and 2 bytes of the next frame).
    auto file = std::make_shared<MemoryFile>();
    file->limit = 10000;
    WavSink sink(output_to(file), 44100);
    const auto s = sine(4410, 440.0, 44100.0, 0.5);
    RecordError error;
    // The loop stops at the first error and finish is never called, so the sizes checked below
    // must have been put into the header by the failing write itself.
    for (std::size_t at = 0; at < s.size() && !error; at += 882) error = sink.write(std::span(s).subspan(at, 882));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::string("écriture : disque plein"));
    // The integer division drops the partial frame: 9956 / 6 is 1659, and 1659 * 6 gives 9954
    // bytes.
    const std::uint32_t data = (10000 - 44) / 6 * 6;
    EXPECT_EQ(read_u32(file->bytes, 40), data);
    EXPECT_EQ(read_u32(file->bytes, 4), data + 36);
    // Sample 200 starts at byte 644, well inside the first buffer that reached the file.
    EXPECT_EQ(read_s24(file->bytes, 44 + 3 * 200), std::lround(s[200] * 8388607.0f));
}

TEST(WavSink, FullDiskBeforeTheHeaderLeavesTheFileAsItIs) {
    auto file = std::make_shared<MemoryFile>();
    // 30 bytes cannot hold the 44-byte header, so there are no size fields to correct. The 4000
    // samples make 12000 bytes, enough to force a flush within write.
    file->limit = 30;
    {
        WavSink sink(output_to(file), 44100);
        const auto s = sine(2000, 440.0, 44100.0, 0.5);
        const RecordError error = sink.write(s);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->rfind("écriture : ", 0), 0u);
    }
    // Read after the sink's destructor has run: neither the failed write nor the release may add
    // to or shorten the file.
    EXPECT_EQ(file->bytes.size(), 30u);
}

TEST(WavSink, ReleasedWithoutFinishFlushesItsBuffer) {
    auto file = std::make_shared<MemoryFile>();
    {
        WavSink sink(output_to(file), 44100);
        ASSERT_FALSE(sink.write(std::vector<float>(20, 0.5f)));
    }
    EXPECT_EQ(file->bytes.size(), 44u + 60u);
    // The destructor saves the audio but leaves the data size at the 0 first written; filling in
    // the sizes takes a finish or a failed write.
    EXPECT_EQ(read_u32(file->bytes, 40), 0u);
    EXPECT_TRUE(file->closed);
}

// The two tables must stay apart, because the same code means different things in them: -1 is
// Generic when building the encoder but BufferTooSmall when encoding. A code outside a table keeps
// its number in the text.
TEST(Mp3Sink, ErrorNamesAndBufferSizes) {
    EXPECT_EQ(lame_build_error_name(-1), "Generic");
    EXPECT_EQ(lame_build_error_name(-10), "NoMem");
    EXPECT_EQ(lame_build_error_name(-11), "BadBRate");
    EXPECT_EQ(lame_build_error_name(-12), "BadSampleFreq");
    EXPECT_EQ(lame_build_error_name(-13), "InternalError");
    EXPECT_EQ(lame_build_error_name(-5), "Other(-5)");
    EXPECT_EQ(lame_encode_error_name(-1), "BufferTooSmall");
    EXPECT_EQ(lame_encode_error_name(-2), "NoMem");
    EXPECT_EQ(lame_encode_error_name(-3), "InvalidState");
    EXPECT_EQ(lame_encode_error_name(-4), "PsychoAcoustic");
    EXPECT_EQ(lame_encode_error_name(-6), "Other(-6)");
    // The argument counts interleaved samples. The size is 1.25 times the frames, rounded up, plus
    // 7200: 8192 samples are 4096 frames, so 5120 + 7200 = 12320, and 8190 samples give 5118.75,
    // rounded up to 5119.
    EXPECT_EQ(mp3_buffer_bytes(8192), 12320u);
    EXPECT_EQ(mp3_buffer_bytes(8190), 12319u);
    EXPECT_EQ(mp3_buffer_bytes(2), 7202u);
}

TEST(Mp3Sink, EncodesA320kStreamThatDecodesToTheWholeInput) {
    const std::size_t frames = 44100;  // 1 s
    const auto s = sine(frames, 1000.0, 44100.0, 0.5);
    auto file = std::make_shared<MemoryFile>();
    {
        std::string error;
        auto sink = Mp3Sink::create(output_to(file), error);
        ASSERT_TRUE(sink) << error;
        for (std::size_t at = 0; at < s.size(); at += 8192)
            ASSERT_FALSE(sink->write(std::span(s).subspan(at, std::min<std::size_t>(8192, s.size() - at))));
        ASSERT_FALSE(sink->finish());
    }
    const auto& b = file->bytes;
    ASSERT_GT(b.size(), 4u);
    // MPEG-1 Layer III without CRC, 320 kbit/s (index 14), 44100 Hz (index 0).
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFB);
    EXPECT_EQ(b[2] >> 4, 14);
    EXPECT_EQ((b[2] >> 2) & 3, 0);
    // About 40 kB per second at 320 kbit/s.
    EXPECT_NEAR(static_cast<double>(b.size()), 40000.0, 3000.0);

    const DecodedMp3 d = decode_mp3(b);
    EXPECT_EQ(d.sample_rate, 44100);
    EXPECT_EQ(d.channels, 2);
    const std::size_t decoded_frames = d.samples.size() / 2;
    // The whole input must come after the tag frame and the encoder's delay.
    EXPECT_GE(decoded_frames, frames + testing::MP3_LEAD_FRAMES);
    // The upper bound allows four MP3 frames of 1152 samples for delay and padding, so a doubled
    // block of input would show.
    EXPECT_LE(decoded_frames, frames + 4 * 1152);
    // The tone: the late part of the file (past the encoder delay) holds a 1 kHz sine of
    // level 0.5 on the left and its negation on the right.
    const std::size_t from = 20000, count = 22050;
    double sl = 0, cl = 0, sr = 0, cr = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0;
        sl += d.samples[2 * i] * std::sin(w);
        cl += d.samples[2 * i] * std::cos(w);
        sr += d.samples[2 * i + 1] * std::sin(w);
        cr += d.samples[2 * i + 1] * std::cos(w);
    }
    // Sine and cosine sums together give the level whatever the phase, which the codec's delay
    // shifts. For a tone of level A the length of the pair is A * count / 2, hence the factor 2 /
    // count.
    EXPECT_NEAR(2.0 / count * std::hypot(sl, cl), 0.5, 0.02);
    EXPECT_NEAR(2.0 / count * std::hypot(sr, cr), 0.5, 0.02);
    // This is the dot product of the two channels' phase vectors. It is negative when they point
    // opposite ways, which two level checks alone cannot tell.
    EXPECT_LT(sl * sr + cl * cr, 0.0) << "right is the negation of left";
}

TEST(Mp3Sink, FullDiskGivesTheWriteErrorText) {
    auto file = std::make_shared<MemoryFile>();
    // One second at 320 kbit/s takes about 40000 bytes, so the limit is hit early in the stream.
    file->limit = 5000;
    std::string error;
    auto sink = Mp3Sink::create(output_to(file), error);
    ASSERT_TRUE(sink) << error;
    const auto s = sine(44100, 1000.0, 44100.0, 0.5);
    RecordError failure;
    for (std::size_t at = 0; at < s.size() && !failure; at += 8192)
        failure = sink->write(std::span(s).subspan(at, std::min<std::size_t>(8192, s.size() - at)));
    // Encoded bytes may still be buffered when the loop ends, so the error may also come from
    // finish.
    if (!failure) failure = sink->finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, std::string("écriture : disque plein"));
}

TEST(RecordSinkForFormat, WavAtTheFormatRateOrMp3) {
    struct Case {
        std::uint8_t format;
        std::uint32_t wav_rate;  // 0: MP3
    };
    // The value 9 names no format and must fall back to a 44.1 kHz WAV instead of failing.
    for (const Case c : {Case{0, 44100}, Case{1, 48000}, Case{2, 0}, Case{9, 44100}}) {
        auto file = std::make_shared<MemoryFile>();
        std::string error;
        auto sink = make_record_sink(output_to(file), static_cast<RecordingFormat>(c.format), error);
        ASSERT_TRUE(sink) << error;
        ASSERT_FALSE(sink->write(std::vector<float>(2 * 2000, 0.1f)));
        ASSERT_FALSE(sink->finish());
        sink.reset();
        if (c.wav_rate != 0) {
            EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.begin() + 4), "RIFF");
            EXPECT_EQ(read_u32(file->bytes, 24), c.wav_rate);
        } else {
            EXPECT_EQ(file->bytes[0], 0xFF);
        }
    }
}

}  // namespace
}  // namespace quorvane
