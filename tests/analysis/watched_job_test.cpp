// Jobs whose reads may block in the system, run on a thread of their own: the waiting side goes
// on without one whose read stays blocked, and starts no other while too many wait on a disk.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "analysis/watched_job.h"
#include "support/stalling_bytes.h"

namespace quorvane::testing {
namespace {

TEST(WatchedJob, AJobWhoseReadBlocksIsLeftBehindAndTheNextWaitsForRoom) {
    StallingFiles disk;
    disk.add("/disque/bloque.wav", {std::vector<std::uint8_t>(4096, 0), 0});
    std::atomic<int> stuck{0};  // every job ends before the test does
    auto blocked = [](const ReadWatch&) {
        auto opened = MediaFile::open("/disque/bloque.wav");
        return 1;
    };
    EXPECT_EQ(run_watched_job<int>(blocked, 0.1, stuck, 1, [] { return true; }), std::nullopt);
    EXPECT_EQ(stuck.load(), 1);
    EXPECT_EQ(disk.stalled(), 1);

    // With as many stuck as allowed, a job told not to wait is not run at all.
    std::atomic<int> ran{0};
    auto quick = [&ran](const ReadWatch&) { return ++ran; };
    EXPECT_EQ(run_watched_job<int>(quick, 0.1, stuck, 1, [] { return false; }), std::nullopt);
    EXPECT_EQ(ran.load(), 0);

    // One that waits runs once the stuck job has come back.
    bool released = false;
    auto release_once = [&] {
        if (!released) disk.release();
        released = true;
        return true;
    };
    EXPECT_EQ(run_watched_job<int>(quick, 0.1, stuck, 1, release_once), std::optional<int>(1));
    EXPECT_EQ(stuck.load(), 0);
    EXPECT_EQ(disk.returned(), 1);
}

}  // namespace
}  // namespace quorvane::testing
