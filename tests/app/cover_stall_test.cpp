// Covers of files on a disk or share that stops answering: the cover that waits gives up and is
// skipped, and the covers asked for after it come on time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/media_writer.h"
#include "app/cover_thumbnails.h"
#include "platform/gui_headless.h"
#include "support/stalling_bytes.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(CoverLoader, ACoverWhoseReadBlocksIsSkippedAndTheNextOnesComeOnTime) {
    TempFolder dir("cover-stall");
    const AttachedPicture picture{AV_CODEC_ID_PNG, encode_picture("png", 64, 32)};
    std::vector<std::string> good;
    for (const char* name : {"un.mp3", "deux.mp3", "trois.mp3"}) {
        good.push_back(dir.file(name));
        ASSERT_EQ(write_media(good.back(), {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 44100, 2,
                              channel_tones(2, 0.5, 44100), {picture}),
                  "");
    }
    StallingFiles disk;
    const std::string stuck = dir.file("bloque.mp3");
    disk.add(stuck, {read_bytes(good[0]), 0});

    HeadlessGui gui;
    CoverLoader loader(gui, {}, 0.2);
    auto track = [](const std::string& path) {
        Track t;
        t.location = path;
        return t;
    };
    EXPECT_FALSE(loader.get(track(stuck)));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (disk.stalled() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(disk.stalled(), 1);
    for (const std::string& path : good) EXPECT_FALSE(loader.get(track(path)));

    // Every key answered, the stuck one without a picture, while its read still waits.
    auto answered = [&] {
        std::size_t n = 0;
        for (const std::string& path : good) n += loader.thumbnails().at(path).has_value();
        return n;
    };
    while (answered() < good.size() && std::chrono::steady_clock::now() < until) {
        gui.run_frame([&](Gui& g) { loader.poll(g); });
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answered(), good.size());
    EXPECT_EQ(disk.stalled(), 1);
    EXPECT_FALSE(loader.get(track(stuck)));
    for (const std::string& path : good) {
        const auto texture = loader.get(track(path));
        ASSERT_TRUE(texture) << path;
        EXPECT_EQ(texture->width(), 96u);
        EXPECT_EQ(texture->height(), 48u);
    }
    disk.release();
}

}  // namespace
}  // namespace quorvane::testing
