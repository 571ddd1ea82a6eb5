#pragma once
// A job that reads files, run on a thread of its own so that the side waiting for it can go on
// without it: a read blocked in the system (a disk or share that stops answering) cannot be
// interrupted. The job is left to end on its own and counted among the stuck jobs until it does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/media.h"
#include "core/detached_thread.h"

namespace quorvane {

// How often the waiting side looks at the reads of the job it waits for.
inline constexpr auto WATCHED_JOB_STEP = std::chrono::milliseconds(20);

// Runs `job(reads)` on a thread of its own, its openings under a ReadWatchScope of
// `read_seconds` reporting to `reads`, and waits for its result, unless one of its reads stays
// blocked for `read_seconds`: then the result is none, and the job counts in `stuck` until it
// ends. While `stuck` holds `most_stuck` jobs, the job waits to start until one comes back, and
// is not run (none) once `go_on` says false. `stuck` must outlive every job (a counter never
// destroyed). None also when the job throws. When the system refuses a thread, the job runs here.
template <typename T, typename Job>
std::optional<T> run_watched_job(Job job, double read_seconds, std::atomic<int>& stuck, int most_stuck,
                                 const std::function<bool()>& go_on) {
    while (stuck.load(std::memory_order_acquire) >= most_stuck) {
        if (!go_on()) return std::nullopt;
        std::this_thread::sleep_for(WATCHED_JOB_STEP);
    }
    struct Run {
        std::mutex mutex;
        std::condition_variable finished;
        bool ended = false;
        bool given_up = false;
        std::optional<T> result;
        ReadWatch reads;
    };
    auto run = std::make_shared<Run>();
    auto body = [run, job = std::move(job), read_seconds, &stuck]() mutable {
        std::optional<T> result;
        try {
            ReadWatchScope scope(&run->reads, read_seconds);
            result.emplace(job(static_cast<const ReadWatch&>(run->reads)));
        } catch (...) {
            // Out of memory in the job: no result.
        }
        std::lock_guard lock(run->mutex);
        if (run->given_up) stuck.fetch_sub(1, std::memory_order_acq_rel);
        run->result = std::move(result);
        run->ended = true;
        run->finished.notify_all();
    };
    auto shared_body = std::make_shared<decltype(body)>(std::move(body));
    try {
        start_detached([shared_body] { (*shared_body)(); });
    } catch (const std::system_error&) {
        (*shared_body)();
    }
    const auto limit_ns = static_cast<std::int64_t>(read_seconds * 1e9);
    std::unique_lock lock(run->mutex);
    for (;;) {
        if (run->finished.wait_for(lock, WATCHED_JOB_STEP, [&] { return run->ended; })) return std::move(run->result);
        if (run->reads.stuck(steady_clock_ns(), limit_ns)) {
            run->given_up = true;
            stuck.fetch_add(1, std::memory_order_acq_rel);
            return std::nullopt;
        }
    }
}

}  // namespace quorvane
