#include "app/cover_thumbnails.h"

namespace quorvane {

CoverLoader::CoverLoader(Gui& gui, CoverJob job, double read_seconds)
    : thread_(gui.waker(), std::move(job), read_seconds) {}

std::optional<Texture> CoverLoader::get(const Track& track) {
    auto key = cover_key(track);
    if (!key) return std::nullopt;
    if (auto it = thumbnails_.find(*key); it != thumbnails_.end()) return it->second;
    thumbnails_.emplace(*key, std::nullopt);
    thread_.request(CoverRequest{std::move(*key), *track.location});
    return std::nullopt;
}

void CoverLoader::poll(Gui& gui) {
    for (CoverResult& result : thread_.take_results()) {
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
    thread_.clear();
}

}  // namespace quorvane
