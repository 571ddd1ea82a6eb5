#pragma once
// The folder scan: every audio file below a folder becomes a track (tags read on up to
// eight threads, or taken from the scan cache), in path order, with "Tout le dossier" and
// one playlist per folder that holds audio files at any depth.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/library.h"
#include "library/scan_cache.h"
#include "library/tags.h"

namespace quorvane {

// Shared between the application and a running scan; read and written atomically.
struct ScanProgress {
    std::atomic<std::size_t> done{0};   // files finished
    std::atomic<std::size_t> total{0};  // 0 until the walk ends, then the number of files
};

// Reads the track of one file; the scan passes read_file_tags.
using TagReader = std::function<TagReading(const std::string& path)>;

// How long the tag read of one file may wait on the disk, by the wall clock: a read blocked this
// long, or all the file's reads together. A file whose reads crawl past it becomes a track
// named after it; one whose read stays blocked is given up and its worker left behind.
inline constexpr double TAG_READ_SECONDS = 2.0;

// How many scan workers given up while a read of theirs was blocked may wait beyond a full pool
// of eight: the worker threads of a scan, those given up included, are at most eight and this
// many. A scan starts no worker beyond that, neither a new one nor one to take the place of a
// worker given up (each holds a thread and an open file).
inline constexpr int MOST_STUCK_TAG_READS = 4;
inline constexpr int MOST_SCAN_WORKERS_ALIVE = 8 + MOST_STUCK_TAG_READS;
// The worker threads of every scan together: a scan started while the workers of earlier ones
// still wait on a share that stopped answering has room of its own, so that the files of a
// disk that answers are read; four scans' worth of stuck workers leave no more room.
inline constexpr int MOST_SCAN_THREADS = 4 * MOST_SCAN_WORKERS_ALIVE;

struct ScanOptions {
    TagReader read_tags;                 // empty: read_file_tags
    std::optional<unsigned> workers;     // none: scan_worker_count of the system's report
    double tag_read_seconds = TAG_READ_SECONDS;
};

// The library of the folder, or "dossier introuvable : {}" / "aucun fichier son dans ce
// dossier". Never throws: any other failure also comes back as a French text.
LibraryLoad scan_folder(const std::string& folder, const std::optional<std::string>& cache_path,
                        const std::shared_ptr<ScanProgress>& progress, const ScanOptions& options = {});

// Appends the audio files below the folder, folder by folder in listing order, each
// subfolder walked where it is met. Names beginning with "." and links to folders are
// passed over.
void collect_audio_files(const std::string& folder, std::vector<std::string>& files);

// One of "mp3", "m4a", "aac", "wav", "aif", "aiff", "ogg", "oga", "caf", "flac", in any case.
bool is_audio_extension(std::string_view extension);

// min(reported, 8), and 4 when the system does not report a number.
unsigned scan_worker_count(unsigned reported);

// What a scan shares with its workers (folder_scan.cpp): a worker left behind in a read that
// does not come back holds it as long as it needs it.
struct ScanWork;

// Reads (or takes from the cache) every file of `work`, on `workers` threads handed files one at
// a time; slot i receives the record of file i. A file whose tag reader throws gets the fallback
// track. A worker whose read stays blocked for the tag-read budget is given up: its file gets
// the fallback track, kept in no record, and another worker takes its place while few enough
// are stuck. Files that no worker is left to read get the same.
void run_scan_workers(unsigned workers, const std::shared_ptr<ScanWork>& work,
                      std::vector<std::optional<ScannedTrack>>& slots);

// Worker threads of every scan still running, those given up included.
int scan_workers_alive();

// Stable sort by path order, each path parsed once.
void sort_paths(std::vector<std::string>& paths);

// The folder playlists of tracks in path order: every folder strictly between `folder` and
// a track's file, in path order (each folder right before the folders inside it).
std::vector<Playlist> folder_playlists(const std::vector<Track>& tracks, const std::string& folder);

}  // namespace quorvane
