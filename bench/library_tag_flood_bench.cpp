// Files whose tags flood the readers, and a format the program does not play: the whole deck
// load as the program makes it (the track, then its cover from a second opening), and the
// folder scan's tag reading of the same file, each against the same audio without the flood.
// Each figure comes from a child process of its own (fork): its CPU time, its wall time and
// how far its resident high-water mark rose over what it held at the start.
//
//   tag flood MP3 (TXXX)   2 s of MP3 behind an ID3v2 tag of 100 000 distinct TXXX frames
//   tag flood MP3 (COMM)   the same with COMM frames
//   tag flood FLAC         2 s of FLAC with a VORBIS_COMMENT block of 100 000 comments
//   tag flood Ogg          2 s of Vorbis with a comment header of 100 000 comments
//   ID3 chunk flood AIFF   2 s of AIFF with an ID3 chunk of 100 000 TXXX frames, which the
//                          opening reads until its budget ends, then opens again without it
//   freeform flood M4A     2 s of AAC with 100 000 iTunes freeform items, read item by item:
//                          the same path as the AIFF
//   tracker module         a 2 KB ProTracker module
//   second-link flood Ogg  a chained Ogg of two 2 s Vorbis links, the second's comment header
//                          of 100 000 comments (and of 20 000), read by FFmpeg after the opening
//   links flood Ogg        1 000 links of 0.1 s, each of 1 000 comments (under the limit of one)
//   SimpleTag flood MKA    2 s of FLAC in Matroska with a Tags element of 100 000 SimpleTags
//   SimpleTag flood WebM   the same in WebM (Vorbis), named .ogg
//   ID3 chunk flood WAV    2 s of WAV with an ID3 chunk of 100 000 TXXX frames
// Each file is measured three ways: the deck load, the tag read, and the folder scan of a
// folder that holds it alone.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include "analysis/cover.h"
#include "analysis/decode.h"
#include "app/workers.h"
#include "library/folder_scan.h"
#include "library/tags.h"

#include "../tests/analysis/media_writer.h"
#include "../tests/analysis/tag_floods.h"
#include "../tests/support/peak_memory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
namespace t = quorvane::testing;

constexpr std::size_t FLOOD = 100000;

struct Made {
    std::string path;
    std::size_t bytes = 0;
};

const t::TempFolder& folder() {
    static const t::TempFolder dir("tag-flood-bench");
    return dir;
}

std::vector<std::uint8_t> encoded_for(const char* name, const t::Encoding& enc, double seconds) {
    const std::string path = folder().file(name);
    if (!t::write_media(path, enc, 44100, 2, t::channel_tones(2, seconds, 44100)).empty()) return {};
    auto bytes = t::read_bytes(path);
    std::filesystem::remove(path);
    return bytes;
}

std::vector<std::uint8_t> encoded(const char* name, const t::Encoding& enc) { return encoded_for(name, enc, 2.0); }

// Each file in a folder of its own, for the scan.
Made made(const char* name, const std::vector<std::uint8_t>& bytes) {
    const std::string sub = folder().file(std::string("scan-") + name);
    std::filesystem::create_directories(t::utf8_path(sub));
    const std::string path = (t::utf8_path(sub) / name).string();
    t::write_bytes(path, bytes);
    return {path, bytes.size()};
}

// 0, 1: MP3 with TXXX / COMM floods; 2: FLAC flood; 3: tracker module; 4, 5: the MP3 and the
// FLAC without the flood; 6: Ogg flood; 7: AIFF ID3 chunk flood; 8: M4A freeform flood.
const Made& file(int index) {
    static const std::vector<Made> files = [] {
        const auto mp3 = encoded("plain.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000});
        const auto flac = encoded("plain.flac", {"flac", "flac"});
        const auto ogg = encoded("plain.ogg", {"ogg", "libvorbis"});
        const auto aiff = encoded("plain.aiff", {"aiff", "pcm_s16be"});
        const auto m4a = encoded("plain.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000});
        auto with_tag = [&](std::vector<std::uint8_t> tag) {
            tag.insert(tag.end(), mp3.begin(), mp3.end());
            return tag;
        };
        return std::vector<Made>{
            made("txxx.mp3", with_tag(t::id3v2_flood(FLOOD, t::Id3Frame::txxx))),
            made("comm.mp3", with_tag(t::id3v2_flood(FLOOD, t::Id3Frame::comm))),
            made("flood.flac", t::flac_with_comments(flac, t::distinct_comments(FLOOD))),
            made("module.mod", t::tracker_module()),
            made("clean.mp3", mp3),
            made("clean.flac", t::flac_with_comments(flac, {"TITLE=Titre", "ARTIST=Artiste"})),
            made("flood.ogg", t::ogg_vorbis_with_comments(ogg, t::distinct_comments(FLOOD))),
            made("flood.aiff", t::aiff_with_chunk(aiff, "ID3 ", t::id3v2_flood(FLOOD, t::Id3Frame::txxx))),
            made("flood.m4a", t::mp4_with_freeform_items(m4a, FLOOD)),
            made("second-link.ogg", t::chained_ogg(ogg, 2, [](std::size_t i) {
                     return i == 0 ? std::vector<std::string>{"TITLE=Premier"} : t::distinct_comments(FLOOD);
                 })),
            made("second-link-20000.ogg", t::chained_ogg(ogg, 2, [](std::size_t i) {
                     return i == 0 ? std::vector<std::string>{"TITLE=Premier"} : t::distinct_comments(20000);
                 })),
            made("links.ogg", t::chained_ogg(encoded_for("short.ogg", {"ogg", "libvorbis"}, 0.1), 1000,
                                             [](std::size_t) { return t::distinct_comments(1000); })),
            made("flood.mka", t::matroska_with_elements(encoded("plain.mka", {"matroska", "flac"}),
                                                        {t::matroska_tags(t::distinct_simple_tags(FLOOD))})),
            made("webm.ogg", t::matroska_with_elements(encoded("plain.webm", {"webm", "libvorbis"}),
                                                       {t::matroska_tags(t::distinct_simple_tags(FLOOD))})),
            made("id3.wav", t::wav_with_chunk(encoded("plain.wav", {"wav", "pcm_s16le"}), "id3 ",
                                              t::id3v2_flood(FLOOD, t::Id3Frame::txxx))),
        };
    }();
    return files[static_cast<std::size_t>(index)];
}

const char* const NAMES[] = {"tag flood MP3 (TXXX)", "tag flood MP3 (COMM)", "tag flood FLAC",
                             "tracker module", "MP3 without the flood", "FLAC without the flood",
                             "tag flood Ogg", "ID3 chunk flood AIFF", "freeform flood M4A",
                             "second-link flood Ogg (100 000)", "second-link flood Ogg (20 000)",
                             "links flood Ogg (1 000 x 1 000)", "SimpleTag flood MKA", "SimpleTag flood WebM named .ogg",
                             "ID3 chunk flood WAV"};

struct ChildFigures {
    bool ok = false;
    bool loaded = false;  // the deck load gave a playable track
    double cpu_s = 0.0, wall_s = 0.0, peak_mb = 0.0;
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

ChildFigures in_child(const std::function<bool()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::size_t start = t::detail::status_kib("VmRSS");
        const double cpu = cpu_seconds();
        const auto wall = std::chrono::steady_clock::now();
        ChildFigures f;
        f.loaded = work();
        f.ok = true;
        f.cpu_s = cpu_seconds() - cpu;
        f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const std::size_t peak = t::detail::status_kib("VmHWM");
        f.peak_mb = static_cast<double>(peak > start ? peak - start : 0) / 1024.0;
        (void)!write(fds[1], &f, sizeof f);
        _exit(0);
    }
    close(fds[1]);
    ChildFigures f;
    if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

// The deck load of the program: the playable track, then the cover from a second opening.
// True when the track became playable.
bool deck_load(const std::string& path) {
    auto [tx, rx] = make_channel<LoadResult>();
    track_load_thread(std::move(tx), path, std::nullopt, 0, 1, nullptr, {}, {}, {});
    const auto first = rx.try_receive();
    return first && std::holds_alternative<DecodedTrack>(first->result);
}

void BM_TagFlood(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const int way = static_cast<int>(state.range(1));  // 0: deck load, 1: tag read, 2: scan
    const bool tags = way == 1;
    const Made& f = file(index);
    ChildFigures worst;
    for (auto _ : state) {
        const ChildFigures fig = in_child([&] {
            if (way == 0) return deck_load(f.path);
            if (way == 2) {
                const LibraryLoad load = scan_folder(t::utf8_path(f.path).parent_path().string(), std::nullopt,
                                                     std::make_shared<ScanProgress>());
                return std::holds_alternative<Library>(load) && std::get<Library>(load).tracks.size() == 1;
            }
            benchmark::DoNotOptimize(read_track_tags(f.path));
            return false;
        });
        if (!fig.ok) {
            state.SkipWithError("the child did not report");
            break;
        }
        state.SetIterationTime(fig.wall_s);
        worst.cpu_s = std::max(worst.cpu_s, fig.cpu_s);
        worst.wall_s = std::max(worst.wall_s, fig.wall_s);
        worst.peak_mb = std::max(worst.peak_mb, fig.peak_mb);
        worst.loaded = fig.loaded;
    }
    state.SetLabel(std::string(NAMES[index]) + (way == 0 ? ", deck load" : way == 1 ? ", tag read" : ", scan"));
    state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
    state.counters["cpu_s"] = worst.cpu_s;
    state.counters["wall_s"] = worst.wall_s;
    state.counters["peak_MB"] = worst.peak_mb;
    if (!tags) state.counters[way == 0 ? "playable" : "one_track"] = worst.loaded ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_TagFlood)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {0, 1, 2}})
    ->Iterations(quorvane::bench::iterations(1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
