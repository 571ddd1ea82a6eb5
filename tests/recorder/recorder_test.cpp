/*
 * Checks the life of a Recorder from start to stop: file naming, folder handling, failures at
 * start, and the ways a recording can end. Tests use real files in a folder of their own, with a
 * fixed clock so that names can be compared exactly. The test plays the engine by taking the
 * attach part, pushing frames and releasing the producer, or by keeping it to force stop's
 * deadline. Failures of the writer are produced through launch, which accepts a ready-made sink.
 * The default recordings folder is checked against a fake environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "memory_output.h"
#include "recorder/recorder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_s24;
using testing::read_u32;

constexpr std::int64_t UNIX_TIME = 1741381509;  // 2025-03-07 21:05:09 UTC

Recorder::Services fixed_time(std::int64_t offset = 3600) {
    Recorder::Services s = Recorder::system_services();
    // Only the clock is replaced; the other services stay real. The offset is in seconds east of
    // UTC and is captured by value, because the function outlives this call.
    s.clock = WallClock{[] { return UNIX_TIME; }, [offset] { return offset; }};
    return s;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(native_path(path), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / fmt_name(info->name());
        // Clears what an earlier run might have left under the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string fmt_name(const char* test) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return std::string("quorvane-recorder-") + test + "-" + std::to_string(now);
    }
    // The default subfolder is not made by SetUp, so start has to create it unless a test does so
    // first.
    std::string folder(const std::string& sub = "recordings") const { return path_text(dir_ / sub); }

    fs::path dir_;
};

// The engine's part: pushes frames into the record ring, then releases the producer.
void engine_records(RecorderAttach attach, const std::vector<float>& samples) {
    // attach is taken by value, so returning destroys the producer, and that tells the writer to
    // drain and end.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        if (!push_frame(attach.producer, samples[i], samples[i + 1])) attach.lost_frames->fetch_add(1);
}

TEST_F(RecorderTest, RecordsAWavFileNamedAfterTheLocalTime) {
    auto started = Recorder::start(folder(), RecordingFormat::Wav48, 48000, fixed_time(3600));
    ASSERT_TRUE(started.recorder) << started.error;
    Recorder& r = *started.recorder;
    // 21:05:09 UTC plus 3600 s is 22:05:09. The name has h and m in place of colons, which Windows
    // does not allow in file names.
    EXPECT_EQ(r.path, path_join(folder(), "Quorvane 2025-03-07 22h05m09.wav"));
    EXPECT_TRUE(fs::exists(native_path(r.path)));
    ASSERT_TRUE(r.attach);
    // 8 * 48000 samples, four seconds of stereo.
    EXPECT_EQ(r.attach->producer.capacity(), 384000u);
    // Both sides point to the same counter, so losses counted by the engine are visible to the
    // recorder's owner.
    EXPECT_EQ(r.attach->lost_frames, r.lost_frames);
    EXPECT_EQ(r.lost_frames->load(), 0u);
    EXPECT_LE(r.started, std::chrono::steady_clock::now());

    std::vector<float> samples(2 * 4800);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = 0.25f;
        samples[i + 1] = -0.25f;
    }
    std::thread engine(engine_records, std::move(*r.attach), samples);
    // The thread's constructor has already moved the attach part into its own storage, so clearing
    // the optional cannot disturb the engine.
    r.attach.reset();
    engine.join();
    const auto stopped = Recorder::stop(std::move(*started.recorder));
    ASSERT_TRUE(stopped.path) << stopped.error;
    const auto b = read_bytes(*stopped.path);
    ASSERT_EQ(b.size(), 44u + 6 * 4800);
    EXPECT_EQ(read_u32(b, 24), 48000u);
    EXPECT_EQ(read_u32(b, 40), 6u * 4800);
    // 0.25 * 8388607 = 2097151.75, which rounds to 2097152.
    EXPECT_EQ(read_s24(b, 44 + 6 * 100), std::lround(0.25f * 8388607.0f));
    EXPECT_EQ(read_s24(b, 44 + 6 * 100 + 3), -std::lround(0.25f * 8388607.0f));
}

TEST_F(RecorderTest, Mp3NameUsesItsOffsetAndExtension) {
    // -18000 s is five hours behind UTC, so 21:05:09 becomes 16:05:09.
    auto started = Recorder::start(folder(), RecordingFormat::Mp3, 44100, fixed_time(-18000));
    ASSERT_TRUE(started.recorder) << started.error;
    EXPECT_EQ(started.recorder->path, path_join(folder(), "Quorvane 2025-03-07 16h05m09.mp3"));
    const auto stopped = Recorder::stop(std::move(*started.recorder));
    ASSERT_TRUE(stopped.path) << stopped.error;
    const auto b = read_bytes(*stopped.path);
    // No frame was ever pushed, yet finishing the encoder still gives a file that starts with MP3
    // sync bits.
    ASSERT_GT(b.size(), 0u);
    EXPECT_EQ(b[0], 0xFF);
}

TEST_F(RecorderTest, SecondRecordingInTheSameSecondGetsANewName) {
    fs::create_directories(native_path(folder()));
    const std::string first = path_join(folder(), "Quorvane 2025-03-07 22h05m09.wav");
    { std::ofstream(native_path(first), std::ios::binary) << "earlier recording"; }
    auto a = Recorder::start(folder(), RecordingFormat::Wav44, 44100, fixed_time());
    ASSERT_TRUE(a.recorder) << a.error;
    EXPECT_EQ(a.recorder->path, path_join(folder(), "Quorvane 2025-03-07 22h05m09 (2).wav"));
    // Started while the first recorder is still open: names in use by a running recording must be
    // skipped as well, so the number goes on to 3.
    auto b = Recorder::start(folder(), RecordingFormat::Wav44, 44100, fixed_time());
    ASSERT_TRUE(b.recorder) << b.error;
    EXPECT_EQ(b.recorder->path, path_join(folder(), "Quorvane 2025-03-07 22h05m09 (3).wav"));
    EXPECT_TRUE(Recorder::stop(std::move(*a.recorder)).path);
    EXPECT_TRUE(Recorder::stop(std::move(*b.recorder)).path);
    // The file that was there first must be neither truncated nor replaced.
    const auto kept = read_bytes(first);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier recording");
}

TEST_F(RecorderTest, ExistingFolderIsUsedAsItIs) {
    fs::create_directories(native_path(folder()));
    { std::ofstream(native_path(path_join(folder(), "notes.txt"))) << "x"; }
    auto started = Recorder::start(folder(), RecordingFormat::Wav44, 44100, fixed_time());
    ASSERT_TRUE(started.recorder) << started.error;
    EXPECT_TRUE(Recorder::stop(std::move(*started.recorder)).path);
    EXPECT_TRUE(fs::exists(native_path(path_join(folder(), "notes.txt"))));
}

TEST_F(RecorderTest, FolderThatCannotBeCreated) {
    const std::string blocker = folder("a-file");
    { std::ofstream(native_path(blocker)) << "x"; }
    // The path leads through a regular file, so creating the folder has to fail on any platform.
    const std::string wanted = path_join(path_join(blocker, "sub"), "recordings");
    const auto started = Recorder::start(wanted, RecordingFormat::Wav44, 44100, fixed_time());
    EXPECT_FALSE(started.recorder);
    EXPECT_EQ(started.error.rfind("dossier d'enregistrement : ", 0), 0u) << started.error;
    // The prefix alone would not help the user; a cause must follow it.
    EXPECT_GT(started.error.size(), std::string("dossier d'enregistrement : ").size());
    EXPECT_TRUE(fs::is_regular_file(native_path(blocker)));
}

TEST_F(RecorderTest, FolderWhereNoFileCanBeCreated) {
    // A folder of the kernel's: it exists, and not even the superuser can create a file in it.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    const auto started = Recorder::start("/proc/self", RecordingFormat::Wav44, 44100, fixed_time());
    EXPECT_FALSE(started.recorder);
    // The folder exists, so this error carries the prefix for the file, not the one for the
    // folder.
    EXPECT_EQ(started.error.rfind("fichier : ", 0), 0u) << started.error;
    EXPECT_GT(started.error.size(), std::string("fichier : ").size());
}

TEST_F(RecorderTest, SinkThatCannotBeMadeFailsTheStart) {
    Recorder::Services services = fixed_time();
    // The output passed in is destroyed when this lambda returns, which leaves start with an error
    // text and a file that no sink will fill.
    services.make_sink = [](std::unique_ptr<RecordOutput>, RecordingFormat, std::string& error) {
        error = "MP3 : LAME indisponible";
        return std::unique_ptr<RecordSink>();
    };
    const auto started = Recorder::start(folder(), RecordingFormat::Mp3, 44100, services);
    EXPECT_FALSE(started.recorder);
    EXPECT_EQ(started.error, "MP3 : LAME indisponible");
    // is_empty throws when the folder is absent, so this also shows that start had already created
    // it.
    EXPECT_TRUE(fs::is_empty(native_path(folder()))) << "no empty file is left behind";
}

TEST_F(RecorderTest, StopReturnsWhenTheEngineNeverReleasesTheProducer) {
    // The engine took the producer but its stream no longer runs: DetachRecorder is never
    // applied.
    auto started = Recorder::start(folder(), RecordingFormat::Wav44, 44100, fixed_time());
    ASSERT_TRUE(started.recorder) << started.error;
    // Kept alive to the end of the test, so the producer is not released before or during stop.
    RecorderAttach held = std::move(*started.recorder->attach);
    started.recorder->attach.reset();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(push_frame(held.producer, 0.5f, 0.5f));

    const auto t0 = std::chrono::steady_clock::now();
    const auto stopped = Recorder::stop(std::move(*started.recorder), std::chrono::milliseconds(100));
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(stopped.path) << stopped.error;
    EXPECT_LT(waited, std::chrono::seconds(5));
    const auto b = read_bytes(*stopped.path);
    // The 1000 queued frames, at 6 bytes each, must be written although stop ended by its
    // deadline.
    EXPECT_EQ(b.size(), 44u + 6000u);
    EXPECT_EQ(read_u32(b, 40), 6000u);
    EXPECT_EQ(read_u32(b, 4), 6036u);
    // The engine may still push into its ring.
    EXPECT_TRUE(push_frame(held.producer, 0.5f, 0.5f));
}

TEST_F(RecorderTest, StopWithoutAttachingEndsTheRecording) {
    auto started = Recorder::start(folder(), RecordingFormat::Wav44, 48000, fixed_time());
    ASSERT_TRUE(started.recorder) << started.error;
    // The recorder still holds the producer itself, so stop has to release it to let the writer
    // end. If it waited for the deadline instead, this test would hang for an hour.
    const auto stopped = Recorder::stop(std::move(*started.recorder), std::chrono::hours(1));
    ASSERT_TRUE(stopped.path) << stopped.error;
    const auto b = read_bytes(*stopped.path);
    EXPECT_EQ(b.size(), 44u + 6 * 23) << "23 silent frames from the resampler's flush";
}

TEST_F(RecorderTest, RecorderReleasedWithoutStopFinishesItsFile) {
    std::string path;
    {
        auto started = Recorder::start(folder(), RecordingFormat::Wav44, 44100, fixed_time());
        ASSERT_TRUE(started.recorder) << started.error;
        path = started.recorder->path;
        RecorderAttach held = std::move(*started.recorder->attach);
        for (int i = 0; i < 10; ++i) push_frame(held.producer, 0.1f, 0.1f);
        // held is still alive here, so the recorder's destructor cannot count on the producer's
        // release and has to end the writer by itself. The path was copied beforehand, as it goes
        // with the recorder.
        started.recorder.reset();
    }
    const auto b = read_bytes(path);
    // 44 bytes of header and 10 frames of 6 bytes. The data size read next proves a proper finish,
    // not just a flush.
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(read_u32(b, 40), 60u);
}

// Throws on the writer's thread, where an exception that escaped would end the whole program.
struct ThrowingSink final : RecordSink {
    RecordError write(std::span<const float>) override { throw std::runtime_error("boom"); }
    RecordError finish() override { return std::nullopt; }
};

TEST(RecorderWriterFailure, WriterErrorAndWriterFailureReachStop) {
    {
        Recorder r = Recorder::launch("x.wav", std::make_unique<ThrowingSink>(), RecordingFormat::Wav44, 44100);
        RecorderAttach attach = std::move(*r.attach);
        r.attach.reset();
        // One frame is enough to make the writer call write, which throws.
        push_frame(attach.producer, 0.1f, 0.1f);
        attach.producer = SampleProducer();
        const auto stopped = Recorder::stop(std::move(r));
        EXPECT_FALSE(stopped.path);
        // stop reports a general text for a thread that ended by exception; the exception's own
        // words do not get through.
        EXPECT_EQ(stopped.error, "le fil d'écriture s'est arrêté");
    }
    {
        auto file = std::make_shared<testing::MemoryFile>();
        // Room for the header and 56 bytes of audio, while the 5000 frames pushed below need
        // 30000.
        file->limit = 100;
        Recorder r = Recorder::launch(
            "x.wav", std::make_unique<WavSink>(std::make_unique<testing::MemoryRecordOutput>(file), 44100),
            RecordingFormat::Wav44, 44100);
        RecorderAttach attach = std::move(*r.attach);
        r.attach.reset();
        for (int i = 0; i < 5000; ++i) push_frame(attach.producer, 0.1f, 0.1f);
        // The writer fails; the engine's pushes fill the ring and are then lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        attach.producer = SampleProducer();
        const auto stopped = Recorder::stop(std::move(r));
        EXPECT_FALSE(stopped.path);
        // Unlike the exception above, an error returned by the sink reaches the caller with its
        // own text.
        EXPECT_EQ(stopped.error, std::string("écriture : disque plein"));
    }
}

TEST(DefaultRecordingsFolder, HomeThenUserProfile) {
    const auto under = [](const char* base) { return path_join(path_join(base, "Music"), "Quorvane"); };
    // HOME wins when both variables are set, even with a Windows-style profile present.
    EXPECT_EQ(default_recordings_folder(FakeEnvironment{{"HOME", "/home/ana"}, {"USERPROFILE", "C:\\Users\\ana"}}),
              under("/home/ana"));
    EXPECT_EQ(default_recordings_folder(FakeEnvironment{{"USERPROFILE", "C:\\Users\\ana"}}), under("C:\\Users\\ana"));
    // With neither variable set, the result is a relative path, so recordings go below the current
    // directory.
    EXPECT_EQ(default_recordings_folder(FakeEnvironment{}), path_join("Music", "Quorvane"));
}

}  // namespace
}  // namespace quorvane
