#include "library/cover_loader.h"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "analysis/media.h"
#include "analysis/watched_job.h"
#include "core/detached_thread.h"
#include "core/utf8.h"

namespace quorvane {

namespace detail {
// The request and result channels of one loader, both unbounded. `loader_alive` falls when
// the loader goes: the thread then ends at its next wait or its next send.
struct CoverChannels {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<CoverRequest> requests;
    std::deque<CoverResult> results;
    bool loader_alive = true;
};
}  // namespace detail

std::optional<std::string> cover_key(const Track& track) {
    if (!track.location) return std::nullopt;
    if (!track.album.empty()) return fmt::format("{}\x1f{}", album_artist_key(track), track.album);
    return utf8_lossy(*track.location);
}

std::optional<RgbaImage> load_cover_thumbnail(const std::string& path, std::uint32_t size) {
    return file_cover_thumbnail(path, size);
}

namespace {

// Jobs given up and still not back, for every loader.
std::atomic<int>& stuck_cover_jobs() {
    static auto* stuck = new std::atomic<int>(0);  // detached jobs may end while the process does
    return *stuck;
}

// Runs `job` for `path` on a thread of its own and waits for it, unless one of its reads stays
// blocked for `read_seconds`: then it is answered without a picture, left to end on its own,
// and counted among the stuck jobs until it does. Too many jobs stuck on a disk that does not
// answer: the next waits for one to come back. None also when the loader is gone meanwhile.
std::optional<RgbaImage> watched_cover_job(detail::CoverChannels& channels, const CoverJob& job, const std::string& path,
                                           double read_seconds) {
    auto loader_alive = [&channels] {
        std::lock_guard lock(channels.mutex);
        return channels.loader_alive;
    };
    if (!loader_alive()) return std::nullopt;
    auto image = run_watched_job<std::optional<RgbaImage>>(
        [job, path](const ReadWatch&) { return job(path, COVER_THUMBNAIL_SIZE); }, read_seconds, stuck_cover_jobs(),
        MOST_STUCK_COVER_JOBS, loader_alive);
    return image ? std::move(*image) : std::nullopt;
}

}  // namespace

void cover_worker(std::shared_ptr<detail::CoverChannels> channels, CoverJob job, SharedWaker waker,
                  double read_seconds) {
    std::vector<CoverRequest> stack;
    std::unique_lock lock(channels->mutex);
    for (;;) {
        // Block only while nothing is pending.
        if (stack.empty()) {
            channels->wake.wait(lock, [&] { return !channels->requests.empty() || !channels->loader_alive; });
            if (channels->requests.empty()) return;  // the loader is gone
        }
        while (!channels->requests.empty()) {
            stack.push_back(std::move(channels->requests.front()));
            channels->requests.pop_front();
        }
        if (stack.empty()) continue;
        CoverRequest request = std::move(stack.back());
        stack.pop_back();
        lock.unlock();
        CoverResult result{std::move(request.key), watched_cover_job(*channels, job, request.path, read_seconds)};
        lock.lock();
        if (!channels->loader_alive) return;  // nobody receives any more
        channels->results.push_back(std::move(result));
        lock.unlock();
        if (waker) waker->request_redraw();
        lock.lock();
    }
}

CoverThread::CoverThread(SharedWaker waker, CoverJob job, double read_seconds)
    : channels_(std::make_shared<detail::CoverChannels>()) {
    if (!job) job = load_cover_thumbnail;
    start_detached([channels = channels_, job = std::move(job), waker = std::move(waker), read_seconds]() mutable {
        cover_worker(std::move(channels), std::move(job), std::move(waker), read_seconds);
    });
}

CoverThread::~CoverThread() {
    if (!channels_) return;
    {
        std::lock_guard lock(channels_->mutex);
        channels_->loader_alive = false;
        channels_->requests.clear();
        channels_->results.clear();
    }
    channels_->wake.notify_all();
}

CoverThread::CoverThread(CoverThread&& other) noexcept : channels_(std::move(other.channels_)) {}

CoverThread& CoverThread::operator=(CoverThread&& other) noexcept {
    if (this != &other) {
        CoverThread old(std::move(*this));
        channels_ = std::move(other.channels_);
    }
    return *this;
}

void CoverThread::request(CoverRequest request) {
    if (!channels_) return;
    {
        std::lock_guard lock(channels_->mutex);
        channels_->requests.push_back(std::move(request));
    }
    channels_->wake.notify_one();
}

std::deque<CoverResult> CoverThread::take_results() {
    std::deque<CoverResult> waiting;
    if (!channels_) return waiting;
    std::lock_guard lock(channels_->mutex);
    waiting.swap(channels_->results);
    return waiting;
}

void CoverThread::clear() {
    if (!channels_) return;
    std::lock_guard lock(channels_->mutex);
    channels_->requests.clear();
    channels_->results.clear();
}

}  // namespace quorvane
