// Deck loads and the batch analysis of files that lie, through the application object with
// the program's own decoder: a picture header's claims cost nothing, a track is playable
// before its cover is decoded, and a refused file leaves the deck showing why.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "analysis/media_writer.h"
#include "analysis/tag_floods.h"
#include "app/frame_steps.h"
#include "app_fixture.h"
#include "app/batch_analysis.h"
#include "support/peak_memory.h"
#include "app/deck_load.h"

namespace quorvane::testing {
namespace {

// Pictures of a few dozen bytes declaring 14000 x 14000 RGBA at 16 bits: 1.5 GB if believed.
class UntrustedLoadTest : public AppTest {
protected:
    // The application with the program's decoder and the given deck-cover job, and a library
    // of the files.
    void start_with(const std::vector<std::string>& files, DeckCoverJob cover = {}) {
        add_card();
        AppServices services;
        services.env = &env_;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        services.deck_cover = std::move(cover);
        app_ = App::create(gui_, {}, std::move(services));
        Library library;
        library.source = root_.string();
        Playlist all{"Tout", {}};
        for (const std::string& f : files) {
            Track track;
            track.title = f;
            track.location = f;
            all.tracks.push_back(library.tracks.size());
            library.tracks.push_back(track);
        }
        library.playlists.push_back(all);
        app_->library = std::move(library);
    }
    std::string file(const std::string& name) const { return (root_ / name).string(); }

    // A 2-second MP3 with the picture in its ID3 tag.
    std::string mp3(const std::string& name, const std::vector<std::uint8_t>& picture, const char* mime) {
        const std::string plain = file("plain-" + name);
        EXPECT_EQ(write_media(plain, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 44100, 2,
                              channel_tones(2, 2.0, 44100)),
                  "");
        std::vector<std::uint8_t> bytes;
        if (!picture.empty()) bytes = id3v2_with_pictures({{mime, picture}});
        const auto audio = read_bytes(plain);
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        write_bytes(file(name), bytes);
        return file(name);
    }
};

// Both decks and the batch analysis take files of a few KB whose pictures declare 1.5 GB
// each, all at once: the tracks load without a cover, the batch analyses them, and the whole
// costs less than 64 MB of resident memory (measured in a child process of its own).
TEST_F(UntrustedLoadTest, LyingCoversOnBothDecksAndTheBatchAtOnceStayBounded) {
    const std::vector<std::string> files = {mp3("a.mp3", lying_png(14000, 14000, 16, 6), "image/png"),
                                            mp3("b.mp3", lying_png(14000, 14000, 16, 6), "image/png"),
                                            mp3("c.mp3", lying_png(14000, 14000, 16, 6), "image/png")};
    const auto peak = peak_growth_in_child(
        [&] {
            load_track_on_deck(*app_, 0, 0, gui_, false);
            load_track_on_deck(*app_, 1, 1, gui_, false);
            start_batch_analysis(*app_, files, gui_);
            const bool done = frames_until([&] {
                return !app_->decks[0].loading && !app_->decks[1].loading &&
                       (!app_->analysis_batch || app_->analysis_batch->done == 3);
            });
            if (!done) return 1;
            for (const DeckUi& deck : app_->decks) {
                if (!deck.track || deck.message) return 2;
                if (deck.cover) return 3;
            }
            return 0;
        },
        [&] { start_with(files); });
    if (!peak) GTEST_SKIP() << "resident memory is measured on Linux";
    EXPECT_EQ(peak->verdict, 0);
    EXPECT_LT(peak->bytes, std::size_t{64} << 20);
}

// The track is installed and handed to the engine while its cover is still being decoded;
// the cover follows. A cover that arrives after another load was asked for is dropped.
TEST_F(UntrustedLoadTest, TheTrackIsPlayableBeforeItsCoverFollows) {
    const std::string covered = mp3("covered.mp3", encode_picture("png", 64, 32), "image/png");
    const std::string other = mp3("other.mp3", {}, "");
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    start_with({covered, other}, [open](std::string_view path, std::uint32_t size) {
        open.wait();
        return file_cover_thumbnail(path, size);
    });

    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    ASSERT_TRUE(app_->decks[0].track) << app_->decks[0].message.value_or("");
    EXPECT_FALSE(app_->decks[0].cover);
    render();
    {
        auto engine = app_->engine->engine->lock();
        EXPECT_EQ(engine->decks[0].track, app_->decks[0].track->audio);
    }
    gate->set_value();
    ASSERT_TRUE(frames_until([&] { return static_cast<bool>(app_->decks[0].cover); }));
    EXPECT_EQ(app_->decks[0].cover->width(), 512u);
    EXPECT_EQ(app_->decks[0].cover->height(), 256u);
}

// A cover that follows a load another one replaced is dropped; the current load's cover is
// installed. The covers come as the deck-load thread sends them.
TEST_F(UntrustedLoadTest, ACoverOfAReplacedLoadIsDropped) {
    const std::string first = mp3("first.mp3", {}, "");
    const std::string second = mp3("second.mp3", {}, "");
    start_with({first, second});
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    ASSERT_TRUE(app_->decks[0].track);
    ASSERT_EQ(app_->load_request_ids[0], 2u);
    const RgbaImage picture{4, 2, std::vector<std::uint8_t>(32, 90)};

    ASSERT_TRUE(app_->loader_tx.send(LoadResult{0, 1, std::string(), picture}));
    frame();
    EXPECT_FALSE(app_->decks[0].cover) << "the first load's cover";
    EXPECT_EQ(app_->decks[0].path, second);

    ASSERT_TRUE(app_->loader_tx.send(LoadResult{0, 2, std::string(), picture}));
    frame();
    ASSERT_TRUE(app_->decks[0].cover);
    EXPECT_EQ(app_->decks[0].cover->width(), 4u);
    EXPECT_TRUE(app_->decks[0].track) << "a cover changes nothing else";
    EXPECT_FALSE(app_->decks[0].loading);
}

// A file whose header no real file has is refused: the deck shows the impossible value and
// plays nothing of it.
TEST_F(UntrustedLoadTest, AnImpossibleHeaderLeavesTheDeckShowingWhy) {
    const std::string good = mp3("good.mp3", {}, "");
    const std::string path = file("bloc.wav");
    ASSERT_EQ(write_media(path, {"wav", "pcm_s16le"}, 44100, 2, channel_tones(2, 1.0, 44100)), "");
    auto bytes = read_bytes(path);
    bytes[32] = bytes[33] = 0xFF;  // block align 65535
    write_bytes(path, bytes);
    start_with({good, path});
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    ASSERT_TRUE(app_->decks[0].track);
    load_track_on_deck(*app_, 0, 1, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    ASSERT_TRUE(app_->decks[0].message);
    EXPECT_EQ(*app_->decks[0].message, "fichier endommagé : en-tête impossible (blocs de 65535 octets pour 2 canaux de 16 bits)");
    EXPECT_FALSE(app_->decks[0].track);
    render();
    auto engine = app_->engine->engine->lock();
    EXPECT_FALSE(engine->decks[0].track);
}

// A file whose tags flood FFmpeg's metadata store loads and plays at once; a format the
// program does not play and a folder named like a track leave the deck saying why.
TEST_F(UntrustedLoadTest, ATagFloodPlaysAndARefusalSaysWhy) {
    const std::string plain = mp3("plain.mp3", {}, "");
    auto bytes = id3v2_flood(100000, Id3Frame::txxx, "Titre noy\xE9");
    const auto audio = read_bytes(plain);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    const std::string flood = file("deluge.mp3");
    write_bytes(flood, bytes);
    const std::string module = file("module.mod");
    write_bytes(module, tracker_module());
    const std::string folder = file("dossier.mp3");
    std::filesystem::create_directories(folder);
    start_with({flood, module, folder});

    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    ASSERT_TRUE(app_->decks[0].track) << app_->decks[0].message.value_or("");
    render();
    {
        auto engine = app_->engine->engine->lock();
        EXPECT_EQ(engine->decks[0].track, app_->decks[0].track->audio);
    }
    struct Refusal {
        std::size_t track;
        const char* message;
    };
    for (const Refusal& r : {Refusal{1, "format non pris en charge : module de tracker"},
                             Refusal{2, "pas un fichier ordinaire : dossier"}}) {
        load_track_on_deck(*app_, 1, r.track, gui_, false);
        ASSERT_TRUE(frames_until([&] { return !app_->decks[1].loading; }));
        EXPECT_FALSE(app_->decks[1].track);
#ifdef _WIN32
        if (r.track == 1) continue;  // the Windows program's FFmpeg knows no tracker module
#endif
        EXPECT_EQ(app_->decks[1].message.value_or(""), r.message);
    }
}

}  // namespace
}  // namespace quorvane::testing
