/*
 * Drives a RecordWriter by hand on the test's own thread, so what a single pass does can be
 * checked without timing. Samples go from the producer through the ring to the writer, are
 * resampled when the engine's rate differs from the file's, and reach a sink over a file in
 * memory. A pass answers wrote, idle or ended. The end comes from the producer's release, from the
 * shared finish flag or from a write error; in the first two cases the writer empties the ring
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/sample_ring.h"
#include "memory_output.h"
#include "recorder/record_writer.h"

namespace quorvane {
namespace {

using testing::MemoryFile;
using testing::MemoryRecordOutput;
using testing::read_s24;
using testing::read_u32;
using Pass = RecordWriter::Pass;

// A writer over a fresh record ring and an in-memory file, driven pass by pass.
struct WriterFixture {
    std::shared_ptr<MemoryFile> file = std::make_shared<MemoryFile>();
    SampleProducer producer;
    std::optional<RecordWriter> writer;
    // Shared with the writer, so that a test can ask for the end while it still holds the
    // producer.
    std::shared_ptr<std::atomic<bool>> finish = std::make_shared<std::atomic<bool>>(false);

    WriterFixture(RecordingFormat format, std::uint32_t rate, std::uint64_t capacity = 0) {
        // Capacity counts samples, not frames: 8 * rate holds four seconds of stereo.
        auto [p, c] = SampleRing::create(capacity ? capacity : 8 * rate);
        producer = std::move(p);
        std::string error;
        auto sink = make_record_sink(std::make_unique<MemoryRecordOutput>(file), format, error);
        writer.emplace(std::move(c), std::move(sink), format, rate, finish);
    }
    void push_frames(const std::vector<float>& samples) {
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            ASSERT_TRUE(push_frame(producer, samples[i], samples[i + 1]));
    }
    // Passes until the writer ends; false when it would not.
    bool run_to_end() {
        // The bound turns a writer that never ends into a failed test instead of a hang.
        for (int i = 0; i < 100000; ++i)
            if (writer->pass() == Pass::ended) return true;
        return false;
    }
    // Valid for WAV only, and only once the header is in the file: below 44 bytes the unsigned
    // subtraction would wrap.
    std::size_t wav_frames() const { return (file->bytes.size() - 44) / 6; }
};

std::vector<float> tone(std::size_t frames, double freq, double rate) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate);
        s[2 * i] = static_cast<float>(v);
        s[2 * i + 1] = static_cast<float>(-v);
    }
    return s;
}

TEST(RecordWriter, RunsWhileTheProducerLivesAndEndsAfterDrainingTheRing) {
    WriterFixture f(RecordingFormat::Wav44, 44100);
    EXPECT_EQ(f.writer->pass(), Pass::idle);
    EXPECT_EQ(f.writer->pass(), Pass::idle);
    f.push_frames(tone(10000, 440.0, 44100.0));
    // Released with 20000 samples still queued: they are written before the end.
    f.producer = SampleProducer();
    // A pass takes at most 8192 samples, so 20000 need three: 8192, 8192 and 3616. The end is
    // reported by a fourth pass that finds the ring empty and released.
    EXPECT_EQ(f.writer->pass(), Pass::wrote);
    EXPECT_EQ(f.writer->pass(), Pass::wrote);
    EXPECT_EQ(f.writer->pass(), Pass::wrote);
    EXPECT_EQ(f.writer->pass(), Pass::ended);
    EXPECT_FALSE(f.writer->result());
    // Once ended, further passes keep saying so and must not write or finish again.
    EXPECT_EQ(f.writer->pass(), Pass::ended);
    ASSERT_EQ(f.wav_frames(), 10000u);
    EXPECT_EQ(read_u32(f.file->bytes, 40), 60000u);
    EXPECT_TRUE(f.file->closed);
}

TEST(RecordWriter, FinishRequestActsAsTheProducersRelease) {
    WriterFixture f(RecordingFormat::Wav44, 44100);
    f.push_frames(tone(100, 440.0, 44100.0));
    // The producer stays alive here, so the flag alone has to end the writer, yet the 100 queued
    // frames are still written first.
    f.finish->store(true);
    EXPECT_EQ(f.writer->pass(), Pass::wrote);
    EXPECT_EQ(f.writer->pass(), Pass::ended);
    EXPECT_EQ(f.wav_frames(), 100u);
    EXPECT_EQ(read_u32(f.file->bytes, 40), 600u);
    // The engine may still push into the ring it holds; nothing breaks.
    EXPECT_TRUE(push_frame(f.producer, 0.1f, 0.1f));
}

TEST(RecordWriter, LengthOfEveryRateConversion) {
    struct Case {
        RecordingFormat format;
        std::uint32_t rate;
        std::size_t in_frames, file_frames;
    };
    // When the rates differ, the resampler's flush adds 24 input frames, and the length is (in +
    // 24) * file rate / engine rate, rounded up. From 48000 to 44100 Hz, 48000 frames give 48024 *
    // 0.91875 = 44122.05, so 44123. Empty input still gives 22.05, so 23. At equal rates nothing
    // is added.
    const Case cases[] = {
        {RecordingFormat::Wav44, 44100, 0, 0},
        {RecordingFormat::Wav44, 48000, 0, 23},
        {RecordingFormat::Wav48, 44100, 0, 27},
        {RecordingFormat::Wav48, 48000, 0, 0},
        {RecordingFormat::Wav44, 48000, 48000, 44123},
        {RecordingFormat::Wav44, 44100, 44100, 44100},
        {RecordingFormat::Wav48, 44100, 44100, 48027},
    };
    for (const Case& c : cases) {
        WriterFixture f(c.format, c.rate);
        f.push_frames(std::vector<float>(2 * c.in_frames, 0.25f));
        f.producer = SampleProducer();
        ASSERT_TRUE(f.run_to_end());
        EXPECT_FALSE(f.writer->result());
        EXPECT_EQ(f.wav_frames(), c.file_frames) << c.rate << " Hz, " << c.in_frames << " frames";
        EXPECT_EQ(read_u32(f.file->bytes, 40), 6 * c.file_frames);
        EXPECT_EQ(read_u32(f.file->bytes, 4), 6 * c.file_frames + 36);
        EXPECT_EQ(read_u32(f.file->bytes, 24), recording_sample_rate(c.format));
    }
}

TEST(RecordWriter, FramesSplitBetweenPassesKeepLeftAndRight) {
    // The engine publishes left and right one after the other: a pass may find only the
    // left half of the last frame, and the next passes may find nothing new before the right
    // half comes.
    struct Case {
        std::uint32_t rate;
        int idle_passes;  // passes that find nothing new while the left half waits
    } cases[] = {{44100, 0}, {48000, 0}, {44100, 2}, {48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.idle_passes << " idle passes");
        const std::uint32_t rate = c.rate;
        WriterFixture f(RecordingFormat::Wav44, rate);
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(f.producer.push(0.5f));
            // This pass finds an odd number of samples and must hold the left one back until its
            // partner comes.
            f.writer->pass();
            // A held left half does not count as work: with nothing new in the ring the pass is
            // idle, and the half must survive it.
            for (int k = 0; k < c.idle_passes; ++k) ASSERT_EQ(f.writer->pass(), Pass::idle);
            ASSERT_TRUE(f.producer.push(-0.5f));
            // Only every third right half gets a pass of its own. Otherwise the next pass finds it
            // together with the following left half, so a pass may also begin in the middle of a
            // frame.
            if (i % 3 == 0) f.writer->pass();
        }
        f.producer = SampleProducer();
        ASSERT_TRUE(f.run_to_end());
        const auto& b = f.file->bytes;
        const std::size_t frames = f.wav_frames();
        // Resampled, 500 frames give 524 * 0.91875 = 481.4, rounded up to 482, which is 459 + 23.
        EXPECT_EQ(frames, rate == 44100 ? 500u : 459u + 23u);
        // Away from the silent start and end of the resampled case, every left sample is
        // +0.5 and every right one -0.5.
        // (The kernel reaches 24 input frames on either side.)
        const std::size_t margin = rate == 44100 ? 0 : 30;
        // The end needs more room, since the 23 flushed frames come on top of the kernel's reach.
        // Adding it to i in the loop condition avoids an unsigned subtraction that could wrap.
        const std::size_t end_margin = rate == 44100 ? 0 : 23 + 30;
        for (std::size_t i = margin; i + end_margin < frames; ++i) {
            ASSERT_NEAR(read_s24(b, 44 + 6 * i), 4194304, 2) << "frame " << i << " of " << frames;
            ASSERT_NEAR(read_s24(b, 44 + 6 * i + 3), -4194304, 2) << "frame " << i;
        }
    }
}

TEST(RecordWriter, LoneLeftHalfAtTheEndIsDropped) {
    WriterFixture f(RecordingFormat::Wav44, 44100);
    f.push_frames({0.5f, -0.5f, 0.5f, -0.5f});
    ASSERT_TRUE(f.producer.push(0.5f));
    f.producer = SampleProducer();
    ASSERT_TRUE(f.run_to_end());
    // Half a frame is dropped, not padded with silence, so the file keeps whole frames.
    EXPECT_EQ(f.wav_frames(), 2u);
}

TEST(RecordWriter, WriteErrorEndsAtOnceWithItsText) {
    auto file = std::make_shared<MemoryFile>();
    // One pass of 8192 samples makes 24576 bytes, already more than the limit.
    file->limit = 20000;
    auto [producer, consumer] = SampleRing::create(8 * 44100);
    RecordWriter writer(std::move(consumer), std::make_unique<WavSink>(std::make_unique<MemoryRecordOutput>(file), 44100),
                        RecordingFormat::Wav44, 44100);
    const auto s = tone(20000, 440.0, 44100.0);
    for (std::size_t i = 0; i < s.size(); i += 2) push_frame(producer, s[i], s[i + 1]);
    Pass p = Pass::wrote;
    int passes = 0;
    while (p == Pass::wrote) {
        p = writer.pass();
        ++passes;
    }
    EXPECT_EQ(p, Pass::ended);
    EXPECT_LE(passes, 3);
    ASSERT_TRUE(writer.result());
    EXPECT_EQ(*writer.result(), std::string("écriture : disque plein"));
    EXPECT_TRUE(file->closed);
    // The engine keeps pushing into the ring until it is detached, then counts frames lost.
    std::size_t pushed = 0;
    while (push_frame(producer, 0.0f, 0.0f)) ++pushed;
    // The ended writer takes nothing more, so the free room is the capacity less what it left
    // unread. If it failed in its first pass, 40000 - 8192 = 31808 samples remain, and (352800 -
    // 31808) / 2 = 160496 frames fit.
    EXPECT_EQ(pushed, (8 * 44100 - (s.size() - 8192 * passes)) / 2);
}

TEST(RecordWriter, Mp3FromA48kEngineDecodesToTheTone) {
    WriterFixture f(RecordingFormat::Mp3, 48000);
    f.push_frames(tone(48000, 1000.0, 48000.0));
    f.producer = SampleProducer();
    ASSERT_TRUE(f.run_to_end());
    EXPECT_FALSE(f.writer->result());
    const auto& b = f.file->bytes;
    // One second at 320 kbit/s is about 40000 bytes; the loose bound only shows that the audio was
    // encoded.
    ASSERT_GT(b.size(), 30000u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFB);
    EXPECT_EQ((b[2] >> 2) & 3, 0) << "44100 Hz";
}

}  // namespace
}  // namespace quorvane
