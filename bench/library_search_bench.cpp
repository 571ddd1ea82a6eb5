// Library search and import: per-keystroke filtering and the album-order sort over 100,000
// tracks, and the import of a generated 50,000-track XML export of about 97 MB.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "library/itunes_import.h"
#include "library/library.h"
#include "library/unicode.h"
#include "process_run.h"

namespace {

using namespace quorvane;

std::string word(std::mt19937& rng) {
    static const char* syllables[] = {"ka", "lo", "mi", "ré", "da", "ft", "pu", "nk", "zé", "tor", "ban", "Él"};
    std::string w;
    int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += syllables[rng() % 12];
    return w;
}

// A text of 20 to 60 bytes, as the titles, artists and albums of real libraries: the prefix
// and words up to a length drawn at random.
std::string long_text(std::mt19937& rng, std::string text) {
    const std::size_t target = 20 + rng() % 41;
    while (text.size() < target) {
        const std::string w = word(rng);
        if (text.size() + 1 + w.size() > 60) break;
        text += " " + w;
    }
    while (text.size() < 20) text += " " + std::string(1, static_cast<char>('a' + rng() % 26));
    return text;
}

std::vector<Track> generated_tracks(std::size_t n) {
    std::mt19937 rng(42);
    // 2,000 artists and 8,000 albums shared by the tracks.
    std::vector<std::string> artists(2000), albums(8000);
    for (std::size_t i = 0; i < artists.size(); ++i) artists[i] = long_text(rng, "Artiste " + std::to_string(i));
    for (std::string& a : albums) a = long_text(rng, "Album " + word(rng));
    std::vector<Track> tracks(n);
    for (std::size_t i = 0; i < n; ++i) {
        Track& t = tracks[i];
        t.title = long_text(rng, word(rng) + " " + word(rng));
        t.artist = artists[rng() % artists.size()];
        t.album = albums[rng() % albums.size()];
        if (rng() % 3 == 0) t.album_artist = "Divers";
        t.track_number = static_cast<std::int64_t>(rng() % 15);
    }
    fill_search_texts(tracks);
    return tracks;
}

const Library& big_library() {
    static const Library lib = [] {
        Library l;
        l.tracks = generated_tracks(100000);
        Playlist all;
        all.tracks = album_ordered_indices(l.tracks);
        l.playlists.push_back(std::move(all));
        index_search_texts(l);
        return l;
    }();
    return lib;
}

// The calling thread's CPU time in milliseconds (wall time where there is no such clock): on a
// machine shared with other work the wall time counts the waits for a processor too.
double thread_ms() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#else
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

// The search field's text after each keystroke of a realistic session: typing on, deleting
// letters one by one, deleting a whole word, pasting a two-word query, changing a word in the
// middle, clearing the field. `new_library` marks the keystroke after which a newly installed
// library is searched under the same text.
struct Keystrokes {
    std::vector<std::string> texts;
    std::size_t new_library = 0;
};

const Keystrokes& typing_session() {
    static const Keystrokes session = [] {
        Keystrokes k;
        // One character at a time (a UTF-8 sequence is typed whole).
        auto type = [&](const std::string& from, const std::string& to) {
            for (std::size_t n = from.size() + 1; n <= to.size(); ++n)
                if (n == to.size() || (static_cast<unsigned char>(to[n]) & 0xC0) != 0x80) k.texts.push_back(to.substr(0, n));
        };
        auto erase = [&](const std::string& from, std::size_t letters) {
            for (std::size_t n = 1; n <= letters; ++n) k.texts.push_back(from.substr(0, from.size() - n));
        };
        type("", "artiste kalo");
        erase("artiste kalo", 3);                 // "artiste k"
        type("artiste k", "artiste ré");          // a letter changed (accented: two bytes)
        k.texts.push_back("artiste ");            // the word deleted at once
        k.texts.push_back("kalo artiste");        // pasted
        k.texts.push_back("kalo artiste ");
        k.new_library = k.texts.size();           // a new library under the same text
        k.texts.push_back("kalo artiste ");
        type("kalo artiste ", "kalo artiste 12");
        k.texts.push_back("ka artiste 12");       // a word changed in the middle
        k.texts.push_back("mi ka artiste 12");
        k.texts.push_back("");                    // the field cleared
        type("", "é");
        k.texts.push_back("élmi");                // pasted after a first letter
        k.texts.push_back("");
        k.texts.push_back("ré ka mi 1 él");       // five short, common words pasted at once
        return k;
    }();
    return session;
}

// The session over 100,000 tracks, one filter per keystroke as the shown-list refresh does it
// (the query normalised and split, then filtered): the texts track by track (arg 0) and the
// search index built at install (arg 1). Mean and worst keystroke in thread CPU time; the label
// names the worst one.
void BM_FilterTyping(benchmark::State& state) {
    static const Library without = [] {
        Library l = big_library();
        l.search_index = {};
        return l;
    }();
    const Library& lib = state.range(0) ? big_library() : without;
    const Keystrokes& session = typing_session();
    double total_ms = 0.0, worst_ms = 0.0;
    std::string worst;
    std::uint64_t generation = 0;
    for (auto _ : state) {
        TrackSearch search;
        ++generation;
        for (std::size_t k = 0; k < session.texts.size(); ++k) {
            if (k == session.new_library) ++generation;
            const double t0 = thread_ms();
            const auto words = split_search_words(search_key(session.texts[k]));
            auto shown = search.filter(lib, generation, words, lib.playlists[0].tracks);
            benchmark::DoNotOptimize(shown.data());
            const double ms = thread_ms() - t0;
            total_ms += ms;
            if (ms > worst_ms) {
                worst_ms = ms;
                worst = session.texts[k];
            }
        }
    }
    state.counters["ms_per_keystroke"] = total_ms / double(state.iterations() * session.texts.size());
    state.counters["worst_ms"] = worst_ms;
    const SearchIndex& index = lib.search_index;
    state.counters["index_MB"] =
        double(index.pieces.size() + 4 * (index.piece_starts.size() + index.holder_starts.size() + index.holders.size() +
                                          index.holder_rows.size() + index.short_words.size()) +
               8 * (index.holder_bits.size() + index.short_bits.size())) / 1e6;
    state.SetLabel("worst: \"" + worst + "\"");
}
BENCHMARK(BM_FilterTyping)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FilterTwoWords(benchmark::State& state) {
    const Library& lib = big_library();
    auto words = split_search_words(search_key("artiste kalo"));
    for (auto _ : state) {
        auto shown = filter_displayed_tracks(lib, words, lib.playlists[0].tracks);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FilterTwoWords)->Unit(benchmark::kMillisecond);

// The search index of 100,000 tracks, built once when the library is (on the import thread).
void BM_IndexSearchTexts(benchmark::State& state) {
    Library lib = big_library();
    for (auto _ : state) {
        index_search_texts(lib);
        benchmark::DoNotOptimize(lib.search_index.holders.data());
    }
}
BENCHMARK(BM_IndexSearchTexts)->Unit(benchmark::kMillisecond);

void BM_AlbumOrderSort(benchmark::State& state) {
    const Library& lib = big_library();
    for (auto _ : state) {
        auto order = album_ordered_indices(lib.tracks);
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_AlbumOrderSort)->Unit(benchmark::kMillisecond);

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out.push_back(c);
    }
    return out;
}

// A realistic export: about 2 KB per track, a master playlist of every track and 500
// playlists in 50 folders.
std::string big_export() {
    return [] {
        std::mt19937 rng(7);
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                        "\t<key>Major Version</key><integer>1</integer>\n\t<key>Tracks</key>\n\t<dict>\n";
        const int n = 50000;
        for (int i = 0; i < n; ++i) {
            std::string id = std::to_string(1000 + i);
            s += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
            auto kv = [&](const char* k, const char* type, const std::string& v) {
                s += std::string("\t\t\t<key>") + k + "</key><" + type + ">" + v + "</" + type + ">\n";
            };
            kv("Track ID", "integer", id);
            kv("Size", "integer", std::to_string(rng() % 10000000));
            kv("Total Time", "integer", std::to_string(120000 + rng() % 300000));
            kv("Disc Number", "integer", "1");
            kv("Disc Count", "integer", "1");
            kv("Track Number", "integer", std::to_string(1 + rng() % 15));
            kv("Track Count", "integer", "15");
            kv("Year", "integer", std::to_string(1960 + rng() % 60));
            kv("BPM", "integer", std::to_string(80 + rng() % 80));
            kv("Date Modified", "date", "2020-01-01T10:00:00Z");
            kv("Date Added", "date", "2020-01-01T10:00:00Z");
            kv("Bit Rate", "integer", "320");
            kv("Sample Rate", "integer", "44100");
            kv("Play Count", "integer", std::to_string(rng() % 100));
            kv("Play Date", "integer", "3700000000");
            kv("Play Date UTC", "date", "2021-04-01T10:00:00Z");
            kv("Artwork Count", "integer", "1");
            kv("Persistent ID", "string", "ABCDEF0123456789");
            kv("Track Type", "string", "File");
            kv("File Folder Count", "integer", "5");
            kv("Library Folder Count", "integer", "1");
            std::string title = xml_escape("Titre " + word(rng) + " " + word(rng));
            std::string artist = "Artiste " + std::to_string(rng() % 2000);
            std::string album = "Album " + word(rng);
            kv("Name", "string", title);
            kv("Artist", "string", artist);
            kv("Album Artist", "string", artist);
            kv("Composer", "string", "Compositeur " + word(rng));
            kv("Album", "string", album);
            kv("Genre", "string", "Électro");
            kv("Kind", "string", "Fichier audio MPEG");
            kv("Sort Name", "string", title);
            kv("Sort Artist", "string", artist);
            kv("Comments", "string", "Un commentaire assez long pour ressembler à ceux des vraies bibliothèques " + word(rng));
            kv("Location", "string",
               "file:///C:/Users/moi/Music/iTunes/iTunes%20Media/Music/" + artist + "/" + album + "/" + id + "%20" +
                   word(rng) + ".mp3");
            s += "\t\t</dict>\n";
        }
        s += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
        auto playlist = [&](const std::string& name, const std::string& own, const std::string& parent, bool folder,
                            bool master, int items) {
            s += "\t\t<dict>\n\t\t\t<key>Name</key><string>" + name + "</string>\n";
            if (master) s += "\t\t\t<key>Master</key><true/>\n";
            if (folder) s += "\t\t\t<key>Folder</key><true/>\n";
            s += "\t\t\t<key>Playlist Persistent ID</key><string>" + own + "</string>\n";
            if (!parent.empty()) s += "\t\t\t<key>Parent Persistent ID</key><string>" + parent + "</string>\n";
            s += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (int k = 0; k < items; ++k) {
                s += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + std::to_string(1000 + (master ? k : static_cast<int>(rng() % 50000))) +
                     "</integer>\n\t\t\t\t</dict>\n";
            }
            s += "\t\t\t</array>\n\t\t</dict>\n";
        };
        playlist("Bibliothèque", "MASTER", "", false, true, n);
        for (int f = 0; f < 50; ++f) playlist("Dossier " + std::to_string(f), "F" + std::to_string(f), "", true, false, 0);
        for (int p = 0; p < 500; ++p) {
            playlist("Liste " + std::to_string(p), "L" + std::to_string(p), "F" + std::to_string(p % 50), false, false,
                     40);
        }
        s += "\t</array>\n</dict>\n</plist>\n";
        return s;
    }();
}

// The generated export (about 97 MB) in a file, written once and removed at the end.
struct ExportFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("quorvane_bench_export_" + std::to_string(::getpid()) + ".xml")).string();
    double bytes = 0;
    ExportFile() {
        const std::string xml = big_export();
        bytes = static_cast<double>(xml.size());
        std::ofstream(path, std::ios::binary) << xml;
        std::ofstream(tiny_path, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
               "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Name</key><string>a</string></dict>"
               "</dict></dict></plist>\n";
    }
    // An export of one track, for the start-up and the base memory of a program.
    std::string tiny_path = path + ".tiny.xml";
    ~ExportFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(tiny_path, ec);
    }
};
const ExportFile& export_file() {
    static const ExportFile file;
    return file;
}

// Drops the file's pages from the page cache (written out first: dirty pages stay), so that
// the next read comes from the disk as after a restart. False when the system refused.
bool drop_cached_pages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

using bench::median;
using bench::ProcessRun;
using bench::run_process;

// The peak resident memory the import program printed after its track count.
double printed_peak(const ProcessRun& run) {
    unsigned long tracks = 0;
    double peak = 0;
    return std::sscanf(run.out.c_str(), "%lu %lf", &tracks, &peak) == 2 ? peak : 0.0;
}

// The generated export imported from its file, as the import thread does, in this process
// (warm: the page cache holds the file). Whole processes of the import program
// (bench/programs/import_library.cpp), started afresh:
// - peak_over_file: the import process's peak resident memory (as it prints it), less that of
//   the same program on an export of one track, over the file size;
// - cold_ms: the whole import process with the file's pages dropped from the page cache first
//   (the worst of the runs), warm_process_ms: the same with the file cached (median).
void BM_ImportLargeExport(benchmark::State& state) {
    const ExportFile& file = export_file();
    for (auto _ : state) {
        LibraryLoad load = import_itunes_library(file.path);
        if (!std::holds_alternative<Library>(load)) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(load);
    }
    const ProcessRun base = run_process({QUORVANE_IMPORT_PROGRAM, export_file().tiny_path});
    double peak = 0, cold = 0;
    std::vector<double> warm;
    bool dropped = true;
    for (int i = 0; i < 3; ++i) {
        dropped = drop_cached_pages(file.path) && dropped;
        const ProcessRun c = run_process({QUORVANE_IMPORT_PROGRAM, file.path});
        const ProcessRun w = run_process({QUORVANE_IMPORT_PROGRAM, file.path});
        if (!base.ok || !c.ok || !w.ok) {
            state.SkipWithError("the import program failed");
            return;
        }
        peak = std::max({peak, printed_peak(c), printed_peak(w)});
        cold = std::max(cold, c.wall_ms);
        warm.push_back(w.wall_ms);
    }
    state.counters["MB"] = file.bytes / 1e6;
    state.counters["peak_over_file"] = (peak - printed_peak(base)) / file.bytes;
    state.counters["cold_ms"] = dropped ? cold : -1.0;
    state.counters["warm_process_ms"] = median(warm);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(BM_ImportLargeExport)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

// The import program against expat alone reading the same file through the same 8 KiB
// blocks with no handler (bench/programs/expat_read.cpp, linked with expat only), both whole
// processes, alternating, medians: warm (file cached) and cold (its pages dropped before each
// run). whole_ratio: whole process against whole process; net_ratio: with the start-up of each
// (the same program on an export of one track) taken off both. The time reported is the warm
// import process's.
void BM_ImportAgainstExpat(benchmark::State& state) {
    const ExportFile& file = export_file();
    bench::ProcessComparison runs;
    std::vector<double> ours_cold, expat_cold;
    bool dropped = true;
    for (auto _ : state) {
        const ProcessRun a = run_process({QUORVANE_IMPORT_PROGRAM, file.path});
        const ProcessRun b = run_process({EXPAT_READ_PROGRAM, file.path});
        dropped = drop_cached_pages(file.path) && dropped;
        const ProcessRun c = run_process({QUORVANE_IMPORT_PROGRAM, file.path});
        dropped = drop_cached_pages(file.path) && dropped;
        const ProcessRun d = run_process({EXPAT_READ_PROGRAM, file.path});
        const ProcessRun e = run_process({QUORVANE_IMPORT_PROGRAM, file.tiny_path});
        const ProcessRun f = run_process({EXPAT_READ_PROGRAM, file.tiny_path});
        if (!a.ok || !b.ok || !c.ok || !d.ok || !e.ok || !f.ok) {
            state.SkipWithError("the import or expat program failed");
            break;
        }
        state.SetIterationTime(a.wall_ms / 1e3);
        runs.add(a, b, e, f);
        ours_cold.push_back(c.wall_ms);
        expat_cold.push_back(d.wall_ms);
    }
    if (runs.ours.empty()) return;
    runs.report(state, "expat");
    state.counters["import_cold_ms"] = dropped ? median(ours_cold) : -1.0;
    state.counters["expat_cold_ms"] = dropped ? median(expat_cold) : -1.0;
}
BENCHMARK(BM_ImportAgainstExpat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(quorvane::bench::iterations(5));

}  // namespace
