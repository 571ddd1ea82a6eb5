#include "library/cover_loader.h"

#include <fmt/core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

void cover_worker(std::shared_ptr<detail::CoverChannels> channels, CoverJob job, SharedWaker waker) {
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
        CoverResult result{std::move(request.key), job(request.path, COVER_THUMBNAIL_SIZE)};
        lock.lock();
        if (!channels->loader_alive) return;  // nobody receives any more
        channels->results.push_back(std::move(result));
        lock.unlock();
        if (waker) waker->request_redraw();
        lock.lock();
    }
}

CoverThread::CoverThread(SharedWaker waker, CoverJob job) : channels_(std::make_shared<detail::CoverChannels>()) {
    if (!job) job = load_cover_thumbnail;
    std::thread(cover_worker, channels_, std::move(job), std::move(waker)).detach();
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
