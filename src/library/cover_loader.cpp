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

CoverLoader::CoverLoader(Gui& gui, CoverJob job) : channels_(std::make_shared<detail::CoverChannels>()) {
    if (!job) job = load_cover_thumbnail;
    std::thread(cover_worker, channels_, std::move(job), gui.waker()).detach();
}

CoverLoader::~CoverLoader() {
    if (!channels_) return;
    {
        std::lock_guard lock(channels_->mutex);
        channels_->loader_alive = false;
        channels_->requests.clear();
        channels_->results.clear();
    }
    channels_->wake.notify_all();
}

CoverLoader::CoverLoader(CoverLoader&& other) noexcept
    : channels_(std::move(other.channels_)), thumbnails_(std::move(other.thumbnails_)) {}

CoverLoader& CoverLoader::operator=(CoverLoader&& other) noexcept {
    if (this != &other) {
        CoverLoader old(std::move(*this));
        channels_ = std::move(other.channels_);
        thumbnails_ = std::move(other.thumbnails_);
    }
    return *this;
}

std::optional<Texture> CoverLoader::get(const Track& track) {
    auto key = cover_key(track);
    if (!key) return std::nullopt;
    if (auto it = thumbnails_.find(*key); it != thumbnails_.end()) return it->second;
    thumbnails_.emplace(*key, std::nullopt);
    if (channels_) {
        {
            std::lock_guard lock(channels_->mutex);
            channels_->requests.push_back(CoverRequest{std::move(*key), *track.location});
        }
        channels_->wake.notify_one();
    }
    return std::nullopt;
}

void CoverLoader::poll(Gui& gui) {
    if (!channels_) return;
    std::deque<CoverResult> waiting;
    {
        std::lock_guard lock(channels_->mutex);
        waiting.swap(channels_->results);
    }
    for (CoverResult& result : waiting) {
        // Only a key still waiting takes its answer: one asked for before clear() belongs to
        // a library that is gone, unless the new one asked for the same key again.
        auto it = thumbnails_.find(result.key);
        if (it == thumbnails_.end()) continue;
        std::optional<Texture> texture;
        if (result.image) texture = gui.create_texture(*result.image);
        it->second = std::move(texture);
    }
}

void CoverLoader::clear() {
    thumbnails_.clear();
    if (!channels_) return;
    std::lock_guard lock(channels_->mutex);
    channels_->requests.clear();
    channels_->results.clear();
}

}  // namespace quorvane
