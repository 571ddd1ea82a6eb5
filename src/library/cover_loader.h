#pragma once
// Cover thumbnails of the track table. One long-lived thread reads the embedded pictures of
// audio files and fits them into 96-pixel squares, newest request first; the UI side asks
// for a track's thumbnail every frame and turns finished thumbnails into textures once per
// frame. Every track of one album by one artist shares one thumbnail.
//
// The UI thread never waits: `get` only queues a request, `poll` only takes what is there.
// Destroying the loader closes both directions; the thread ends at its next wait or send.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/cover.h"
#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

inline constexpr std::uint32_t COVER_THUMBNAIL_SIZE = 96;

struct CoverRequest {
    std::string key;
    std::string path;
};

struct CoverResult {
    std::string key;
    std::optional<RgbaImage> image;  // none: no picture could be made
};

// The job of the cover thread for one file; the program's is load_cover_thumbnail.
using CoverJob = std::function<std::optional<RgbaImage>(const std::string& path, std::uint32_t size)>;

// The key of the track's thumbnail: album artist (else artist), U+001F and the album for a
// track of an album; otherwise its file path, invalid bytes replaced. None without a file.
std::optional<std::string> cover_key(const Track& track);

// The first embedded picture of the file (file-level pictures first) that decodes, fitted
// into size x size; none when the file cannot be opened or holds no usable picture.
std::optional<RgbaImage> load_cover_thumbnail(const std::string& path, std::uint32_t size);

namespace detail {
struct CoverChannels;
}

class CoverLoader {
public:
    // Starts the cover thread (detached) with a redraw waker of the GUI.
    explicit CoverLoader(Gui& gui, CoverJob job = {});
    ~CoverLoader();
    CoverLoader(CoverLoader&&) noexcept;
    CoverLoader& operator=(CoverLoader&&) noexcept;
    CoverLoader(const CoverLoader&) = delete;
    CoverLoader& operator=(const CoverLoader&) = delete;

    // The thumbnail of the track's cover key; the first call for a key sends one request to
    // the thread and returns none, as does every call until an answer with a picture came.
    std::optional<Texture> get(const Track& track);
    // Uploads every result already waiting as a texture (or stores a key without picture).
    void poll(Gui& gui);
    // Forgets every thumbnail and pending request (a new library was installed); their
    // textures are released.
    void clear();

    // What the loader knows of a key: absent, pending or without picture (nullopt inside),
    // or its texture. For the panels and tests.
    const std::unordered_map<std::string, std::optional<Texture>>& thumbnails() const { return thumbnails_; }

private:
    std::shared_ptr<detail::CoverChannels> channels_;
    std::unordered_map<std::string, std::optional<Texture>> thumbnails_;
};

// The body of the cover thread: waits for requests, gathers every waiting one, serves the
// newest first and sends one result per request, asking for a redraw after each. Ends when
// the loader is gone.
void cover_worker(std::shared_ptr<detail::CoverChannels> channels, CoverJob job, SharedWaker waker);

}  // namespace quorvane
