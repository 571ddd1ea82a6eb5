#include "core/detached_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Short threads started one after another, as a batch starts one per file, by several
// starters at once, more than the processor has cores: each thread ends almost as soon as it
// starts, often before its starter runs again, and uses storage of its own thread (as the
// readers' budgets do). Every one of them runs its work.
TEST(DetachedThread, ShortThreadsStartedOneAfterAnotherAllRun) {
    constexpr int STARTERS = 16, THREADS = 150;
    std::vector<std::thread> starters;
    std::vector<int> never_ran(STARTERS, -1);
    for (int s = 0; s < STARTERS; ++s) {
        starters.emplace_back([s, &never_ran] {
            struct Count {
                std::mutex mutex;
                std::condition_variable ran;
                int done = 0;
            };
            const auto count = std::make_shared<Count>();
            for (int i = 0; i < THREADS; ++i) {
                start_detached([count, i] {
                    thread_local int mine = -1;
                    mine = i;
                    std::lock_guard lock(count->mutex);
                    count->done += mine == i;
                    count->ran.notify_all();
                });
                std::unique_lock lock(count->mutex);
                if (!count->ran.wait_for(lock, std::chrono::seconds(10), [&] { return count->done == i + 1; })) {
                    never_ran[s] = i;
                    return;
                }
            }
        });
    }
    for (std::thread& t : starters) t.join();
    for (int s = 0; s < STARTERS; ++s) EXPECT_EQ(never_ran[s], -1) << "starter " << s << ": a thread never ran its work";
}

}  // namespace
}  // namespace quorvane
