#include "library/folder_scan.h"

#include "analysis/media.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "analysis/memory.h"
#include "core/detached_thread.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "library/tags.h"
#include "library/unicode.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// One entry of a folder listing: its name as our text (UTF-8 on Windows, the bytes the
// system gave elsewhere, so that a name that is not UTF-8 still opens), and whether it is a
// folder to walk (a directory, not a link to one).
struct FolderEntry {
    std::string name;
    bool walk = false;
};

// The entries of a folder in the order the system lists them; false when it cannot be
// listed. An entry that cannot be read is passed over; a listing that fails part way keeps
// what it had.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
#ifdef _WIN32
    // The system's own listing, by a name of any length: the C library's, under
    // std::filesystem, makes the name absolute in a buffer of the old 260-character limit and
    // lists another folder (the current one) when it does not fit.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(native_path(path_join(folder, "*")).c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        const bool folder_entry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Symbolic links and junctions are reparse points; so are the placeholders of cloud
        // folders, which are folders to walk.
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entries.push_back({path_text(fs::path(name)), folder_entry && !link});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
#else
    std::error_code ec;
    fs::directory_iterator it(native_path(folder), ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code st_ec;
        const fs::file_status link_status = it->symlink_status(st_ec);
        if (!st_ec) entries.push_back({it->path().filename().native(), link_status.type() == fs::file_type::directory});
        if (ec) break;  // the rest of this listing cannot be read
    }
    return true;
#endif
}

std::string lossy(std::string_view s) { return is_valid_utf8(s) ? std::string(s) : utf8_lossy(s); }

// The record of a file whose tags could not be read now: named after it, kept in no record.
ScannedTrack unread_file(const std::string& path) {
    ScannedTrack s;
    s.track.title = fallback_title(path);
    s.track.location = path;
    s.read = false;
    return s;
}

ScannedTrack scan_one(const std::string& path, const ScanCache& cache, const TagReader& read_tags) {
    ScannedTrack s;
    s.mtime = file_mtime_seconds(path);
    if (!cache.empty()) {
        if (const ScanCache::Record* r = cache.find(path); r && r->mtime == s.mtime) {
            s.track = r->track;
            return s;
        }
    }
    try {
        TagReading reading = read_tags(path);
        s.track = std::move(reading.track);
        s.read = reading.read;
    } catch (...) {
        // A reader that fails on one file costs only that file's tags, this time.
        const std::uint64_t mtime = s.mtime;
        s = unread_file(path);
        s.mtime = mtime;
    }
    return s;
}

std::atomic<int>& workers_alive() {
    static auto* alive = new std::atomic<int>(0);  // given-up workers may end while the process does
    return *alive;
}

constexpr std::size_t NO_FILE = static_cast<std::size_t>(-1);

// How often the scan looks at the reads of its workers.
constexpr auto SCAN_WATCH_STEP = std::chrono::milliseconds(20);

}  // namespace

struct ScanWork {
    ScanWork(std::vector<std::string> f, ScanCache c, std::shared_ptr<ScanProgress> p, TagReader r, double seconds)
        : files(std::move(f)), cache(std::move(c)), progress(std::move(p)), read_tags(std::move(r)),
          tag_read_seconds(seconds) {}

    // Read only while workers run.
    const std::vector<std::string> files;
    const ScanCache cache;
    const std::shared_ptr<ScanProgress> progress;
    const TagReader read_tags;
    const double tag_read_seconds;
    std::atomic<std::size_t> next{0};  // the next file to hand out
    std::atomic<int> alive{0};         // its worker threads, those given up included

    // One worker as the scan sees it.
    struct Worker {
        ReadWatch reads;
        std::size_t file = NO_FILE;  // the file under way
        bool given_up = false;       // the scan went on without it
        bool ended = false;
    };
    std::mutex mutex;  // guards what follows
    std::condition_variable changed;
    std::deque<Worker> workers;  // never moved: each thread holds its own
    std::vector<std::optional<ScannedTrack>> slots;
};

namespace {

// Takes files until none is left or the scan has given this worker up.
void scan_worker(const std::shared_ptr<ScanWork>& work, ScanWork::Worker& me) {
    for (;;) {
        const std::size_t i = work->next.fetch_add(1);
        if (i >= work->files.size()) break;
        {
            std::lock_guard lock(work->mutex);
            me.file = i;
        }
        ScannedTrack s;
        {
            ReadWatchScope reads(&me.reads, work->tag_read_seconds);
            s = scan_one(work->files[i], work->cache, work->read_tags);
        }
        std::lock_guard lock(work->mutex);
        if (me.given_up) return;  // the file has its record already, and the scan may be over
        work->slots[i] = std::move(s);
        me.file = NO_FILE;
        work->progress->done.fetch_add(1);
    }
    std::lock_guard lock(work->mutex);
    me.ended = true;
    work->changed.notify_all();
}

// Starts a worker, unless this scan's workers already fill their bound, or those of every scan
// fill the process's (false). Called with the work's mutex held. Throws std::system_error when
// the system refuses the thread.
bool start_worker(const std::shared_ptr<ScanWork>& work) {
    if (work->alive.load(std::memory_order_acquire) >= MOST_SCAN_WORKERS_ALIVE) return false;
    if (workers_alive().fetch_add(1, std::memory_order_acq_rel) >= MOST_SCAN_THREADS) {
        workers_alive().fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    work->alive.fetch_add(1, std::memory_order_acq_rel);
    const auto ended = [work] {
        work->alive.fetch_sub(1, std::memory_order_acq_rel);
        workers_alive().fetch_sub(1, std::memory_order_acq_rel);
    };
    ScanWork::Worker& me = work->workers.emplace_back();
    try {
        start_detached([work, &me, ended] {
            try {
                scan_worker(work, me);
            } catch (...) {
                // Out of memory: the files it had taken stay without a track.
                std::lock_guard lock(work->mutex);
                me.ended = true;
                work->changed.notify_all();
            }
            ended();
        });
    } catch (...) {
        work->workers.pop_back();
        ended();
        throw;
    }
    return true;
}

}  // namespace

int scan_workers_alive() { return workers_alive().load(std::memory_order_acquire); }

bool is_audio_extension(std::string_view extension) {
    if (!is_valid_utf8(extension)) return false;
    std::string e = lower_full(extension);
    for (std::string_view known : {"mp3", "m4a", "aac", "wav", "aif", "aiff", "ogg", "oga", "caf", "flac"}) {
        if (e == known) return true;
    }
    return false;
}

unsigned scan_worker_count(unsigned reported) {
    if (reported == 0) return 4;
    return std::min(reported, 8u);
}

void sort_paths(std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) keys.emplace_back(path_sort_key(paths[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (const auto& k : keys) sorted.push_back(std::move(paths[k.second]));
    paths = std::move(sorted);
}

void collect_audio_files(const std::string& folder, std::vector<std::string>& files) {
    // An explicit stack of listings in place of recursion: the same order, any depth. Each
    // entry's path is its folder's text joined with its name, so that every path of the scan
    // is written as the folder was given.
    struct Listing {
        std::string folder;
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Listing> stack(1);
    stack[0].folder = folder;
    if (!list_folder(folder, stack[0].entries)) return;
    while (!stack.empty()) {
        Listing& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        FolderEntry entry = std::move(top.entries[top.next++]);
        const std::string name = lossy(entry.name);
        if (!name.empty() && name.front() == '.') continue;
        std::string path = path_join(top.folder, entry.name);
        if (entry.walk) {
            Listing sub;
            sub.folder = std::move(path);
            if (list_folder(sub.folder, sub.entries)) stack.push_back(std::move(sub));
            continue;
        }
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        // The extension is taken from the raw name, which must be UTF-8 there.
        const auto raw_dot = entry.name.rfind('.');
        if (is_audio_extension(std::string_view(entry.name).substr(raw_dot + 1))) files.push_back(std::move(path));
    }
}

void run_scan_workers(unsigned workers, const std::shared_ptr<ScanWork>& work,
                      std::vector<std::optional<ScannedTrack>>& slots) {
    const auto limit_ns = static_cast<std::int64_t>(work->tag_read_seconds * 1e9);
    std::unique_lock lock(work->mutex);
    work->slots.resize(work->files.size());
    bool refused = false;  // the system refuses threads
    for (unsigned w = 0; w < workers; ++w) {
        try {
            if (!start_worker(work)) break;
        } catch (const std::system_error&) {
            refused = true;
            break;  // those started share the files
        }
    }
    if (refused && work->workers.empty()) {
        // No thread at all: the files are read here, as no worker would be watched anyway.
        lock.unlock();
        ScanWork::Worker& me = work->workers.emplace_back();
        scan_worker(work, me);
        lock.lock();
    }
    for (;;) {
        // A read blocked in the system cannot be interrupted: the scan gives its file up and
        // goes on without the worker, which ends on its own once the read comes back.
        const std::int64_t now = steady_clock_ns();
        std::size_t running = 0;
        // By index: a worker started meanwhile is appended, and counted where it is started.
        for (std::size_t k = 0, n = work->workers.size(); k < n; ++k) {
            ScanWork::Worker& w = work->workers[k];
            if (w.ended || w.given_up) continue;
            if (w.file != NO_FILE && w.reads.stuck(now, limit_ns)) {
                w.given_up = true;
                work->slots[w.file] = unread_file(work->files[w.file]);
                work->progress->done.fetch_add(1);
                bool started = false;
                try {
                    started = start_worker(work);
                } catch (const std::system_error&) {
                }
                if (started) ++running;  // counted here: the loop may or may not reach it
                continue;
            }
            ++running;
        }
        if (running == 0) break;
        work->changed.wait_for(lock, SCAN_WATCH_STEP);
    }
    // Files that no worker is left to read (every one given up, none more allowed).
    for (std::size_t i = work->next.fetch_add(1); i < work->files.size(); i = work->next.fetch_add(1)) {
        work->slots[i] = unread_file(work->files[i]);
        work->progress->done.fetch_add(1);
    }
    slots = std::move(work->slots);
    work->slots.clear();
}

std::vector<Playlist> folder_playlists(const std::vector<Track>& tracks, const std::string& folder) {
    // Candidates: the folders between the scanned one and each file, each kept once.
    std::vector<std::string_view> candidates;
    std::unordered_set<std::string_view, PathHash, PathComponentsEqual> seen;
    for (const Track& t : tracks) {
        if (!t.location) continue;
        std::optional<std::string_view> p = path_parent(*t.location);
        while (p && !p->empty() && !path_components_equal(*p, folder) && path_starts_with(*p, folder)) {
            if (!seen.insert(*p).second) break;  // its parents are in already
            candidates.push_back(*p);
            p = path_parent(*p);
        }
    }
    {
        std::vector<std::pair<std::string, std::string_view>> keyed;
        keyed.reserve(candidates.size());
        for (std::string_view c : candidates) keyed.emplace_back(path_sort_key(c), c);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) candidates[i] = keyed[i].second;
    }

    const std::size_t base_depth = parse_path(folder).size();
    std::vector<std::string_view> locations;
    locations.reserve(tracks.size());
    std::vector<Playlist> out;
    out.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        std::string_view dir = candidates[c];
        Playlist p;
        auto name = path_file_name(dir);
        p.name = name ? nfc(*name) : std::string();
        // The tracks are in path order, so those inside the folder form one run.
        auto first = std::partition_point(tracks.begin(), tracks.end(), [&](const Track& t) {
            return !t.location || compare_paths(*t.location, dir) < 0;
        });
        for (auto it = first; it != tracks.end() && it->location && path_starts_with(*it->location, dir); ++it) {
            p.tracks.push_back(static_cast<std::size_t>(it - tracks.begin()));
        }
        const std::size_t depth = parse_path(dir).size();
        p.depth = depth > base_depth ? depth - base_depth - 1 : 0;
        p.folder = c + 1 < candidates.size() && path_starts_with(candidates[c + 1], dir);
        out.push_back(std::move(p));
    }
    return out;
}

LibraryLoad scan_folder(const std::string& folder, const std::optional<std::string>& cache_path,
                        const std::shared_ptr<ScanProgress>& progress, const ScanOptions& options) {
    try {
        if (!is_folder(folder)) return fmt::format("dossier introuvable : {}", folder);
        std::vector<std::string> files;
        collect_audio_files(folder, files);
        sort_paths(files);
        if (files.empty()) return std::string("aucun fichier son dans ce dossier");
        const std::shared_ptr<ScanProgress> prog = progress ? progress : std::make_shared<ScanProgress>();
        prog->total.store(files.size());

        const unsigned workers = options.workers ? std::max(1u, *options.workers)
                                                 : scan_worker_count(std::thread::hardware_concurrency());
        TagReader reader = options.read_tags ? options.read_tags : TagReader(read_file_tags);
        auto work = std::make_shared<ScanWork>(std::move(files), load_scan_cache(cache_path), prog, std::move(reader),
                                               options.tag_read_seconds);
        std::vector<std::optional<ScannedTrack>> slots;
        run_scan_workers(workers, work, slots);
        work.reset();

        std::vector<ScannedTrack> scanned;
        scanned.reserve(slots.size());
        for (auto& s : slots) {
            if (s) scanned.push_back(std::move(*s));
        }
        slots.clear();
        if (cache_path) {
            // A file that could not be read is read again at the next scan, not kept as read.
            if (std::all_of(scanned.begin(), scanned.end(), [](const ScannedTrack& s) { return s.read; })) {
                save_scan_cache(*cache_path, scanned);
            } else {
                std::vector<ScannedTrack> records;
                for (const ScannedTrack& s : scanned) {
                    if (s.read) records.push_back(s);
                }
                save_scan_cache(*cache_path, records);
            }
        }

        Library library;
        library.source = folder;
        library.tracks.reserve(scanned.size());
        for (ScannedTrack& s : scanned) library.tracks.push_back(std::move(s.track));
        complete_library_tracks(library, "Tout le dossier");
        for (Playlist& p : folder_playlists(library.tracks, folder)) library.playlists.push_back(std::move(p));
        return library;
    } catch (const std::bad_alloc&) {
        return std::string("scan interrompu : mémoire insuffisante");
    } catch (const std::exception& e) {
        return fmt::format("scan interrompu : {}", e.what());
    }
}

}  // namespace quorvane
