#pragma once
// The cover thread of the track table's thumbnails: one long-lived thread reads the embedded
// pictures of audio files and fits them into 96-pixel squares, newest request first. Every
// track of one album by one artist shares one thumbnail (its cover key). The textures made
// of them are app/cover_thumbnails.h.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/cover.h"
#include "library/library.h"
#include "platform/waker.h"

namespace quorvane {

inline constexpr std::uint32_t COVER_THUMBNAIL_SIZE = 96;

// How long one cover may wait on the disk, by the wall clock: a read blocked this long, or all
// its reads together. A cover that gives up is skipped (no picture) and the next one is served.
inline constexpr double COVER_READ_SECONDS = 2.0;

// Cover jobs given up while a read of theirs was blocked and still not back: with this many,
// the next job waits for one of them to come back rather than start yet another thread.
inline constexpr int MOST_STUCK_COVER_JOBS = 2;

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
// into size x size, all of them tried within one file's budget (analysis/cover.h); none when
// the file cannot be opened or holds no usable picture.
std::optional<RgbaImage> load_cover_thumbnail(const std::string& path, std::uint32_t size);

namespace detail {
struct CoverChannels;
}

// The cover thread and its two channels, as the loader drives it: requests go in, results
// come out, neither side waits for the other.
class CoverThread {
public:
    // Starts the thread (detached); it asks for a redraw through `waker` after each result.
    // Each job runs on a thread of its own, watched: one whose read stays blocked for
    // `read_seconds` is answered without a picture and left behind.
    CoverThread(SharedWaker waker, CoverJob job, double read_seconds = COVER_READ_SECONDS);
    // Closes both directions; the thread ends at its next wait or send.
    ~CoverThread();
    CoverThread(CoverThread&&) noexcept;
    CoverThread& operator=(CoverThread&&) noexcept;
    CoverThread(const CoverThread&) = delete;
    CoverThread& operator=(const CoverThread&) = delete;

    void request(CoverRequest request);
    // Every result already waiting, oldest first.
    std::deque<CoverResult> take_results();
    // Drops every pending request and waiting result.
    void clear();

private:
    std::shared_ptr<detail::CoverChannels> channels_;
};

// The body of the cover thread: waits for requests, gathers every waiting one, serves the
// newest first and sends one result per request, asking for a redraw after each. Ends when
// the loader is gone.
void cover_worker(std::shared_ptr<detail::CoverChannels> channels, CoverJob job, SharedWaker waker,
                  double read_seconds = COVER_READ_SECONDS);

}  // namespace quorvane
