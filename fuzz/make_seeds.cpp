// Writes the seed corpus of every fuzz target into the folder given, one sub-folder per
// target, from the file formats themselves: texts made by the program's own writers, media
// files made by FFmpeg's muxers and encoders, pictures in each cover format.
#include "analysis/memory.h"
#include "app/configurations.h"
#include "library/scan_cache.h"
#include "midi/midi_action.h"
#include "midi/midi_mapping.h"

#include "../tests/analysis/damage.h"
#include "../tests/analysis/drop_fixtures.h"
#include "../tests/analysis/jpeg_writer.h"
#include "../tests/analysis/media_writer.h"
#include "../tests/analysis/tag_floods.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

fs::path out_root;

void seed(const std::string& target, const std::string& name, std::string_view bytes) {
    const fs::path folder = out_root / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void seed(const std::string& target, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    seed(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const std::string SETTINGS =
    "son_sortie=Sortie système\nson_paire=0\ncasque=aucun\ncasque_paire=1\nentree=aucune\n"
    "entree_canal=0\nentree_stereo=0\nsource=dossier\ndossier=/home/dj/Musique\nxml=C:\\Musique\\Library.xml\n"
    "midi_pitch=haut_plus\nenregistrement=wav48\nfondu=3.5\ndossier_enregistrements=/home/dj/Enregistrements\n"
    "egaliseur_a=1;-3.0,0.0,2.5,12.0,-12.0,0,0,0,0,0,0,0,0,0,0,1.5\negaliseur_b=0;0.0";

std::string mapping_text() {
    MidiMapping mapping;
    std::uint8_t n = 0;
    for (const MidiAction& action : MidiAction::all()) {
        const std::uint8_t kinds[] = {MIDI_NOTE, MIDI_CONTROL_CHANGE, MIDI_PITCH_BEND};
        const std::uint8_t kind = kinds[n % 3];
        mapping.push_back({action, MidiBinding{kind, static_cast<std::uint8_t>(n % 16),
                                                static_cast<std::uint8_t>(kind == MIDI_PITCH_BEND ? 0 : n), n % 5 == 0}});
        ++n;
    }
    return format_midi_mapping(mapping);
}

void text_seeds() {
    seed("settings", "reglages", SETTINGS);
    seed("settings", "crlf", "fondu=1\r\nsource=xml\r\nxml=/x.xml\r\n");
    seed("settings", "not-utf8", "dossier=/musique/\xE9t\xE9\nfondu=2");
    seed("settings", "empty", "");

    const std::string mapping = mapping_text();
    seed("mapping", "all-actions", mapping);
    seed("mapping", "odd-lines", "Play(0)\t144\t0\t36\t0\r\nnot a line\nCrossB\t+144\t0\t2\t0\nEq(1, 2)\t176\t1\t3\t1\n\xFF\t1\n");
    seed("configurations", "saved", write_configuration(SETTINGS, mapping));
    seed("configurations", "sections",
         std::string(CONFIGURATION_HEADER) + " extra\r\nfondu=1\r\n  [midi]  \r\nPlay(0)\t144\t0\t36\t0\r\n[reglages]\r\n[MIDI]\r\n");

    {
        const std::string path = (out_root / "analyses-work.tsv").string();
        AnalysisMemory memory = AnalysisMemory::load(path);
        for (int i = 0; i < 6; ++i) {
            TrackAnalysis a;
            if (i % 3) a.bpm = 120.0 + i * 1.37;
            a.first_beat = 0.0125 * i;
            if (i % 2) a.key = static_cast<std::uint8_t>(i * 4 % 24);
            a.hot_cues[static_cast<std::size_t>(i % 4)] = 12.5 * i;
            memory.remember(fmt::format("/musique/album {}/piste {}.mp3", i / 2, i), a);
        }
        const std::string text = memory.file_text();
        seed("analysis_memory", "memory", text);
        seed("analysis_memory", "damaged", text.substr(0, text.size() / 2) + "\xFF\xFE\t\t\n" + text.substr(text.size() / 2));
    }
    {
        std::vector<ScannedTrack> tracks;
        for (int i = 0; i < 4; ++i) {
            ScannedTrack t;
            t.track.title = fmt::format("Titre {}", i);
            t.track.artist = "Artiste";
            t.track.album = i % 2 ? "Album" : "";
            t.track.genre = "House";
            if (i) t.track.year = 1990 + i;
            t.track.track_number = i;
            t.track.disc_number = 1;
            t.track.bpm = 124;
            t.track.location = fmt::format("/musique/{}.flac", i);
            t.track.duration_ms = 183000u + static_cast<std::uint64_t>(i);
            t.mtime = 1700000000u + static_cast<std::uint64_t>(i);
            tracks.push_back(t);
        }
        seed("scan_cache", "cache", format_scan_cache(tracks));
    }

    auto str = [](const char* k, const char* v) { return fmt::format("<key>{}</key><string>{}</string>", k, v); };
    auto num = [](const char* k, const char* v) { return fmt::format("<key>{}</key><integer>{}</integer>", k, v); };
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>" +
        num("Major Version", "1") + "<key>Tracks</key><dict>\n<key>100</key><dict>" + num("Track ID", "100") +
        str("Name", "Un &amp; deux") + str("Artist", "Artiste") + str("Album", "Album") + num("Year", "1999") +
        num("Total Time", "215000") + num("BPM", "126") +
        str("Location", "file://localhost/C:/Musique/Un%20deux.mp3") + "</dict>\n<key>101</key><dict>" +
        num("Track ID", "101") + str("Name", "Trois") + str("Location", "file:///home/dj/trois.flac") +
        "</dict>\n</dict><key>Playlists</key><array>\n<dict>" + str("Name", "Bibliothèque") +
        "<key>Master</key><true/><key>Playlist Items</key><array><dict>" + num("Track ID", "100") +
        "</dict></array></dict>\n<dict>" + str("Name", "Dossier") + str("Playlist Persistent ID", "F1") +
        "<key>Folder</key><true/></dict>\n<dict>" + str("Name", "Set") + str("Playlist Persistent ID", "P1") +
        str("Parent Persistent ID", "F1") + "<key>Playlist Items</key><array><dict>" + num("Track ID", "101") +
        "</dict><dict>" + num("Track ID", "100") + "</dict></array></dict>\n</array></dict></plist>\n";
    seed("itunes_xml", "library", xml);

    const char* paths[] = {"C:\\Musique\\Album\\piste.mp3", "\\\\serveur\\partage\\a.flac", "/home/dj/../x/./y.wav",
                           "relatif/dossier/", "C:", "//", "a.b.c", ".profile"};
    for (std::size_t i = 0; i + 1 < std::size(paths); ++i)
        seed("paths", fmt::format("pair{}", i), std::string(paths[i]) + '\0' + paths[i + 1]);

    seed("text", "utf8", "Café\tmädchen\t日本\r\nligne 2\n");
    seed("text", "broken", "\xC3\x28\xE2\x82\t\xF0\x9F\x98\n");
    seed("text", "number", "+18446744073709551615");
    seed("text", "signed", "-9223372036854775808");
    seed("text", "date", "1999-12-31T23:59:59Z");

    const std::vector<std::uint8_t> midi = {2, 0x90, 36, 127, 2, 0x80, 36, 0, 2, 0xB1, 7, 64, 2, 0xE0, 0, 64,
                                            2, 0xB0, 16, 65, 0, 0xF8, 2, 0x9F, 127, 0, 1, 0xC0, 5};
    seed("midi_bytes", "messages", midi);
}

void picture_seeds() {
    seed("cover", "small.jpg", testing::encode_picture("jpg", 40, 30));
    seed("cover", "wide.jpg", testing::encode_picture("jpg", 700, 90));
    seed("cover", "small.png", testing::encode_picture("png", 33, 17));
    seed("cover", "small.bmp", testing::encode_picture("bmp", 9, 14));
    seed("cover", "overfull-huffman.jpg", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0x00, 0x00, 0xFF, 0x74});
    // libjpeg's own kinds: progressive, grey, Adobe CMYK, and progressions of many scans
    // (the second beyond what the decoder takes).
    auto gradient = [](int w, int h, int components) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * components);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 / components);
        return p;
    };
    testing::JpegOptions progressive;
    progressive.progressive = true;
    seed("cover", "progressive.jpg", testing::encode_jpeg(48, 40, gradient(48, 40, 3), progressive));
    testing::JpegOptions grey;
    grey.pixels = JCS_GRAYSCALE;
    seed("cover", "grey.jpg", testing::encode_jpeg(24, 17, gradient(24, 17, 1), grey));
    testing::JpegOptions cmyk;
    cmyk.pixels = JCS_CMYK;
    seed("cover", "cmyk.jpg", testing::encode_jpeg(20, 20, gradient(20, 20, 4), cmyk));
    for (const int scans : {12, 13, 40, 201}) {
        grey.scans = testing::grey_progression(scans);
        seed("cover", fmt::format("scans-{}.jpg", scans), testing::encode_jpeg(16, 16, gradient(16, 16, 1), grey));
    }
    // Progressive pictures wide enough to be read from fewer scans: reduced to an eighth for a
    // thumbnail (the scans of AC coefficients of full-resolution components left out), and to
    // a quarter for a deck (the scans of their last bits left out).
    seed("cover", "progressive-wide.jpg", testing::encode_jpeg(800, 24, gradient(800, 24, 3), progressive));
    seed("cover", "progressive-wider.jpg", testing::encode_jpeg(2048, 16, gradient(2048, 16, 3), progressive));
    grey.scans = testing::grey_progression(12);
    seed("cover", "grey-12-scans-wide.jpg", testing::encode_jpeg(1024, 16, gradient(1024, 16, 1), grey));
    // Interlaced PNGs: whole, without their end chunk, cut short in their last and third pass.
    seed("cover", "interlaced.png", testing::interlaced_png(40, 24));
    seed("cover", "interlaced-no-end.png", testing::interlaced_png(40, 24, SIZE_MAX, false));
    seed("cover", "interlaced-no-last-pass.png", testing::interlaced_png(40, 24, 40 * 20));
    seed("cover", "interlaced-cut-in-third-pass.png", testing::interlaced_png(40, 24, 30, false));
    // Headers that declare far more than their bytes hold.
    seed("cover", "lying-rgba16.png", testing::lying_png(14000, 14000, 16, 6));
    seed("cover", "lying-8192.png", testing::lying_png(8192, 8192, 8, 6));
    seed("cover", "lying-8192.jpg", testing::jpeg_declaring(testing::encode_picture("jpg", 16, 16), 8192, 8192, 0xC0));
    seed("cover", "lying-progressive.jpg",
         testing::jpeg_declaring(testing::encode_jpeg(16, 16, gradient(16, 16, 3), progressive), 6000, 6000, 0xC2));
    seed("cover", "short-4096.png", testing::lying_png(4096, 4096, 8, 6));
    seed("cover", "short-8192.bmp", testing::bmp_short_of_rows(8192, 8191, 4));
    seed("cover", "short-rle8.bmp", testing::bmp_short_of_rows(8192, 8191, 8, 1));
    seed("cover", "missing-row.png", testing::png_declaring_height(testing::encode_picture("png", 16, 11), 12));
    // Compressed chunks that inflate to 16 MiB beside the pixels of a small picture.
    const auto pixels = testing::encode_picture("png", 16, 12);
    seed("cover", "ztxt.png", testing::png_with_chunk(pixels, "zTXt", testing::compressed_chunk_body("Comment", 16 << 20)));
    seed("cover", "iccp.png", testing::png_with_chunk(pixels, "iCCP", testing::compressed_chunk_body("ICC", 16 << 20)));
    // iTXt: keyword, compression flag and method, then an empty language and translated keyword.
    std::vector<std::uint8_t> itxt = {'X', 'M', 'L', 0, 1, 0, 0, 0};
    const auto text = testing::zlib_zeros(16 << 20);
    itxt.insert(itxt.end(), text.begin(), text.end());
    seed("cover", "itxt.png", testing::png_with_chunk(pixels, "iTXt", itxt));
}

// The first byte picks the extension the fuzz target writes the file under (media_name.h).
void media_seeds() {
    struct Media {
        const char* name;
        std::uint8_t extension;
        testing::Encoding enc;
    };
    const Media media[] = {
        {"mp3", 0, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}},
        {"flac", 1, {"flac", "flac"}},
        {"wav", 2, {"wav", "pcm_s16le"}},
        {"m4a", 3, {"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}},
        {"ogg", 4, {"ogg", "libvorbis"}},
        {"aiff", 5, {"aiff", "pcm_s16be"}},
        {"alac", 3, {"ipod", "alac"}},
        {"mislabelled-flac", 0, {"flac", "flac"}},
    };
    const std::vector<float> tones = testing::channel_tones(2, 0.3, 22050);
    const std::vector<testing::AttachedPicture> cover = {{AV_CODEC_ID_MJPEG, testing::encode_picture("jpg", 24, 24)}};
    for (const Media& m : media) {
        const std::string path = (out_root / "media-work").string();
        const bool with_cover = m.extension == 0 || m.extension == 1 || m.extension == 3;
        if (!testing::write_media(path, m.enc, 22050, 2, tones, with_cover ? cover : std::vector<testing::AttachedPicture>{})
                 .empty())
            continue;
        std::vector<std::uint8_t> bytes = {m.extension};
        const auto file = testing::read_bytes(path);
        bytes.insert(bytes.end(), file.begin(), file.end());
        seed("decode", m.name, bytes);
        seed("tags", m.name, bytes);
        fs::remove(path);
    }
    // An MP3 whose ID3 picture declares 14000 x 14000 RGBA at 16 bits.
    const std::string path = (out_root / "media-work").string();
    if (testing::write_media(path, media[0].enc, 22050, 2, tones).empty()) {
        std::vector<std::uint8_t> bytes = {0};
        const auto tag = testing::id3v2_with_pictures({{"image/png", testing::lying_png(14000, 14000, 16, 6)}});
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        const auto file = testing::read_bytes(path);
        bytes.insert(bytes.end(), file.begin(), file.end());
        seed("decode", "lying-picture-mp3", bytes);
        fs::remove(path);
    }
}


using Bytes = std::vector<std::uint8_t>;

void put_le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A media target's input: the byte naming the file's extension (media_name.h), then the file.
void media_seed(std::initializer_list<const char*> targets, const std::string& name, std::uint8_t extension,
                const Bytes& file) {
    if (file.empty()) return;
    Bytes bytes = {extension};
    bytes.insert(bytes.end(), file.begin(), file.end());
    for (const char* target : targets) seed(target, name, bytes);
}

// A stereo file of tones encoded by FFmpeg; empty when this build lacks the encoder or muxer.
Bytes encoded_samples(const testing::Encoding& enc, int rate, const std::vector<float>& stereo,
                      const std::vector<testing::AttachedPicture>& pictures = {}) {
    const std::string path = (out_root / "media-work").string();
    Bytes bytes;
    if (testing::write_media(path, enc, rate, 2, stereo, pictures).empty()) bytes = testing::read_bytes(path);
    fs::remove(path);
    return bytes;
}
Bytes encoded(const testing::Encoding& enc, int rate, double seconds,
              const std::vector<testing::AttachedPicture>& pictures = {}) {
    return encoded_samples(enc, rate, testing::channel_tones(2, seconds, rate), pictures);
}

// Ten frames of a 32 x 32 video, without sound; empty when this build lacks the encoder or muxer.
Bytes encoded_video(const char* muxer, const char* encoder) {
    const std::string path = (out_root / "video-work").string();
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVFormatContext* oc = nullptr;
    if (!codec || avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str()) < 0 || !oc) return {};
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = c->height = 32;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto write_packets = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    bool ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
    st->time_base = c->time_base;
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    for (int i = 0; ok && i < 10; ++i) {
        frame->format = c->pix_fmt;
        frame->width = frame->height = 32;
        if (av_frame_get_buffer(frame, 0) < 0) break;
        for (int plane = 0; plane < 3; ++plane)
            std::memset(frame->data[plane], 20 * i + 70 * plane, static_cast<std::size_t>(frame->linesize[plane]) * (plane ? 16 : 32));
        frame->pts = i;
        if (avcodec_send_frame(c, frame) < 0) ok = false;
        write_packets();
        av_frame_unref(frame);
    }
    if (ok) {
        avcodec_send_frame(c, nullptr);
        write_packets();
        av_write_trailer(oc);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    Bytes bytes = ok ? testing::read_bytes(path) : Bytes{};
    fs::remove(path);
    return bytes;
}

// A chip-music file (VGM for the SN76489, which FFmpeg plays through its synthesiser): a tone
// and 600 waits of 65535 samples, 2 KB for 15 minutes, its length in the header or not.
Bytes vgm_tone(bool length_in_header) {
    constexpr std::uint32_t WAITS = 600;
    Bytes data = {0x50, 0x8e, 0x50, 0x0f, 0x50, 0x90};
    for (std::uint32_t i = 0; i < WAITS; ++i) data.insert(data.end(), {0x61, 0xff, 0xff});
    data.push_back(0x66);
    Bytes out = {'V', 'g', 'm', ' '};
    put_le(out, 0x40 + data.size() - 4, 4);  // to the end of the file
    put_le(out, 0x150, 4);                   // version 1.50
    put_le(out, 3579545, 4);                 // the SN76489's clock
    put_le(out, 0, 8);
    put_le(out, length_in_header ? 65535 * WAITS : 0, 4);
    out.resize(0x34, 0);
    put_le(out, 0x40 - 0x34, 4);  // where the data starts
    out.resize(0x40, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Hostile files of each kind a collection holds: tag floods, picture bombs inside audio
// files, formats that are no music track, and lossy audio damaged past its container's checks.
// A WAV whose data size field says 0, 0xFFFFFFFF or more than the file holds, as a recorder
// that stopped before it finished its header leaves it; a FLAC whose PICTURE block claims 16 MB;
// tags whose title is far longer than any real one.
void unfinished_and_long_seeds(const Bytes& mp3_file) {
    if (Bytes wav = encoded({"wav", "pcm_s16le"}, 8000, 0.3); !wav.empty()) {
        const auto data = std::search(wav.begin(), wav.end(), std::begin("data"), std::end("data") - 1);
        if (data != wav.end()) {
            const auto at = static_cast<std::size_t>(data - wav.begin()) + 4;
            for (const std::uint32_t size : {0u, 0xFFFFFFFFu, 0x7FFFFFF0u}) {
                for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
                media_seed({"decode", "tags"}, fmt::format("wav-data-size-{:x}", size), 2, wav);
            }
        }
    }
    if (Bytes flac = encoded({"flac", "flac"}, 8000, 0.3); flac.size() > 42) {
        const bool last = (flac[4] & 0x80) != 0;
        flac[4] &= 0x7F;
        const Bytes block = {static_cast<std::uint8_t>(last ? 0x86 : 0x06), 0xFF, 0xFF, 0xFF, 0, 0, 0, 3};
        flac.insert(flac.begin() + 42, block.begin(), block.end());
        media_seed({"decode", "tags"}, "flac-picture-claims-16mb", 1, flac);
    }
    // ID3v2.3 with one TIT2 frame of 100 000 bytes of Latin-1 text.
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    constexpr std::uint32_t text = 100000, frame = 10 + 1 + text;
    for (int i = 3; i >= 0; --i) tag.push_back(static_cast<std::uint8_t>((frame >> (7 * i)) & 0x7F));
    append(tag, "TIT2");
    for (int i = 3; i >= 0; --i) tag.push_back(static_cast<std::uint8_t>((text + 1) >> (8 * i)));
    tag.insert(tag.end(), {0, 0, 0});
    tag.insert(tag.end(), text, 'x');
    tag.insert(tag.end(), mp3_file.begin(), mp3_file.end());
    if (!mp3_file.empty()) media_seed({"tags"}, "id3-long-title", 0, tag);
    if (const Bytes file = encoded({"flac", "flac"}, 8000, 0.3); !file.empty())
        media_seed({"tags"}, "flac-long-title", 1, testing::flac_with_comments(file, {"TITLE=" + std::string(100000, 'x')}));
}

void hostile_media_seeds() {
    const testing::Encoding mp3 = {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000};
    const testing::Encoding flac = {"flac", "flac"};
    const testing::Encoding vorbis = {"ogg", "libvorbis"};
    const testing::Encoding opus = {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 96000};
    const Bytes mp3_file = encoded(mp3, 44100, 0.5);
    unfinished_and_long_seeds(mp3_file);

    // Tag floods: thousands of distinct entries in each kind of tag, within the fuzzers' input size.
    // (The ID3 floods on either side of the entry count beyond which the opening leaves a tag out.)
    for (const auto& [name, kind, count] : {std::tuple{"id3-txxx-flood", testing::Id3Frame::txxx, 5000},
                                            std::tuple{"id3-comm-flood", testing::Id3Frame::comm, 1000}}) {
        Bytes file = testing::id3v2_flood(count, kind, "Titre");
        file.insert(file.end(), mp3_file.begin(), mp3_file.end());
        if (!mp3_file.empty()) media_seed({"decode", "tags"}, name, 0, file);
    }
    const auto comments = testing::distinct_comments(5000);
    if (const Bytes file = encoded(flac, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "flac-comment-flood", 1, testing::flac_with_comments(file, comments));
    if (const Bytes file = encoded(vorbis, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "vorbis-comment-flood", 4, testing::ogg_vorbis_with_comments(file, comments));
    if (const Bytes file = encoded({"wav", "pcm_s16le"}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "wav-info-flood", 2, testing::wav_with_info_items(file, 5000));
    if (const Bytes file = encoded({"aiff", "pcm_s16be"}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "aiff-id3-flood", 5,
                   testing::aiff_with_chunk(file, "ID3 ", testing::id3v2_flood(4000, testing::Id3Frame::txxx)));
    if (const Bytes file = encoded({"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "m4a-freeform-flood", 3, testing::mp4_with_freeform_items(file, 2000));
    if (Bytes file = encoded({"adts", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050, 0.3); !file.empty()) {
        const Bytes tag = testing::ape_tag(5000);
        file.insert(file.end(), tag.begin(), tag.end());
        media_seed({"decode", "tags"}, "aac-ape-flood", 7, file);
    }

    // Tags read after the opening or inside chunks it passes over: a chained Ogg whose second
    // link floods, links of 1 000 comments each, Matroska and WebM Tags of thousands of
    // SimpleTags (the WebM under an Ogg name), ID3 chunks in WAV.
    if (const Bytes file = encoded(vorbis, 22050, 0.2); !file.empty()) {
        media_seed({"decode", "tags"}, "ogg-second-link-flood", 4, testing::chained_ogg(file, 2, [&](std::size_t i) {
                       return i == 0 ? std::vector<std::string>{"TITLE=Premier"} : comments;
                   }));
        media_seed({"decode", "tags"}, "ogg-many-links", 4,
                   testing::chained_ogg(file, 8, [](std::size_t) { return testing::distinct_comments(1000); }));
    }
    const auto simple_tags = testing::matroska_tags(testing::distinct_simple_tags(5000));
    if (const Bytes file = encoded({"matroska", "flac"}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "matroska-simple-tag-flood", 1,
                   testing::matroska_with_elements(file, {testing::matroska_tags({{"TITLE", "Titre"}}), simple_tags}));
    if (const Bytes file = encoded({"webm", "libvorbis"}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "webm-simple-tag-flood", 4, testing::matroska_with_elements(file, {simple_tags}));
    if (const Bytes file = encoded({"wav", "pcm_s16le"}, 22050, 0.3); !file.empty())
        media_seed({"decode", "tags"}, "wav-id3-chunk-flood", 2,
                   testing::wav_with_chunk(file, "id3 ", testing::id3v2_flood(4000, testing::Id3Frame::txxx)));

    // What FFmpeg builds whole during the opening: Matroska chapters, cue points and
    // attachments by thousands, an MP4 sample table that declares more bytes than the file
    // holds; and what TagLib walks by recursion: sample descriptions within sample
    // descriptions, ID3v2 chapters within chapters (in an MP3 and in a WAV's ID3 chunk), and
    // an APEv2 flood before an MP3's ID3v1 tag.
    if (const Bytes file = encoded({"matroska", "flac"}, 22050, 0.3); !file.empty())
        for (const auto& [name, element] : {std::pair{"matroska-chapter-flood", testing::matroska_chapters(3000)},
                                            std::pair{"matroska-cue-flood", testing::matroska_cues(3000)},
                                            std::pair{"matroska-attachment-flood", testing::matroska_attachments(3000)}})
            media_seed({"decode", "tags"}, name, 1, testing::matroska_with_elements(file, {element}));
    if (const Bytes file = encoded({"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050, 0.3); !file.empty()) {
        media_seed({"decode", "tags"}, "m4a-sample-count-lie", 3, testing::mp4_with_sample_count(file, 1, 20000000));
        media_seed({"decode", "tags"}, "m4a-nested-sample-descriptions", 3,
                   testing::mp4_inserted(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd"},
                                         testing::nested_boxes("stsd", 3000, {0, 0, 0, 0, 0, 0, 0, 1})));
    }
    {
        Bytes chained = testing::id3v23_title("Titre");
        const Bytes chain = testing::id3v23_chapters_within_chapters(3000);
        chained.insert(chained.end(), chain.begin(), chain.end());
        Bytes file = testing::id3v2_tag(3, chained);
        file.insert(file.end(), mp3_file.begin(), mp3_file.end());
        if (!mp3_file.empty()) media_seed({"decode", "tags"}, "id3-chapters-within-chapters", 0, file);
        if (const Bytes wav = encoded({"wav", "pcm_s16le"}, 22050, 0.3); !wav.empty())
            media_seed({"decode", "tags"}, "wav-id3-chapters-within-chapters", 2,
                       testing::wav_with_chunk(wav, "id3 ", testing::id3v2_tag(3, chained)));
        Bytes ape = mp3_file;
        const Bytes items = testing::ape_tag(5000, "Titre"), v1 = testing::id3v1_tag("Titre");
        ape.insert(ape.end(), items.begin(), items.end());
        ape.insert(ape.end(), v1.begin(), v1.end());
        if (!mp3_file.empty()) media_seed({"decode", "tags"}, "mp3-ape-flood-before-id3v1", 0, ape);
    }

    // Pictures inside audio files: a PNG whose zTXt chunk inflates to 16 MiB in each kind of
    // tag, and ten progressive JPEGs of 200 scans in one ID3 tag.
    {
        const Bytes bomb = testing::png_with_chunk(testing::encode_picture("png", 16, 12), "zTXt",
                                                   testing::compressed_chunk_body("Comment", 16 << 20));
        Bytes file = testing::id3v2_with_pictures({{"image/png", bomb}});
        file.insert(file.end(), mp3_file.begin(), mp3_file.end());
        if (!mp3_file.empty()) media_seed({"decode"}, "id3-png-bomb", 0, file);
        media_seed({"decode"}, "flac-png-bomb", 1, encoded(flac, 22050, 0.3, {{AV_CODEC_ID_PNG, bomb}}));
        media_seed({"decode"}, "m4a-png-bomb", 3,
                   encoded({"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050, 0.3, {{AV_CODEC_ID_PNG, bomb}}));

        testing::JpegOptions scans;
        scans.pixels = JCS_GRAYSCALE;
        scans.progressive = true;
        scans.scans = testing::grey_progression(200);
        Bytes grey(64 * 64);
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 13);
        std::vector<testing::TagPicture> pictures;
        for (int i = 0; i < 10; ++i) pictures.push_back({"image/jpeg", testing::encode_jpeg(64, 64, grey, scans)});
        Bytes ten = testing::id3v2_with_pictures(pictures);
        ten.insert(ten.end(), mp3_file.begin(), mp3_file.end());
        if (!mp3_file.empty()) media_seed({"decode"}, "id3-ten-progressive-jpegs", 0, ten);
    }

    // Files that are no music track, under a music file's name.
    media_seed({"decode", "tags"}, "tracker-module", 0, testing::tracker_module());
    media_seed({"decode", "tags"}, "vgm-with-length", 0, vgm_tone(true));
    media_seed({"decode", "tags"}, "vgm-without-length", 4, vgm_tone(false));
    media_seed({"decode", "tags"}, "picture.png", 0, testing::encode_picture("png", 32, 32));
    media_seed({"decode", "tags"}, "picture.jpg", 3, testing::encode_picture("jpg", 32, 32));
    {
        Bytes y4m;
        append(y4m, "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n");
        for (int i = 0; i < 10; ++i) {
            append(y4m, "FRAME\n");
            y4m.insert(y4m.end(), 16 * 16 * 3 / 2, static_cast<std::uint8_t>(i * 25));
        }
        media_seed({"decode", "tags"}, "video.y4m", 2, y4m);
    }
    media_seed({"decode", "tags"}, "video.mp4", 3, encoded_video("mp4", "mpeg4"));

    // Lossy audio with bits flipped in its coded frames (Ogg checksums made valid again; the
    // Ogg files long enough for audio pages beyond the first, which the damage leaves whole).
    struct Lossy {
        const char* name;
        std::uint8_t extension;
        testing::Encoding enc;
        int rate;
        double seconds;
    };
    const Lossy lossy[] = {
        {"mp3", 0, mp3, 44100, 0.5},
        {"aac", 7, {"adts", "aac", AV_SAMPLE_FMT_NONE, 96000}, 44100, 0.5},
        {"vorbis", 4, vorbis, 44100, 2.5},
        {"opus", 6, opus, 48000, 2.5},
        {"alac", 3, {"ipod", "alac"}, 22050, 0.5},
    };
    for (const Lossy& l : lossy) {
        const Bytes clean = encoded(l.enc, l.rate, l.seconds);
        if (clean.empty()) continue;
        for (const int flips : {20, 300})
            media_seed({"decode"}, fmt::format("damaged-{}-{}", l.name, flips), l.extension,
                       testing::damaged_copy(l.enc.muxer, clean, flips));
    }

    // A quiet intro with two damaged packets before a loud drop, in every codec (Ogg checksums
    // made valid again); and Ogg files with three pages damaged, their checksums left wrong,
    // which the demuxer drops and the decoder fills with silence from the pages' times.
    struct Drop {
        const char* name;
        std::uint8_t extension;
        testing::Encoding enc;
        int rate;
    };
    const Drop drops[] = {
        {"flac", 1, flac, 22050},
        {"wavpack", 2, {"wv", "wavpack"}, 22050},
        {"mp3", 0, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 22050},
        {"aac", 3, {"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050},
        {"adts", 7, {"adts", "aac", AV_SAMPLE_FMT_NONE, 64000}, 22050},
        {"vorbis", 4, vorbis, 22050},
        {"opus", 6, {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 48000}, 48000},
        {"alac", 3, {"ipod", "alac"}, 11025},
    };
    for (const Drop& d : drops) {
        const testing::DropTrack track = testing::drop_track(d.rate, 3.0, 0.5, -30.0);
        Bytes clean = encoded_samples(d.enc, d.rate, track.stereo);
        if (clean.empty()) continue;
        const std::string path = (out_root / "drop-work").string();
        testing::write_bytes(path, clean);
        Bytes damaged = clean;
        testing::damage_packets(damaged, testing::packets_in_file(path, clean), 1.3, 2, 8);
        fs::remove(path);
        const bool ogg = std::string_view(d.enc.muxer) == "ogg";
        if (ogg) testing::fix_ogg_checksums(damaged);
        media_seed({"decode"}, fmt::format("drop-after-damaged-intro-{}", d.name), d.extension, damaged);
        // A stretch of bytes overwritten with zeros in the middle, headers and all: FLAC and
        // WavPack find their next frame or block and keep the lost stretch's time, and MP3 and
        // ADTS count it from the bytes no frame claims.
        const std::string_view muxer = d.enc.muxer;
        if (muxer == "flac" || muxer == "wv" || muxer == "mp3" || muxer == "adts") {
            Bytes overwritten = clean;
            std::fill(overwritten.begin() + static_cast<long>(clean.size() / 2),
                      overwritten.begin() + static_cast<long>(clean.size() / 2 + clean.size() / 20), 0);
            media_seed({"decode"}, fmt::format("overwritten-stretch-{}", d.name), d.extension, overwritten);
        }
        if (!ogg) continue;
        Bytes longer = encoded_samples(d.enc, d.rate, testing::drop_track(d.rate, 10.0, 0.5, -20.0).stereo);
        const testing::ByteRanges pages = testing::ogg_audio_ranges(longer);
        if (pages.size() < 4) continue;
        for (const std::size_t page : {pages.size() / 4, pages.size() / 2, pages.size() * 3 / 4})
            longer[(pages[page].first + pages[page].second) / 2] ^= 0x10;
        media_seed({"decode"}, fmt::format("lost-pages-{}", d.name), d.extension, longer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage : %s DOSSIER\n", argv[0]);
        return 2;
    }
    out_root = argv[1];
    fs::create_directories(out_root);
    text_seeds();
    picture_seeds();
    media_seeds();
    hostile_media_seeds();
    fs::remove(out_root / "analyses-work.tsv");
    return 0;
}
