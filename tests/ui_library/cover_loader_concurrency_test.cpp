// The cover loader: one request per album key, newest request first, textures made by the
// poll, and a map emptied for a new library.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/cover_thumbnails.h"
#include "platform/gui_headless.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// A cover job that records the paths in the order served; the first job waits for the gate.
class GatedJob : public std::enable_shared_from_this<GatedJob> {
public:
    // The job keeps this object alive as long as the cover thread holds it.
    CoverJob job() {
        return [self = shared_from_this(), this](const std::string& path, std::uint32_t size) -> std::optional<RgbaImage> {
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            served_.push_back(path);
            changed_.notify_all();
            if (path.find("sans-image") != std::string::npos) return std::nullopt;
            RgbaImage image;
            image.width = size;
            image.height = size / 2;
            image.rgba.assign(std::size_t{4} * image.width * image.height, 0x80);
            return image;
        };
    }
    void wait_started() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_served(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return served_.size() >= n; });
    }
    std::vector<std::string> served() {
        std::lock_guard lock(mutex_);
        return served_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, open_ = false;
    std::vector<std::string> served_;
};

Track track(std::string path, std::string album = "", std::string artist = "Artiste", std::string album_artist = "") {
    Track t;
    t.location = std::move(path);
    t.album = std::move(album);
    t.artist = std::move(artist);
    t.album_artist = std::move(album_artist);
    return t;
}

// Polls until the key has an answer (5 s at most).
bool poll_until_answered(CoverLoader& loader, HeadlessGui& gui, const std::string& key, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        gui.run_frame([&](Gui& g) { loader.poll(g); });
        std::size_t answered = 0;
        for (const auto& [k, texture] : loader.thumbnails()) answered += texture.has_value();
        if (answered >= count && loader.thumbnails().count(key)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(CoverKey, AlbumArtistAndAlbumOrThePath) {
    EXPECT_EQ(cover_key(track("/m/a.mp3", "Album", "Artiste")), std::optional<std::string>("Artiste\x1f" "Album"));
    EXPECT_EQ(cover_key(track("/m/a.mp3", "Album", "Artiste", "Divers")),
              std::optional<std::string>("Divers\x1f" "Album"));
    EXPECT_EQ(cover_key(track("/m/\xff.mp3")), std::optional<std::string>("/m/\xef\xbf\xbd.mp3"));
    Track cloud;
    cloud.album = "Album";
    EXPECT_FALSE(cover_key(cloud));
}

TEST(CoverLoader, OneRequestPerAlbumServedNewestFirst) {
    HeadlessGui gui;
    auto gated = std::make_shared<GatedJob>();
    GatedJob& job = *gated;
    CoverLoader loader(gui, job.job());

    // Ten tracks of one album: one request. The first job holds the thread.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(loader.get(track("/m/album/" + std::to_string(i) + ".mp3", "Album")));
    }
    job.wait_started();
    // Asked 1, 2, 3 while busy: answered 3, 2, 1.
    loader.get(track("/m/1.mp3"));
    loader.get(track("/m/2.mp3", "Album", "Autre"));  // same album, other artist: its own key
    loader.get(track("/m/3-sans-image.mp3"));
    loader.get(track("/m/3-sans-image.mp3"));  // pending: not asked again
    job.open();
    ASSERT_TRUE(job.wait_served(4));
    EXPECT_EQ(job.served(), (std::vector<std::string>{"/m/album/0.mp3", "/m/3-sans-image.mp3", "/m/2.mp3", "/m/1.mp3"}));

    ASSERT_TRUE(poll_until_answered(loader, gui, "/m/1.mp3", 3));
    const Texture* album = nullptr;
    for (const auto& [key, texture] : loader.thumbnails()) {
        if (key == "Artiste\x1f" "Album") album = texture ? &*texture : nullptr;
    }
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->width(), 96u);
    EXPECT_EQ(album->height(), 48u);
    EXPECT_TRUE(loader.get(track("/m/album/7.mp3", "Album")));
    // The file without a picture has its key, no texture, and is never asked again.
    EXPECT_FALSE(loader.get(track("/m/3-sans-image.mp3")));
    EXPECT_EQ(gui.live_textures(), 3);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(job.served().size(), 4u);

    // A new library: everything forgotten and asked for again; textures released.
    loader.clear();
    EXPECT_EQ(gui.live_textures(), 0);
    EXPECT_TRUE(loader.thumbnails().empty());
    EXPECT_FALSE(loader.get(track("/m/album/7.mp3", "Album")));
    ASSERT_TRUE(job.wait_served(5));
    EXPECT_EQ(job.served().back(), "/m/album/7.mp3");
}

TEST(CoverLoader, AnAnswerForTheFormerLibraryIsDroppedAfterClear) {
    HeadlessGui gui;
    auto gated = std::make_shared<GatedJob>();
    GatedJob& job = *gated;
    CoverLoader loader(gui, job.job());
    loader.get(track("/ancienne/a.mp3", "Ancien album"));
    job.wait_started();
    loader.get(track("/ancienne/b.mp3"));  // still queued when the library changes
    loader.clear();
    job.open();
    ASSERT_TRUE(job.wait_served(1));
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 5; ++i) gui.run_frame([&](Gui& g) { loader.poll(g); });
    // The job in flight finished, but its key is not brought back; the queued one never ran.
    EXPECT_TRUE(loader.thumbnails().empty());
    EXPECT_EQ(gui.live_textures(), 0);
    EXPECT_EQ(job.served(), (std::vector<std::string>{"/ancienne/a.mp3"}));
}

TEST(CoverLoader, ATrackWithoutFileHasNoCoverAndSendsNothing) {
    HeadlessGui gui;
    auto gated = std::make_shared<GatedJob>();
    GatedJob& job = *gated;
    job.open();
    CoverLoader loader(gui, job.job());
    Track cloud;
    cloud.title = "iCloud";
    EXPECT_FALSE(loader.get(cloud));
    EXPECT_TRUE(loader.thumbnails().empty());
}

TEST(CoverLoader, DestroyingTheLoaderEndsItsThreadEvenMidJob) {
    HeadlessGui gui;
    auto job = std::make_shared<GatedJob>();
    {
        CoverLoader loader(gui, job->job());
        loader.get(track("/m/a.mp3"));
        loader.get(track("/m/b.mp3"));
        job->wait_started();
    }
    // The job in progress finishes; its result has no receiver and the thread ends without
    // serving the other request.
    job->open();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job->served().size(), 1u);
}

TEST(LoadCoverThumbnail, AMissingOrNonAudioFileGivesNone) {
    EXPECT_FALSE(load_cover_thumbnail("/nonexistent/quorvane/a.mp3", 96));
    const auto path = std::filesystem::temp_directory_path() / "quorvane-cover-not-audio.mp3";
    std::ofstream(path) << "pas du son";
    EXPECT_FALSE(load_cover_thumbnail(path.string(), 96));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvane::testing
