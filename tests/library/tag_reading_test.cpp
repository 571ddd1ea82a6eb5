#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/oggflacfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "../analysis/media_writer.h"
#include "../analysis/tag_floods.h"
#include "audio_fixtures.h"
#include "support/peak_memory.h"
#include "support/special_files.h"
#include "library/tags.h"
#include "analysis/decode.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing;

class TagReading : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quorvane_tags_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / utf8_path(name);
        write_bytes(p, bytes);
        return utf8_text(p);
    }
    fs::path dir_;
};

void add_text_frame(TagLib::ID3v2::Tag* tag, const char* id, const char* value) {
    auto* f = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    f->setText(TagLib::String(value, TagLib::String::UTF8));
    tag->addFrame(f);
}

TEST_F(TagReading, WavLengthAndInfoChunk) {
    std::string plain = file("Cafe\u0301.wav", wav_bytes(44100, 441000));
    Track t = read_track_tags(plain);
    EXPECT_EQ(t.title, "Caf\u00e9");  // the file name, composed
    EXPECT_EQ(t.duration_ms, 10000u);
    EXPECT_EQ(t.location, plain);
    EXPECT_EQ(t.artist, "");
    EXPECT_EQ(t.year, std::nullopt);
    EXPECT_EQ(read_track_tags(file("short.wav", wav_bytes(48000, 48000))).duration_ms, 1000u);

    std::string tagged = file("info.wav", wav_bytes(44100, 4410));
    {
        TagLib::RIFF::WAV::File f(tagged.c_str());
        auto* info = f.InfoTag();
        info->setFieldText("INAM", "Titre RIFF");
        info->setFieldText("IART", "Artiste RIFF");
        info->setFieldText("IPRD", "Album RIFF");
        info->setFieldText("IGNR", "Jazz");
        info->setFieldText("ITRK", "7/12");
        info->setFieldText("ICRD", "2001-02-03");
        ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::Info));
    }
    t = read_track_tags(tagged);
    EXPECT_EQ(t.title, "Titre RIFF");
    EXPECT_EQ(t.artist, "Artiste RIFF");
    EXPECT_EQ(t.album, "Album RIFF");
    EXPECT_EQ(t.genre, "Jazz");
    EXPECT_EQ(t.track_number, 7);
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.duration_ms, 100u);
}

// A WAV or AIFF whose recorder stopped before it finished the header: its data's size left at
// 0 or 0xFFFFFFFF, or larger than what it wrote, an AIFF's frame count at 0. The library shows
// the length of the samples there, as long as the deck plays; a header that is true, even one
// that declares less than the file holds, keeps its length. (An AIFF whose data size is 0 the
// deck refuses as damaged; the library then shows no length either.)
TEST_F(TagReading, UnfinishedWavAndAiffLastAsLongAsTheirSamples) {
    testing::TempFolder dir("unfinished");
    constexpr int rate = 8000;
    const auto tones = channel_tones(1, 6.0, rate);
    struct Container {
        const char* name;
        Encoding encoding;
        bool big_endian;
        const char* data_chunk;
    };
    const Container containers[] = {{"wav", {"wav", "pcm_s16le"}, false, "data"},
                                    {"aiff", {"aiff", "pcm_s16be"}, true, "SSND"}};
    struct Edit {
        const char* what;
        std::optional<std::uint32_t> data_size;    // the data chunk's size field
        std::optional<std::uint32_t> aiff_frames;  // an AIFF's frame count
        std::uint64_t ms;
        bool aiff_refused = false;
    };
    const Edit edits[] = {
        {"whole", std::nullopt, std::nullopt, 6000},
        {"data size 0", 0u, std::nullopt, 6000, true},
        {"data size 0xFFFFFFFF", 0xFFFFFFFFu, std::nullopt, 6000},
        {"data size past the end", 4u * rate * 10, std::nullopt, 6000},
        {"data size of 3 s", 2u * rate * 3 + 8, 3u * rate, 3000},
        {"aiff frame count 0 and data size 0xFFFFFFFF", 0xFFFFFFFFu, 0u, 6000},
        {"aiff frame count 0", std::nullopt, 0u, 6000},
    };
    for (const Container& c : containers) {
        const std::string plain = dir.file(std::string("plain.") + c.name);
        ASSERT_EQ(write_media(plain, c.encoding, rate, 1, tones), "");
        const auto bytes = read_bytes(plain);
        auto u32_at = [&](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + (c.big_endian ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        auto chunk_at = [&](const char* id) {
            for (std::size_t at = 12; at + 8 <= bytes.size();) {
                if (std::memcmp(&bytes[at], id, 4) == 0) return at;
                std::uint32_t size = 0;
                for (int i = 0; i < 4; ++i) size |= std::uint32_t{bytes[at + 4 + (c.big_endian ? 3 - i : i)]} << (8 * i);
                at += 8 + size + (size & 1);
            }
            ADD_FAILURE() << id;
            return std::size_t{0};
        };
        for (const Edit& e : edits) {
            const bool aiff = std::string(c.name) == "aiff";
            if (!aiff && std::string(e.what).starts_with("aiff")) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + e.what);
            auto edited = bytes;
            if (e.data_size) u32_at(edited, chunk_at(c.data_chunk) + 4, *e.data_size);
            if (aiff && e.aiff_frames) u32_at(edited, chunk_at("COMM") + 10, *e.aiff_frames);
            const std::string path = dir.file(std::string("edited.") + c.name);
            write_bytes(path, edited);
            const DecodeResult deck = decode_track(path, CachedAnalysis{});
            if (aiff && e.aiff_refused) {
                EXPECT_TRUE(std::holds_alternative<std::string>(deck));
                EXPECT_EQ(read_track_tags(path).duration_ms, 0u);
                continue;
            }
            EXPECT_EQ(read_track_tags(path).duration_ms, e.ms);
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(deck)) << std::get<std::string>(deck);
            const TrackAudio& audio = *std::get<DecodedTrack>(deck).audio;
            EXPECT_EQ(audio.frames * 1000 / audio.sample_rate, e.ms);
        }
    }
}

TEST_F(TagReading, Mp3Id3v24) {
    std::string path = file("v24.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(path.c_str());
        auto* tag = f.ID3v2Tag(true);
        add_text_frame(tag, "TIT2", "  Titre avec espaces");
        add_text_frame(tag, "TPE1", "Artiste");
        add_text_frame(tag, "TALB", "Album");
        add_text_frame(tag, "TPE2", "Artiste de l'album");
        add_text_frame(tag, "TCON", "Électro");
        add_text_frame(tag, "TRCK", "7/12");
        add_text_frame(tag, "TPOS", "2/2");
        add_text_frame(tag, "TBPM", "128.5");
        add_text_frame(tag, "TDRC", "1999-05-01");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "  Titre avec espaces");
    EXPECT_EQ(t.artist, "Artiste");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.album_artist, "Artiste de l'album");
    EXPECT_EQ(t.genre, "Électro");
    EXPECT_EQ(t.track_number, 7);
    EXPECT_EQ(t.disc_number, std::nullopt);
    EXPECT_EQ(t.bpm, 128);
    EXPECT_EQ(t.year, 1999);
    EXPECT_GT(t.duration_ms, 0u);
}

TEST_F(TagReading, Mp3Id3v23YearFromTyer) {
    std::string path = file("v23.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(path.c_str());
        f.ID3v2Tag(true)->setYear(1999);
        f.ID3v2Tag()->setTitle("Vieux");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_NE(bytes.find("TYER"), std::string::npos);  // the tag holds TYER, no TDRC
    ASSERT_EQ(bytes.find("TDRC"), std::string::npos);
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "Vieux");
    EXPECT_EQ(t.year, 1999);
}

TEST_F(TagReading, Mp3ReleaseDateAndFirstUsableDate) {
    std::string path = file("release.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(path.c_str());
        auto* tag = f.ID3v2Tag(true);
        add_text_frame(tag, "TDRC", "inconnu");
        auto* user = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        user->setDescription("RELEASEDATE");
        user->setText("2004-10-01");
        tag->addFrame(user);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    EXPECT_EQ(read_track_tags(path).year, 2004);
}

TEST_F(TagReading, FlacVorbisComments) {
    // Rendered by hand: TagLib's own FLAC writer drops DATE fields it cannot read as a year.
    TagLib::Ogg::XiphComment x;
    auto utf8 = [](const char* s) { return TagLib::String(s, TagLib::String::UTF8); };
    x.addField("TITLE", "premier", false);
    x.addField("TITLE", "second", false);
    x.addField("ARTIST", "Artiste", false);
    x.addField("ALBUM ARTIST", utf8("espacé"), false);
    x.addField("ALBUMARTIST", utf8("collé"), false);
    x.addField("DATE", "inconnu", false);
    x.addField("DATE", "2004", false);
    x.addField("TRACKNUMBER", "3/9", false);
    x.addField("BPM", "120", false);
    x.addField("DISCNUMBER", "2", false);
    x.addField("YEAR", "1970", false);
    TagLib::ByteVector rendered = x.render(false);
    std::string path = file("a.flac", flac_bytes(44100, 88200, std::string(rendered.data(), rendered.size())));
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "second");
    EXPECT_EQ(t.artist, "Artiste");
    EXPECT_EQ(t.album_artist, "collé");
    EXPECT_EQ(t.year, 2004);
    EXPECT_EQ(t.track_number, 3);
    EXPECT_EQ(t.bpm, 120);
    EXPECT_EQ(t.disc_number, std::nullopt);
    EXPECT_EQ(t.duration_ms, 2000u);
}

TEST_F(TagReading, Mp4Items) {
    std::string path = (dir_ / "a.m4a").string();
    ASSERT_EQ(write_media(path, {"ipod", "aac"}, 44100, 2, std::vector<float>(2 * 44100, 0.0f)), "");
    {
        TagLib::MP4::File f(path.c_str());
        ASSERT_TRUE(f.isValid());
        auto* tag = f.tag();
        auto utf8 = [](const char* s) { return TagLib::StringList(TagLib::String(s, TagLib::String::UTF8)); };
        tag->setItem("\251nam", utf8("Titre M4A"));
        tag->setItem("\251ART", utf8("Artiste"));
        tag->setItem("\251alb", utf8("Album"));
        tag->setItem("aART", utf8("Artiste de l'album"));
        tag->setItem("\251gen", utf8("Funk"));
        tag->setItem("trkn", TagLib::MP4::Item(4, 10));
        tag->setItem("disk", TagLib::MP4::Item(2, 2));
        tag->setItem("tmpo", TagLib::MP4::Item(124));
        tag->setItem("\251day", utf8("2010-05-05T00:00:00Z"));
        ASSERT_TRUE(f.save());
    }
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "Titre M4A");
    EXPECT_EQ(t.artist, "Artiste");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.album_artist, "Artiste de l'album");
    EXPECT_EQ(t.genre, "Funk");
    EXPECT_EQ(t.track_number, 4);
    EXPECT_EQ(t.disc_number, std::nullopt);
    EXPECT_EQ(t.bpm, 124);
    EXPECT_EQ(t.year, 2010);
    EXPECT_NEAR(static_cast<double>(t.duration_ms), 1000.0, 50.0);
}

TEST_F(TagReading, OggVorbisAndOggFlac) {
    struct Case {
        const char* name;
        Encoding enc;
    } cases[] = {{"a.ogg", {"ogg", "libvorbis"}}, {"b.oga", {"ogg", "flac"}}};
    for (const Case& c : cases) {
        std::string path = (dir_ / c.name).string();
        ASSERT_EQ(write_media(path, c.enc, 44100, 2, std::vector<float>(2 * 22050, 0.0f)), "") << c.name;
        {
            TagLib::FileRef f(path.c_str());
            ASSERT_FALSE(f.isNull()) << c.name;
            auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(f.tag());
            ASSERT_TRUE(x) << c.name;
            x->addField("TITLE", "Titre Ogg");
            x->addField("ALBUMARTIST", "Compilation");
            x->addField("DATE", "1987");
            ASSERT_TRUE(f.save()) << c.name;
        }
        Track t = read_track_tags(path);
        EXPECT_EQ(t.title, "Titre Ogg") << c.name;
        EXPECT_EQ(t.album_artist, "Compilation") << c.name;
        EXPECT_EQ(t.year, 1987) << c.name;
        EXPECT_NEAR(static_cast<double>(t.duration_ms), 500.0, 30.0) << c.name;
    }
}

TEST_F(TagReading, Mp3ApeTagAndNumberedGenre) {
    std::string path = file("ape.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(path.c_str());
        auto* ape = f.APETag(true);
        ape->addValue("Title", "Titre APE");
        ape->addValue("Album Artist", "Artiste APE");
        ape->addValue("Track", "5/9");
        ape->addValue("Record Date", "1987-01-01");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
    }
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "Titre APE");
    EXPECT_EQ(t.album_artist, "Artiste APE");
    EXPECT_EQ(t.track_number, 5);
    EXPECT_EQ(t.year, 1987);

    std::string genre = file("genre.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(genre.c_str());
        add_text_frame(f.ID3v2Tag(true), "TCON", "17");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    EXPECT_EQ(read_track_tags(genre).genre, "Rock");
}

// A tag text far longer than any real one (a megabyte of title) is cut to the length a field
// keeps, before a character that would not fit whole, whichever reader and tag kind hold it.
TEST_F(TagReading, LongTextsAreCutAtACharacter) {
    // "a" then "é" (two bytes) many times: the limit falls inside an "é".
    std::string huge = "a";
    for (int i = 0; i < 1 << 19; ++i) huge += "\u00e9";
    std::string kept = "a";
    while (kept.size() + 2 <= TAG_TEXT_MOST_BYTES) kept += "\u00e9";
    ASSERT_EQ(kept.size(), TAG_TEXT_MOST_BYTES - 1);
    const TagLib::String text(huge, TagLib::String::UTF8);

    struct Row {
        const char* name;
        std::function<void(const std::string& path)> tag;  // writes the title into the file
        std::string bytes;
    };
    auto id3 = [&](TagLib::String::Type encoding, int version) {
        return [&, encoding, version](const std::string& path) {
            TagLib::MPEG::File f(path.c_str());
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", encoding);
            frame->setText(text);
            f.ID3v2Tag(true)->addFrame(frame);
            ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                               version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3));
        };
    };
    TagLib::Ogg::XiphComment xiph;
    xiph.addField("TITLE", text);
    const TagLib::ByteVector comment = xiph.render(false);
    const Row rows[] = {
        {"id3v24.mp3", id3(TagLib::String::UTF8, 4), mp3_bytes()},
        {"id3v23.mp3", id3(TagLib::String::UTF16, 3), mp3_bytes()},
        {"ape.mp3",
         [&](const std::string& path) {
             TagLib::MPEG::File f(path.c_str());
             f.APETag(true)->addValue("Title", text);
             ASSERT_TRUE(f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
         },
         mp3_bytes()},
        {"info.wav",
         [&](const std::string& path) {
             TagLib::RIFF::WAV::File f(path.c_str());
             f.InfoTag()->setFieldText("INAM", text);
             ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::Info));
         },
         wav_bytes(8000, 800)},
        {"comment.flac", nullptr, flac_bytes(44100, 4410, std::string(comment.data(), comment.size()))},
        {"info.caf", nullptr, caf_bytes(48000, 480, {{"title", huge}})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = file(r.name, r.bytes);
        if (r.tag) r.tag(path);
        const Track t = read_track_tags(path);
        // FFmpeg's CAF reader keeps 1023 bytes of a text of its own accord.
        if (std::string_view(r.name).ends_with(".caf")) {
            EXPECT_LE(t.title.size(), TAG_TEXT_MOST_BYTES);
            EXPECT_TRUE(huge.starts_with(t.title));
            continue;
        }
        EXPECT_EQ(t.title.size(), kept.size());
        EXPECT_TRUE(t.title == kept);
    }
}

// A title of 3 MB, in an ID3v2 tag or a Vorbis comment: the scan keeps 4 KB of it, and
// reading it costs what FFmpeg's own reading of the tag costs when the file is opened (about
// six times the text at its peak, with the opening's buffers); TagLib would read it again, into
// a string of four bytes a character, for ten times the text.
TEST_F(TagReading, HugeTitleCostsTheScanLittleMemory) {
    const TagLib::String text(std::string(3'000'000, 'x'), TagLib::String::UTF8);
    const std::string id3 = file("huge.mp3", mp3_bytes());
    {
        TagLib::MPEG::File f(id3.c_str());
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        frame->setText(text);
        f.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    TagLib::Ogg::XiphComment xiph;
    xiph.addField("TITLE", text);
    const TagLib::ByteVector comment = xiph.render(false);
    const std::string flac = file("huge.flac", flac_bytes(44100, 4410, std::string(comment.data(), comment.size())));
    for (const std::string& path : {id3, flac}) {
        SCOPED_TRACE(path);
        const auto peak = peak_growth_in_child([&] { return read_track_tags(path).title.size() == 4096 ? 0 : 1; });
        if (!peak) {
            EXPECT_EQ(read_track_tags(path).title.size(), 4096u);
            continue;
        }
        EXPECT_EQ(peak->verdict, 0);
#ifndef __SANITIZE_ADDRESS__
        // (Under AddressSanitizer freed memory waits in a quarantine of tens of MB before it
        // is used again: the resident mark then counts every copy ever made, not the peak.)
        EXPECT_LT(peak->bytes, std::size_t{24} << 20);
#endif
    }
}

TEST_F(TagReading, CafThroughTheProber) {
    std::string path = file("son.caf", caf_bytes(48000, 24000, {{"title", "Titre CAF"}, {"artist", "Artiste CAF"}}));
    Track t = read_track_tags(path);
    EXPECT_EQ(t.title, "Titre CAF");
    EXPECT_EQ(t.artist, "Artiste CAF");
    EXPECT_EQ(t.duration_ms, 500u);
}

TEST_F(TagReading, UnreadableFilesGetTheFallbackTrack) {
    std::vector<std::string> paths = {file("x.mp3", "ceci n'est pas du son\n"), utf8_text(dir_ / "dossier.flac"),
                                      utf8_text(dir_ / utf8_path("Chanson.d'été.mp3"))};
    fs::create_directories(dir_ / "dossier.flac");
#ifndef _WIN32  // Windows makes no link without rights it does not give by default
    paths.push_back(utf8_text(dir_ / "perdu.wav"));
    fs::create_symlink(dir_ / "nulle-part", dir_ / "perdu.wav");
#endif
    const std::string& text = paths.front();
    for (const std::string& p : paths) {
        Track t = read_track_tags(p);
        Track expected;
        expected.title = fallback_title(p);
        expected.location = p;
        EXPECT_EQ(t, expected) << p;
    }
    EXPECT_EQ(fallback_title(text), "x");
    EXPECT_EQ(fallback_title("C:\\M\\Chanson.d'été.mp3"), "Chanson.d'été");
    EXPECT_EQ(fallback_title("C:\\M\\.mp3"), ".mp3");
    EXPECT_EQ(fallback_title("C:\\"), "");
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A text with a byte that is not UTF-8 keeps its valid text, U+FFFD in place of the bad byte,
// whichever tag format holds it; valid texts beside it are untouched.
TEST_F(TagReading, InvalidUtf8KeepsTheValidText) {
    const std::string mp3 = file("abime.mp3", text_of(id3v24_text_frames({{"TIT2", "Caf\xE9 noir"},
                                                                          {"TPE1", "Art\xFF\xFEiste"},
                                                                          {"TALB", "Album"}})) +
                                                  mp3_bytes());
    const std::string flac = file("abime.flac", flac_bytes(44100, 44100, vorbis_comment_body({"TITLE=Caf\xE9 noir",
                                                                                            "ARTIST=Art\xFF\xFEiste",
                                                                                            "ALBUM=Album"})));
    for (const std::string& path : {mp3, flac}) {
        SCOPED_TRACE(path);
        const Track t = read_track_tags(path);
        EXPECT_EQ(t.title, "Caf\uFFFD noir");
        EXPECT_EQ(t.artist, "Art\uFFFD\uFFFDiste");
        EXPECT_EQ(t.album, "Album");
    }
}

// Tags of far more entries than any real file: the track is named after its file, keeps its
// length, and costs no more than any other file (their reading is the benchmark's).
TEST_F(TagReading, TagFloodsGiveTheFileName) {
    const std::string mp3 = file("Déluge.mp3", text_of(id3v2_flood(100000, Id3Frame::txxx, "Titre noy\xE9")) + mp3_bytes(40));
    auto comments = distinct_comments(100000);
    comments.push_back("TITLE=Titre noyé");
    const std::string flac = file("Crue.flac", flac_bytes(44100, 88200, vorbis_comment_body(comments)));
    std::vector<std::pair<std::string, std::string>> info;
    for (std::size_t i = 0; i < 100000; ++i) info.emplace_back("k" + std::to_string(i), "v");
    info.emplace_back("title", "Titre noyé");
    const std::string caf = file("Marée.caf", caf_bytes(44100.0, 88200, info));
    // An ID3 chunk in an AIFF: read entry by entry, so the opening outruns its budget and opens
    // again without the chunk.
    const std::string aiff = (dir_ / "Houle.aiff").string();
    ASSERT_EQ(write_media(aiff, {"aiff", "pcm_s16be"}, 44100, 2, channel_tones(2, 2.0, 44100)), "");
    write_bytes(aiff, aiff_with_chunk(read_bytes(aiff), "ID3 ", id3v2_flood(100000, Id3Frame::txxx, "Titre noy\xE9")));
    struct Row {
        const std::string& path;
        const char* title;
        double ms;
    };
    for (const Row& r : {Row{mp3, "Déluge", 40 * 1152 * 1000.0 / 44100}, Row{flac, "Crue", 2000.0},
                      Row{caf, "Marée", 2000.0}, Row{aiff, "Houle", 2000.0}}) {
        SCOPED_TRACE(r.path);
        const Track t = read_track_tags(r.path);
        EXPECT_EQ(t.title, r.title);
        EXPECT_NEAR(static_cast<double>(t.duration_ms), r.ms, 60.0);
    }
    // An APEv2 flood before the ID3v1 tag at the end of an MP3, where TagLib reads it and
    // FFmpeg does not. (Its length is FFmpeg's reckoning from the size, the tag's bytes with it.)
    const std::string ape = file("Ressac.mp3", mp3_bytes(40) + text_of(ape_tag(100000, "Titre noyé")) + text_of(id3v1_tag("")));
    EXPECT_EQ(read_track_tags(ape).title, "Ressac");
}

// TagLib reads an MP4's boxes and an ID3v2 tag's chapter frames by recursion, a level of the
// reading thread's stack for each: nested a hundred thousand deep (a few MB), they ended the
// scan's thread, and the program with it. Such a file is named after itself; a tag whose
// chapters hold their titles, as a real one's do, is still read.
TEST_F(TagReading, NestingBeyondAnyRealFileGivesTheFileName) {
    const std::string m4a = (dir_ / "source.m4a").string();
    ASSERT_EQ(write_media(m4a, {"ipod", "aac"}, 44100, 2, channel_tones(2, 2.0, 44100)), "");
    // A second sample description, which FFmpeg passes over, holding sample descriptions
    // within sample descriptions.
    const auto deep_entry = mp4_inserted(read_bytes(m4a), {"moov", "trak", "mdia", "minf", "stbl", "stsd"},
                                         nested_boxes("stsd", 100000, {0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_FALSE(deep_entry.empty());
    const std::vector<std::uint8_t> real_chapters = id3v2_tag(
        3, [] {
            std::vector<std::uint8_t> frames = id3v23_title("\xC9pisode");
            for (const char* name : {"c1", "c2", "c3"}) {
                const auto chapter = id3v23_chapter(name, id3v23_title(std::string("Partie ") + name));
                frames.insert(frames.end(), chapter.begin(), chapter.end());
            }
            return frames;
        }());
    auto chained = id3v23_title("Titre noy\xE9");
    const auto chain = id3v23_chapters_within_chapters(100000);
    chained.insert(chained.end(), chain.begin(), chain.end());
    const std::string wav = wav_bytes(44100, 88200);
    struct Row {
        std::string path;
        const char* title;
        double ms;
    };
    const Row rows[] = {
        {file("Gouffre.m4a", text_of(deep_entry)), "Gouffre", 0.0},
        // Unknown to FFmpeg's prober: boxes of a track's media from the first byte.
        {file("Abysse.m4a", text_of(nested_boxes("mdia", 100000))), "Abysse", 0.0},
        {file("Spirale.mp3", text_of(id3v2_tag(3, chained)) + mp3_bytes(40)), "Spirale", 40 * 1152 * 1000.0 / 44100},
        {file("Vortex.wav", text_of(wav_with_chunk(std::vector<std::uint8_t>(wav.begin(), wav.end()), "id3 ", id3v2_tag(3, chained)))),
         "Vortex", 2000.0},
        {file("Podcast.mp3", text_of(real_chapters) + mp3_bytes(40)), "Épisode", 40 * 1152 * 1000.0 / 44100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const Track t = read_track_tags(r.path);
        EXPECT_EQ(t.title, r.title);
        EXPECT_NEAR(static_cast<double>(t.duration_ms), r.ms, 60.0);
    }
}

TEST(TagRules, YearFromDateText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> year;
    } cases[] = {{"1999-05-01", 1999}, {"1999", 1999}, {"+999", 999}, {"-450", -450}, {"99", std::nullopt},
                 {"c. 1975", std::nullopt}, {"\u00e9999", std::nullopt}, {"199\u00e9", std::nullopt},
                 {"0042", 42}, {"+-12", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(year_from_date_text(c.text), c.year) << c.text;
}

TEST(TagRules, DurationFromFrames) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t num, den;
        std::uint64_t ms;
    } cases[] = {{441000, 1, 44100, 10000}, {48000, 1, 48000, 1000}, {1, 1, 44100, 0}, {44101, 1, 44100, 1000},
                 {10, 0, 1, 0}, {5, 1, 0, 0}, {UINT64_MAX, 1, 1, 0},
                 {UINT64_MAX, 1, 1000000, 18446744073709552}};
    for (const Case& c : cases) {
        EXPECT_EQ(duration_ms_from_frames(c.frames, c.num, c.den), c.ms) << c.frames << " " << c.den;
    }
}

// The container is recognised from the content, the extension being only a hint: a file
// under the wrong name keeps its tags and its length.
TEST_F(TagReading, MislabelledFilesAreReadByTheirContent) {
    const auto tones = channel_tones(2, 1.0, 44100);
    struct Row {
        const char* made_as;
        Encoding enc;
        const char* named;
    };
    const Row rows[] = {
        {"m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 96000}, "faux-m4a.mp3"},
        {"flac", {"flac", "flac"}, "faux-flac.mp3"},
        {"wav", {"wav", "pcm_s16le"}, "faux-wav.mp3"},
        {"mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, "faux-mp3.wav"},
        {"wav", {"wav", "pcm_s16le"}, "faux-wav.aiff"},
        {"aiff", {"aiff", "pcm_s16be"}, "faux-aiff.flac"},
        {"ogg", {"ogg", "libvorbis"}, "faux-ogg.m4a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.named);
        const std::string made = (dir_ / (std::string("vrai.") + r.made_as)).string();
        ASSERT_EQ(write_media(made, r.enc, 44100, 2, tones), "");
        {
            TagLib::FileRef ref(made.c_str());
            ASSERT_FALSE(ref.isNull());
            ref.tag()->setTitle("Vrai titre");
            ref.tag()->setArtist("Artiste");
            ASSERT_TRUE(ref.save());
        }
        const std::string path = (dir_ / r.named).string();
        fs::rename(made, path);
        const Track t = read_track_tags(path);
        EXPECT_EQ(t.title, "Vrai titre");
        EXPECT_EQ(t.artist, "Artiste");
        EXPECT_NEAR(static_cast<double>(t.duration_ms), 1000.0, 80.0);
    }
}

// Only regular files are opened: a pipe, a device or a folder under an audio name would
// block the reading thread for ever.
TEST_F(TagReading, OnlyRegularFilesAreOpened) {
    SpecialFiles special(dir_, "tube");
    ASSERT_TRUE(special.has_pipe());
    for (const std::string& path : special.paths()) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_track_tags(path).duration_ms, 0u);
    }
#ifndef _WIN32
    EXPECT_EQ(read_track_tags(special.paths().front()).title, "tube");
#endif
    fs::create_directories(dir_ / "dossier.mp3");
    EXPECT_EQ(read_track_tags(utf8_text(dir_ / "dossier.mp3")).title, "dossier");
}

}  // namespace
}  // namespace quorvane
