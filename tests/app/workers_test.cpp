// The worker bodies and their channels, and the reception of a batch analysis by the
// per-frame update.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/workers.h"
#include "app_fixture.h"
#include "ui/window/frame.h"

// For the whole test program: the MIDI library's JACK client leaks its ring buffers when no
// JACK server answers (the application object lists the MIDI ports at start-up).
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this hook itself and reads one pattern per line, so each entry needs
    // its "leak:" prefix and its newline. A leak whose stack matches a pattern is left out of the
    // report.
    return "leak:librtmidi.so\nleak:jack_ringbuffer_create\n";
}

namespace quorvane::testing {
namespace {

// Stands in for the interface's waker and only counts. The counter is atomic because a waker is
// meant to be called from worker threads, although the tests using this one run the thread bodies
// on their own thread.
class CountingWaker final : public UiWaker {
public:
    void request_redraw() override { ++count; }
    std::atomic<int> count{0};
};

TEST(Channel, ValuesArriveInOrderAndTheEndIsSeen) {
    auto [tx, rx] = make_channel<int>();
    // An empty channel with a live sender answers at once with nothing instead of waiting.
    EXPECT_FALSE(rx.try_receive());
    // Copying the sender makes a second one. The channel counts as ended when both are reset, so
    // the first reset below leaves senders_gone() false.
    auto copy = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(copy.send(2));
    tx.reset();
    EXPECT_FALSE(rx.senders_gone());
    copy.reset();
    // The end is visible while 1 and 2 are still queued. A reader that stops at senders_gone()
    // without draining the queue would lose them.
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_EQ(rx.try_receive(), std::optional<int>(1));
    EXPECT_EQ(rx.try_receive(), std::optional<int>(2));
    EXPECT_FALSE(rx.try_receive());
}

TEST(Channel, ASendAfterTheReceiverWentIsRefusedAndReleased) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto queued = std::make_shared<int>(1);
    // The weak pointer watches the value without keeping it alive. After the move into the
    // channel, the queue holds the last owner, so expiry proves that the queue let it go.
    std::weak_ptr<int> watch_queued = queued;
    tx.send(std::move(queued));
    rx.reset();
    EXPECT_TRUE(watch_queued.expired());  // what was waiting goes with the receiver
    auto late = std::make_shared<int>(2);
    std::weak_ptr<int> watch_late = late;
    // The value is moved into a send that fails. It must be destroyed there: a refused value is
    // neither kept in the channel nor handed back.
    EXPECT_FALSE(tx.send(std::move(late)));
    EXPECT_TRUE(watch_late.expired());
}

TEST(TrackLoadThread, SendsOneResultAndWakesEvenWhenRefused) {
    auto waker = std::make_shared<CountingWaker>();
    auto [tx, rx] = make_channel<LoadResult>();
    TrackDecoder decode = [](std::string_view, const std::optional<CachedAnalysis>& cached) -> DecodeResult {
        DecodedTrack track = tone_track(10);
        // The cached tempo is copied into the track so that finding 99.0 in the result proves the
        // cached analysis reached the decoder.
        if (cached) track.bpm = cached->bpm;
        return track;
    };
    // Called directly, the body has finished when it returns, so the result can be read without
    // waiting. Deck 1 and request 7 must come back unchanged, as they tell the receiver which load
    // the result answers. The sender is copied here because the second call needs it again.
    track_load_thread(tx, "/a.wav", CachedAnalysis{99.0, 0.0, std::nullopt}, 1, 7, waker, decode);
    auto result = rx.try_receive();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->deck, 1u);
    EXPECT_EQ(result->request, 7u);
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result->result));
    EXPECT_EQ(std::get<DecodedTrack>(result->result).bpm, std::optional<double>(99.0));
    EXPECT_EQ(waker->count, 1);
    // With the receiver gone the second result is refused, yet the waker must still be called: the
    // count goes from 1 to 2.
    rx.reset();
    track_load_thread(tx, "/a.wav", std::nullopt, 0, 8, waker, decode);
    EXPECT_EQ(waker->count, 2);
}

TEST(BatchAnalysisThread, AnalysesInOrderAndReportsUndecodableFiles) {
    auto waker = std::make_shared<CountingWaker>();
    auto [tx, rx] = make_channel<AnalysisResult>();
    std::vector<std::string> seen;
    TrackDecoder decode = [&](std::string_view path, const std::optional<CachedAnalysis>& cached) -> DecodeResult {
        // A batch analyses from scratch, so the decoder must never be given a cached analysis
        // here.
        EXPECT_FALSE(cached);
        seen.emplace_back(path);
        // Returning a string selects the error side of DecodeResult.
        if (path == "/notes.txt") return std::string("pas un fichier son");
        return tone_track(10, 120.0, 0.5, 4);
    };
    // Moving the sender gives the body the last one, which is why the channel is seen as ended
    // once it returns.
    batch_analysis_thread(std::move(tx), {"/a.mp3", "/notes.txt", "/b.mp3"}, std::make_shared<std::atomic<bool>>(false),
                          waker, decode);
    EXPECT_EQ(seen, (std::vector<std::string>{"/a.mp3", "/notes.txt", "/b.mp3"}));
    std::vector<AnalysisResult> results;
    while (auto r = rx.try_receive()) results.push_back(std::move(*r));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].path, "/notes.txt");
    // The failed file still yields a result, with its path and no analysis. Without it the
    // receiver would count 2 results for 3 files and never see the batch complete.
    EXPECT_FALSE(results[1].analysis);
    ASSERT_TRUE(results[2].analysis);
    EXPECT_EQ(results[2].analysis->bpm, std::optional<double>(120.0));
    EXPECT_EQ(results[2].analysis->first_beat, 0.5);
    EXPECT_EQ(results[2].analysis->key, std::optional<std::uint8_t>(4));
    // The decoder supplies tempo, first beat and key, while the four cue slots start empty.
    EXPECT_EQ(results[2].analysis->hot_cues, (std::array<std::optional<double>, 4>{}));
    EXPECT_TRUE(rx.senders_gone());
}

TEST(BatchAnalysisThread, StopsBeforeTheNextFileOnceFlagged) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = make_channel<AnalysisResult>();
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) paths.push_back("/" + std::to_string(i) + ".mp3");
    int decoded = 0;
    TrackDecoder decode = [&](std::string_view, const std::optional<CachedAnalysis>&) -> DecodeResult {
        // The flag goes up in the middle of a file, not between two. File 10 is therefore finished
        // and sent, and the check before file 11 ends the loop: 10 decoded and 10 received out of
        // 50.
        if (++decoded == 10) stop->store(true);  // the user stops while file 10 decodes
        return tone_track(10);
    };
    // No waker is given here, so the body has to accept a null one.
    batch_analysis_thread(std::move(tx), paths, stop, nullptr, decode);
    EXPECT_EQ(decoded, 10);
    int received = 0;
    while (rx.try_receive()) ++received;
    EXPECT_EQ(received, 10);
    EXPECT_TRUE(rx.senders_gone());
}

TEST(BatchAnalysisThread, ARefusedSendEndsTheBatch) {
    auto [tx, rx] = make_channel<AnalysisResult>();
    // The receiver is gone before the batch starts. The first file is decoded, its send is
    // refused, and the two others are not touched, hence a count of 1.
    rx.reset();
    int decoded = 0;
    TrackDecoder decode = [&](std::string_view, const std::optional<CachedAnalysis>&) -> DecodeResult {
        ++decoded;
        return tone_track(10);
    };
    batch_analysis_thread(std::move(tx), {"/a", "/b", "/c"}, std::make_shared<std::atomic<bool>>(false), nullptr,
                          decode);
    EXPECT_EQ(decoded, 1);
}

TEST_F(AppTest, ABatchIsStoredAndEndsWithItsCount) {
    start();
    for (const char* name : {"a.mp3", "b.mp3", "c.txt"}) put(root_ / name, name);
    const std::vector<std::string> paths = {(root_ / "a.mp3").string(), (root_ / "b.mp3").string(),
                                            (root_ / "c.txt").string()};
    std::mutex mutex;
    std::condition_variable cv;
    // Gate that holds the worker inside c.txt, so the test can look at the application with
    // exactly two of three results received.
    bool go = false;
    TrackDecoder decode = [&](std::string_view path, const std::optional<CachedAnalysis>&) -> DecodeResult {
        if (path.ends_with("c.txt")) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return go; });
            return std::string("pas un fichier son");
        }
        return tone_track(10, 125.0, 0.1, 2);
    };
    auto [tx, rx] = make_channel<AnalysisResult>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The application gets the receiving end before the worker starts, along with the total to
    // expect and a count of 0. The stop flag is shared by both sides.
    app_->analysis_batch = AnalysisBatch{std::move(rx), stop, paths.size(), 0};
    spawn_batch_analysis(std::move(tx), paths, stop, gui_.waker(), decode);

    // The worker is held on the third file, so the count rests at 2 and the batch is still
    // present.
    ASSERT_TRUE(frames_until([&] { return app_->analysis_batch->done == 2; }));
    EXPECT_TRUE(app_->analysis_batch);
    EXPECT_EQ(app_->analysis_memory.size(), 2u);
    // The memory file is written as results arrive.
    const auto file = root_ / "Quorvane" / "analyses.tsv";
    EXPECT_TRUE(std::filesystem::exists(file));
    {
        // The flag changes under the mutex so that the worker cannot test it, find it false and
        // miss the notification before it sleeps. The lock is released before the notification.
        std::lock_guard lock(mutex);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; }));
    // The total counts the undecodable file and the number in memory does not: 3 handled, 2
    // stored.
    EXPECT_EQ(app_->status, "Analyse terminée : 3 morceaux (2 en mémoire).");
    const TrackAnalysis* stored = app_->analysis_memory.lookup(paths[1]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bpm, std::optional<double>(125.0));
}

}  // namespace
}  // namespace quorvane::testing
