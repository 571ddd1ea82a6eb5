// Tag texts far longer than any real one, as the folder scan reads them: a 10 MB title in an
// MP3's ID3v2 tag, in a FLAC's Vorbis comment and in an MP3's APEv2 tag, each read by the
// scan's tag reader in a child process of its own (fork): how far its resident high-water
// mark rose over what it held at the start, and its CPU time.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include "library/tags.h"

#include "../tests/library/audio_fixtures.h"
#include "../tests/support/peak_memory.h"
#include "../tests/analysis/media_writer.h"

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <sys/resource.h>

#include <string>

namespace quorvane {
namespace long_text_bench {
namespace {

namespace t = quorvane::testing;

constexpr std::size_t TEXT_BYTES = 10'000'000;

const t::TempFolder& folder() {
    static const t::TempFolder dir("long-text-bench");
    return dir;
}

// 0: ID3v2.4 (UTF-8) in an MP3, 1: a FLAC's Vorbis comment, 2: APEv2 in an MP3.
const std::string& file(int index) {
    static const std::vector<std::string> files = [] {
        const TagLib::String text(std::string(TEXT_BYTES, 'x'), TagLib::String::UTF8);
        std::vector<std::string> out;
        const std::string id3 = folder().file("id3.mp3");
        t::write_bytes(id3, t::mp3_bytes());
        {
            TagLib::MPEG::File f(id3.c_str());
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
            frame->setText(text);
            f.ID3v2Tag(true)->addFrame(frame);
            f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
        }
        out.push_back(id3);
        TagLib::Ogg::XiphComment xiph;
        xiph.addField("TITLE", text);
        const TagLib::ByteVector comment = xiph.render(false);
        const std::string flac = folder().file("comment.flac");
        t::write_bytes(flac, t::flac_bytes(44100, 44100, std::string(comment.data(), comment.size())));
        out.push_back(flac);
        const std::string ape = folder().file("ape.mp3");
        t::write_bytes(ape, t::mp3_bytes());
        {
            TagLib::MPEG::File f(ape.c_str());
            f.APETag(true)->addValue("Title", text);
            f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers);
        }
        out.push_back(ape);
        return out;
    }();
    return files[static_cast<std::size_t>(index)];
}

const char* const NAMES[] = {"10 MB title, ID3v2.4", "10 MB title, FLAC Vorbis comment", "10 MB title, APEv2"};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_ScanLongText(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const std::string& path = file(index);
    double peak_mb = 0.0, cpu_ms = 0.0;
    std::size_t title = 0;
    for (auto _ : state) {
        const auto peak = t::peak_growth_in_child([&] {
            const double start = cpu_seconds();
            const Track track = read_track_tags(path);
            // The verdict carries the CPU time (in tenths of a millisecond) and the title's length.
            const auto tenths = static_cast<int>((cpu_seconds() - start) * 1e4);
            return tenths * 65536 + static_cast<int>(std::min<std::size_t>(track.title.size(), 65535));
        });
        if (!peak) {
            state.SkipWithError("not measured");
            break;
        }
        peak_mb = std::max(peak_mb, static_cast<double>(peak->bytes) / (1 << 20));
        cpu_ms = std::max(cpu_ms, (peak->verdict / 65536) / 10.0);
        title = static_cast<std::size_t>(peak->verdict % 65536);
        state.SetIterationTime(cpu_ms / 1000.0);
    }
    state.SetLabel(NAMES[index]);
    state.counters["peak_MB"] = peak_mb;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["title_bytes"] = static_cast<double>(title);
}

}  // namespace
}  // namespace long_text_bench
}  // namespace quorvane

BENCHMARK(quorvane::long_text_bench::BM_ScanLongText)
    ->DenseRange(0, 2)
    ->Iterations(quorvane::bench::iterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
