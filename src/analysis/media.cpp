#include "analysis/media.h"

#include "core/byte_order.h"
#include "core/file_errors.h"
#include "core/paths.h"
#include "core/utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/avstring.h>
#include <libavutil/crc.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <chrono>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#include <vector>

namespace quorvane {

void CodecContextFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

namespace {

#ifdef _WIN32
using FileStat = struct _stat64;
int stat_file(std::FILE* f, FileStat& st) { return _fstat64(_fileno(f), &st); }
#else
using FileStat = struct stat;
int stat_file(std::FILE* f, FileStat& st) { return fstat(fileno(f), &st); }
#endif

// The system's error numbers in the words of the interface.
std::string system_error_text(int err) { return file_error_from_errno(err).text; }

// A file that could not be opened: missing, or there but unreadable now (held by another
// program, refused, a read error).
void set_open_error(MediaOpenError& error, const FileError& why) {
    error.kind = why.kind == FileErrorKind::missing ? MediaOpenError::Kind::file : MediaOpenError::Kind::unreadable;
    error.detail = why.text;
}

bool is_folder(unsigned mode) {
#ifdef _WIN32
    return (mode & _S_IFMT) == _S_IFDIR;
#else
    return S_ISDIR(mode);
#endif
}

// What a path names when it is not a regular file.
std::string not_regular_text(unsigned mode) {
    if (is_folder(mode)) return "dossier";
#ifndef _WIN32
    if (S_ISFIFO(mode)) return "tube";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "périphérique";
    if (S_ISSOCK(mode)) return "prise de communication";
#endif
    return "fichier spécial";
}

// Opens only a regular file: a folder, a pipe or a device named like a track would block the
// reader for ever or never end. `error` is the reason when it returns null.
std::FILE* open_for_reading(std::string_view path, MediaOpenError& error) {
    error.kind = MediaOpenError::Kind::file;
#ifdef _WIN32
    const std::filesystem::path native = native_path(path);
    // The C library's stat finds no folder named with a closing separator ("C:\\Musique\\").
    std::filesystem::path named = native;
    while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
    FileStat st{};
    if (_wstat64(named.c_str(), &st) != 0) {
        set_open_error(error, last_file_error());
        return nullptr;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        error = {MediaOpenError::Kind::not_regular, not_regular_text(st.st_mode)};
        return nullptr;
    }
    std::FILE* f = _wfopen(native.c_str(), L"rb");
    if (!f) {
        set_open_error(error, last_file_error());
        return nullptr;
    }
    // The name may have been given to something else in between.
    if (stat_file(f, st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        error = {MediaOpenError::Kind::not_regular, not_regular_text(st.st_mode)};
        return nullptr;
    }
    return f;
#else
    // Without blocking, so that opening a pipe does not wait for a writer.
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A folder opens read-only on Linux; elsewhere it may say so here.
        const int why = errno;
        set_open_error(error, file_error_from_errno(why));
        if (why == EISDIR) error.kind = MediaOpenError::Kind::not_regular;
        return nullptr;
    }
    FileStat st{};
    if (fstat(fd, &st) != 0) {
        error.detail = system_error_text(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = {MediaOpenError::Kind::not_regular, not_regular_text(st.st_mode)};
        ::close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        error.detail = system_error_text(errno);
        ::close(fd);
    }
    return f;
#endif
}

bool seek_to(std::FILE* f, std::int64_t at) {
#ifdef _WIN32
    return _fseeki64(f, at, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// A regular file of the file system, read through the C library's buffer.
class FileBytes final : public MediaBytes {
public:
    FileBytes(std::FILE* f, std::int64_t size) : file_(f), size_(size) {}
    ~FileBytes() override { std::fclose(file_); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::int64_t size() const override { return size_; }
    std::int64_t read(std::int64_t at, void* out, std::size_t n) override {
        if (at != at_) {
            if (!seek_to(file_, at)) return -(errno ? errno : EIO);
            at_ = at;
        }
        const std::size_t got = std::fread(out, 1, n, file_);
        at_ += static_cast<std::int64_t>(got);
        if (got == 0 && std::ferror(file_)) {
            std::clearerr(file_);
            at_ = -1;  // the position is not known any more
            return -EIO;
        }
        return static_cast<std::int64_t>(got);
    }

private:
    std::FILE* file_;
    std::int64_t size_;
    std::int64_t at_ = 0;
};


std::uint32_t syncsafe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) | p[3];
}

}  // namespace

double thread_cpu_seconds() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME& t) {
        return static_cast<double>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// The bytes FFmpeg reads: the file, with a few bytes replaced where a tag is to be left out,
// the opening's deadline, checked at every read and by FFmpeg's interrupt callback, and the
// wall-clock budget of all the reads.
struct MediaFile::Source {
    struct Patch {
        std::int64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::int64_t size = 0;
    std::int64_t at = 0;     // where FFmpeg reads next, in the file's own positions
    std::int64_t start = 0;  // where FFmpeg starts reading: past a leading tag left out
    std::int64_t after_leading_tags = 0;  // the end of the ID3v2 tags at the start
    std::vector<Patch> patches;
    double deadline = 0.0;  // thread processor seconds; 0: none
    ThreadCpuWatch cpu;     // the reading thread's time against the deadline
    bool opening = false;   // reads are kept small while the opening runs
    // The packets' budget. Their demuxing is timed by the steady clock, less the reads' waits
    // for the disk (a call of the thread's processor clock per packet would cost a tenth of an
    // MP3's decoding; one per read costs nothing); only past the budget is it turned into
    // processor time, at the share of the processor the thread has had since its packets
    // began, so that a thread that other threads keep off the processor is not refused.
    struct Packets {
        bool begun = false;
        double budget = 0.0;            // seconds of processor time
        double began_cpu = 0.0;         // the thread's processor time when the packets began
        std::int64_t began_ns = 0;      // and the steady clock
        std::int64_t wait_ns = 0;       // the reads' waits for the disk: their time off the processor
        std::int64_t demux_ns = 0;      // in the demuxer, the waits left out, calls ended
        std::int64_t call_ns = 0;       // the call under way began; 0: none
        std::int64_t call_wait_ns = 0;  // the waits when it began
    } packets;
    bool timed_out = false;
    bool reached_end = false;  // a read asked for bytes past the end of the file
    // Ogg: the links after the first are looked at when FFmpeg reaches them.
    bool ogg = false;
    std::uint32_t ogg_limit = 0;
    std::uint32_t ogg_comments = 0;      // comments of the links let through so far
    std::set<std::int64_t> ogg_links;    // the first pages of the streams looked at
    // The file's bytes, timed and watched.
    std::unique_ptr<WatchedBytes> bytes;
    bool too_slow = false;
    bool read_failed = false;  // the system said a read failed (not a read that came back short)
    bool too_many_streams = false;  // the demuxer met FFmpeg's limit on streams

    bool past_deadline() {
        if (deadline > 0.0 && !timed_out && cpu.past(deadline)) timed_out = true;
        if (packets.call_ns != 0 && !timed_out && packets_over_budget(steady_clock_ns())) timed_out = true;
        return timed_out || too_slow;
    }

    // Whether the demuxer has spent the packets' budget, at `now`.
    bool packets_over_budget(std::int64_t now) const {
        std::int64_t demux = packets.demux_ns;
        if (packets.call_ns != 0) demux += now - packets.call_ns - (packets.wait_ns - packets.call_wait_ns);
        if (static_cast<double>(demux) * 1e-9 <= packets.budget) return false;
        const double cpu = thread_cpu_seconds() - packets.began_cpu;
        const double active = static_cast<double>(now - packets.began_ns - packets.wait_ns) * 1e-9;
        const double share = active > 0.0 ? std::min(1.0, cpu / active) : 1.0;
        return static_cast<double>(demux) * 1e-9 * share > packets.budget;
    }

    // One read, timed and reported to the watch; while the packets are read, its time off
    // the processor is a wait for the disk.
    std::int64_t timed_read(std::int64_t from, void* out, std::size_t n) {
        const bool in_packets = packets.call_ns != 0;
        const std::int64_t began = in_packets ? steady_clock_ns() : 0;
        const double began_cpu = in_packets ? thread_cpu_seconds() : 0.0;
        const std::int64_t got = bytes->read(from, out, n);
        too_slow = bytes->too_slow();
        read_failed = bytes->read_failed();
        if (in_packets)
            packets.wait_ns += std::max<std::int64_t>(0, steady_clock_ns() - began - static_cast<std::int64_t>((thread_cpu_seconds() - began_cpu) * 1e9));
        return got;
    }
};

namespace {

// The stand-in for the file system's bytes, when a test installed one.
std::mutex opener_mutex;
std::shared_ptr<const MediaBytesOpener>& installed_opener() {
    // Never destroyed: detached workers may still open files while the process ends.
    static auto* opener = new std::shared_ptr<const MediaBytesOpener>();
    return *opener;
}

// The budget of the ReadWatchScope that is innermost on this thread; null: none.
thread_local const std::shared_ptr<ReadBudget>* thread_read_budget = nullptr;

}  // namespace

std::unique_ptr<MediaBytes> open_file_bytes(std::string_view path, MediaOpenError& error) {
    std::FILE* f = open_for_reading(path, error);
    if (!f) return nullptr;
    FileStat st{};
    const std::int64_t size = stat_file(f, st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    return std::make_unique<FileBytes>(f, size);
}

void set_media_bytes_opener(MediaBytesOpener opener) {
    std::lock_guard lock(opener_mutex);
    installed_opener() = opener ? std::make_shared<const MediaBytesOpener>(std::move(opener)) : nullptr;
}

std::int64_t steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the reads of one opening, or of all those under one ReadWatchScope, may wait on the
// disk, and what they waited so far. Shared by the openings, which may outlive the scope.
struct ReadBudget {
    ReadBudget(ReadWatch* w, double seconds) : watch(w), budget_ns(static_cast<std::int64_t>(seconds * 1e9)) {}
    ReadWatch* const watch;
    const std::int64_t budget_ns;
    std::atomic<std::int64_t> spent_ns{0};
};

bool ThreadCpuWatch::past(double mark_seconds) {
    constexpr std::int64_t LEAST_BETWEEN_READS_NS = 1'000'000;
    const std::int64_t now = steady_clock_ns();
    if (seen_ns_ != 0) {
        const std::int64_t since = now - seen_ns_;
        if (seen_ > mark_seconds) return true;
        if (seen_ + static_cast<double>(since) * 1e-9 <= mark_seconds || since < LEAST_BETWEEN_READS_NS) return false;
    }
    seen_ = thread_cpu_seconds();
    seen_ns_ = now;
    return seen_ > mark_seconds;
}

ReadWatchScope::ReadWatchScope(ReadWatch* watch, double read_seconds)
    : budget_(std::make_shared<ReadBudget>(watch, read_seconds)), outer_(thread_read_budget) {
    thread_read_budget = &budget_;
}

ReadWatchScope::~ReadWatchScope() { thread_read_budget = outer_; }

WatchedBytes::WatchedBytes(std::shared_ptr<ReadBudget> budget) : budget_(std::move(budget)) {}
WatchedBytes::~WatchedBytes() = default;

template <typename Step>
auto WatchedBytes::timed(Step&& step) {
    ReadWatch* watch = budget_->watch;
    const std::int64_t began = steady_clock_ns();
    if (watch) watch->reading_since_ns.store(began, std::memory_order_release);
    auto result = step();
    const std::int64_t ended = steady_clock_ns();
    if (watch) watch->reading_since_ns.store(0, std::memory_order_release);
    const std::int64_t spent = budget_->spent_ns.fetch_add(ended - began, std::memory_order_acq_rel) + (ended - began);
    if (spent > budget_->budget_ns) {
        too_slow_ = true;
        if (watch) watch->out_of_time.store(true, std::memory_order_release);
    }
    return result;
}

std::unique_ptr<WatchedBytes> WatchedBytes::open(std::string_view path, MediaOpenError& error) {
    std::shared_ptr<ReadBudget> budget =
        thread_read_budget ? *thread_read_budget : std::make_shared<ReadBudget>(nullptr, MEDIA_READ_WALL_SECONDS);
    std::unique_ptr<WatchedBytes> watched(new WatchedBytes(std::move(budget)));
    std::shared_ptr<const MediaBytesOpener> opener;
    {
        std::lock_guard lock(opener_mutex);
        opener = installed_opener();
    }
    // Opening a file on a share that stops answering waits like a read.
    watched->bytes_ = watched->timed([&] { return opener ? (*opener)(path, error) : open_file_bytes(path, error); });
    if (!watched->bytes_) return nullptr;
    watched->size_ = watched->bytes_->size();
    return watched;
}

std::int64_t WatchedBytes::read(std::int64_t at, void* out, std::size_t n) {
    if (too_slow_ || budget_->spent_ns.load(std::memory_order_acquire) > budget_->budget_ns) {
        too_slow_ = true;
        return -ETIMEDOUT;
    }
    const std::int64_t got = timed([&] { return bytes_->read(at, out, n); });
    if (got < 0) read_failed_ = true;
    return got;
}

std::string too_slow_text(std::string_view path) {
    const auto name = path_file_name(path);
    std::string shown = name ? std::string(*name) : std::string(path);
    if (!is_valid_utf8(shown)) shown = utf8_lossy(shown);
    return "\u00ab\u00a0" + shown + "\u00a0\u00bb n'a pas pu être lu à temps : le disque ne répond pas";
}

namespace {

using Source = MediaFile::Source;

// The file's bytes as the opening looks at them before FFmpeg does, timed as FFmpeg's reads.
bool read_at(Source& s, std::int64_t at, void* out, std::size_t n) {
    if (at < 0 || s.too_slow) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        const std::int64_t got = s.timed_read(at, bytes, n);
        if (got <= 0) return false;
        at += got;
        bytes += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The patches kept in the order of their places, so that a read looks only at its own.
constexpr std::int64_t LONGEST_PATCH = 16;

void add_patch(Source& s, Source::Patch patch) {
    auto it = std::upper_bound(s.patches.begin(), s.patches.end(), patch.at,
                               [](std::int64_t at, const Source::Patch& p) { return at < p.at; });
    s.patches.insert(it, std::move(patch));
}

// Puts the patches that fall in the `n` bytes read at `at` in place.
void apply_patches(const Source& s, std::int64_t at, std::uint8_t* buf, std::size_t n) {
    auto it = std::lower_bound(s.patches.begin(), s.patches.end(), at - LONGEST_PATCH,
                               [](const Source::Patch& p, std::int64_t from) { return p.at < from; });
    const std::int64_t end = at + static_cast<std::int64_t>(n);
    for (; it != s.patches.end() && it->at < end; ++it) {
        for (std::size_t i = 0; i < it->bytes.size(); ++i) {
            const std::int64_t k = it->at + static_cast<std::int64_t>(i) - at;
            if (k >= 0 && k < static_cast<std::int64_t>(n)) buf[k] = it->bytes[i];
        }
    }
}

// Where the text that begins at `at` ends, its terminating zero passed; -1 when none comes
// before `to`.
std::int64_t past_latin1_text(Source& f, std::int64_t at, std::int64_t to) {
    std::uint8_t chunk[64];
    while (at < to) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(sizeof chunk, to - at));
        if (!read_at(f, at, chunk, n)) return -1;
        if (const void* zero = std::memchr(chunk, 0, n)) return at + (static_cast<const std::uint8_t*>(zero) - chunk) + 1;
        at += static_cast<std::int64_t>(n);
    }
    return -1;
}

// Whether the bytes of [at, to) hold `word` (4 bytes) anywhere.
bool holds_word(Source& f, std::int64_t at, std::int64_t to, const char* word) {
    std::uint8_t chunk[4096 + 3];
    std::size_t kept = 0;  // the last bytes of the previous chunk, for a word across two
    while (at < to) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(4096, to - at));
        if (!read_at(f, at, chunk + kept, n)) return false;
        const std::size_t all = kept + n;
        for (std::size_t i = 0; i + 4 <= all; ++i)
            if (std::memcmp(chunk + i, word, 4) == 0) return true;
        kept = std::min<std::size_t>(3, all);
        std::memmove(chunk, chunk + all - kept, kept);
        at += static_cast<std::int64_t>(n);
    }
    return false;
}

// ID3v2: the frames of one tag, counted up to `limit` by walking their headers (2.2: 6 bytes,
// 2.3 and 2.4: 10), with the frames that its chapter frames (CHAP, CTOC) hold, at any depth.
// TagLib reads those by recursion, a level of its stack for each, so chapters nested deeper
// than any real file's (a chapter holds its title and picture, never another chapter's
// chapters), or whose frames the walk cannot see (compressed, encrypted, unsynchronised),
// count as more than `limit`. The walk stops at the padding or at a frame that leaves the tag.
std::uint32_t id3v2_frames(Source& f, std::int64_t at, const std::uint8_t header[10], std::uint32_t limit) {
    const int version = header[3];
    const std::int64_t end = at + 10 + syncsafe32(header + 6);
    std::int64_t p = at + 10;
    std::uint8_t h[10];
    if ((header[5] & 0x40) && version >= 3 && read_at(f, p, h, 4))  // extended header
        p += version == 3 ? 4 + std::int64_t{be32(h)} : std::int64_t{syncsafe32(h)};
    const std::uint32_t beyond = limit + 1;
    // An unsynchronised tag's frames are read once its bytes are restored: none of them may
    // be a chapter frame.
    if (version >= 3 && (header[5] & 0x80) && (holds_word(f, p, end, "CHAP") || holds_word(f, p, end, "CTOC")))
        return beyond;
    constexpr int MOST_CHAPTER_DEPTH = 2;
    struct Span {
        std::int64_t from, to;
        int depth;
    };
    std::vector<Span> spans = {{p, end, 0}};  // the tag's frames, then those of each chapter frame met
    const int head = version == 2 ? 6 : 10;
    std::uint32_t frames = 0;
    while (!spans.empty() && frames <= limit) {
        const Span span = spans.back();
        spans.pop_back();
        for (std::int64_t q = span.from;
             frames <= limit && q + head <= span.to && read_at(f, q, h, static_cast<std::size_t>(head)) && h[0] != 0;) {
            const std::uint32_t n = version == 2 ? (std::uint32_t{h[3]} << 16) | (std::uint32_t{h[4]} << 8) | h[5]
                                    : version == 3 ? be32(h + 4)
                                                   : syncsafe32(h + 4);
            ++frames;
            const std::int64_t body = q + head, body_end = std::min(span.to, body + std::int64_t{n});
            const bool chapter = std::memcmp(h, "CHAP", 4) == 0, contents = std::memcmp(h, "CTOC", 4) == 0;
            if (version >= 3 && (chapter || contents)) {
                // 2.3: compressed, encrypted, grouped; 2.4: grouped, compressed, encrypted,
                // unsynchronised, with a data length.
                const bool hidden = (h[9] & (version == 3 ? 0xE0 : 0x4F)) != 0;
                if (hidden || span.depth >= MOST_CHAPTER_DEPTH) return beyond;
                // Its element's name, then a chapter's times, or a table's flags, count and
                // the names of its entries; its frames come after.
                std::int64_t inner = past_latin1_text(f, body, body_end);
                std::uint8_t count[2] = {};
                if (inner >= 0 && chapter) inner += 16;
                if (inner >= 0 && contents && read_at(f, inner, count, 2)) {
                    inner += 2;
                    for (int entry = 0; entry < count[1] && inner >= 0; ++entry) inner = past_latin1_text(f, inner, body_end);
                }
                if (inner >= 0 && inner < body_end) spans.push_back({inner, body_end, span.depth + 1});
            }
            q = body + std::int64_t{n};
        }
    }
    return frames;
}

// The ID3v2 tags at the start of the file, which FFmpeg reads for every format, one after the
// other: when they hold too many frames, FFmpeg starts past them.
void leave_out_leading_id3v2(Source& s, std::uint32_t limit) {
    std::int64_t at = 0;
    std::uint32_t frames = 0;
    std::uint8_t h[10];
    while (at + 10 <= s.size && read_at(s, at, h, 10) && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF &&
           h[4] != 0xFF && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
        frames += id3v2_frames(s, at, h, limit - std::min(frames, limit));
        at += 10 + std::int64_t{syncsafe32(h + 6)} + ((h[5] & 0x10) ? 10 : 0);
        if (frames > limit) s.start = std::min(at, s.size);
    }
    s.after_leading_tags = at;
}

// FLAC: a VORBIS_COMMENT block of too many comments becomes PADDING, which the demuxer skips.
void leave_out_flac_comments(Source& s, std::uint32_t limit) {
    std::uint8_t h[8];
    std::int64_t at = s.after_leading_tags;
    if (!read_at(s, at, h, 4) || std::memcmp(h, "fLaC", 4) != 0) return;
    at += 4;
    for (int block = 0; block < 1024 && read_at(s, at, h, 4); ++block) {
        const bool last = (h[0] & 0x80) != 0;
        const std::int64_t n = (std::int64_t{h[1]} << 16) | (std::int64_t{h[2]} << 8) | h[3];
        std::uint8_t v[4];
        if ((h[0] & 0x7F) == 4 && read_at(s, at + 4, v, 4) &&
            read_at(s, at + 8 + std::int64_t{le32(v)}, v, 4) && le32(v) > limit)
            add_patch(s, {at, {static_cast<std::uint8_t>((h[0] & 0x80) | 1)}});
        if (last) break;
        at += 4 + n;
    }
}

// APEv2 at the end of the file (WavPack, ADTS AAC), or just before an ID3v1 tag there (MP3,
// where TagLib reads it): a footer announcing too many items is blanked, so that the demuxer
// finds no tag and the tag reading keeps to what FFmpeg read.
void leave_out_ape_tag(Source& s, std::uint32_t limit) {
    constexpr std::int64_t FOOTER = 32, ID3V1 = 128;
    std::uint8_t h[FOOTER];
    std::int64_t end = s.size;
    if (s.size >= ID3V1 + FOOTER && read_at(s, s.size - ID3V1, h, 3) && std::memcmp(h, "TAG", 3) == 0 &&
        read_at(s, s.size - ID3V1 - FOOTER, h, 8) && std::memcmp(h, "APETAGEX", 8) == 0)
        end = s.size - ID3V1;
    if (end < FOOTER || !read_at(s, end - FOOTER, h, FOOTER) || std::memcmp(h, "APETAGEX", 8) != 0) return;
    if (le32(h + 16) > limit) add_patch(s, {end - FOOTER, std::vector<std::uint8_t>(8, 0)});
}

// CAF: an "info" chunk announcing too many entries becomes "free", which the demuxer skips.
void leave_out_caf_info(Source& s, std::uint32_t limit) {
    std::uint8_t h[16];
    if (!read_at(s, 0, h, 8) || std::memcmp(h, "caff", 4) != 0) return;
    std::int64_t at = 8;
    for (int chunk = 0; chunk < 1024 && read_at(s, at, h, 16); ++chunk) {
        const std::int64_t n = (std::int64_t{be32(h + 4)} << 32) | be32(h + 8);
        if (std::memcmp(h, "info", 4) == 0 && be32(h + 12) > limit) add_patch(s, {at, {'f', 'r', 'e', 'e'}});
        if (n < 0) break;  // a last "data" chunk of unknown size
        at += 12 + n;
    }
}

// Ogg: the comment header of each stream (Vorbis, Opus, FLAC) of the link that begins at
// `from`, which the demuxer parses whole once it holds the packet, and again for every later
// link of a chained file, each time at a cost that grows with the square of its comments. Once
// the links read so far announce more than `limit` comments in all, the next one gets a count
// of 0, and each page that holds the count its checksum made anew.
void leave_out_ogg_link_comments(Source& s, std::int64_t from, std::uint32_t limit) {
    struct Stream {
        std::uint32_t serial = 0;
        std::uint32_t packets = 0;       // whole packets seen
        std::vector<std::uint8_t> head;  // the first bytes of the comment packet
        std::vector<std::int64_t> where; // and their places in the file
        std::vector<std::int64_t> page;  // and the starts of the pages that hold them
        bool done = false;
    };
    constexpr std::size_t HEAD = 8192;  // enough for the vendor string of any real encoder
    std::vector<Stream> streams;
    std::uint8_t h[27 + 255];
    std::int64_t at = from;
    for (int page = 0; page < 4096 && read_at(s, at, h, 27) && std::memcmp(h, "OggS", 4) == 0; ++page) {
        const int segments = h[26];
        if (!read_at(s, at + 27, h + 27, static_cast<std::size_t>(segments))) return;
        const std::uint32_t serial = le32(h + 14);
        auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& st) { return st.serial == serial; });
        if (it == streams.end()) {
            if (!(h[5] & 0x02) || streams.size() >= 16) return;  // a stream starts with its first page
            s.ogg_links.insert(at);
            Stream fresh;
            fresh.serial = serial;
            streams.push_back(std::move(fresh));
            it = streams.end() - 1;
        }
        std::int64_t body = at + 27 + segments;
        for (int i = 0; i < segments; ++i) {
            const int n = h[27 + i];
            if (it->packets == 1 && it->head.size() < HEAD) {
                const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), HEAD - it->head.size());
                const std::size_t was = it->head.size();
                it->head.resize(was + take);
                if (take && !read_at(s, body, it->head.data() + was, take)) return;
                for (std::size_t k = 0; k < take; ++k) {
                    it->where.push_back(body + static_cast<std::int64_t>(k));
                    it->page.push_back(at);
                }
            }
            body += n;
            if (n < 255) ++it->packets;
        }
        at = body;
        for (Stream& st : streams) {
            if (st.done || (st.packets < 2 && st.head.size() < HEAD)) continue;
            st.done = true;
            const std::vector<std::uint8_t>& p = st.head;
            std::size_t vendor = 0;  // where the vendor string's length stands
            if (p.size() >= 7 && p[0] == 3 && std::memcmp(p.data() + 1, "vorbis", 6) == 0) vendor = 7;
            else if (p.size() >= 8 && std::memcmp(p.data(), "OpusTags", 8) == 0) vendor = 8;
            else if (p.size() >= 4 && (p[0] & 0x7F) == 4) vendor = 4;
            if (!vendor || p.size() < vendor + 4) continue;
            const std::size_t count = vendor + 4 + le32(p.data() + vendor);
            std::size_t field = count;  // the four bytes set, and to what
            std::uint8_t value = 0;
            if (count + 4 > p.size() || count + 4 < count) {
                // A vendor string longer than any encoder's hides the count: its length is made
                // impossible, and FFmpeg reads no comment of that header.
                if (p.size() < HEAD) continue;
                field = vendor;
                value = 0xFF;
            } else if (const std::uint32_t comments = le32(p.data() + count);
                       comments <= limit - std::min(s.ogg_comments, limit)) {
                s.ogg_comments += comments;
                continue;
            }
            // The field, and the checksum of each page it lies in.
            for (std::size_t k = 0; k < 4; ++k) add_patch(s, {st.where[field + k], {value}});
            std::int64_t page_at = -1;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::int64_t start = st.page[field + k];
                if (start == page_at) continue;
                page_at = start;
                std::uint8_t head[27 + 255];
                if (!read_at(s, start, head, 27) || !read_at(s, start + 27, head + 27, head[26])) continue;
                std::size_t length = 27 + head[26];
                for (int i = 0; i < head[26]; ++i) length += head[27 + i];
                std::vector<std::uint8_t> bytes(length);
                if (!read_at(s, start, bytes.data(), length)) continue;
                apply_patches(s, start, bytes.data(), length);
                std::memset(bytes.data() + 22, 0, 4);
                // FFmpeg's table gives the format's checksum with its bytes in reverse order.
                const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, bytes.data(), length);
                add_patch(s, {start + 22, {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                           static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}});
            }
        }
        if (std::all_of(streams.begin(), streams.end(), [](const Stream& st) { return st.done; })) return;
    }
}

void leave_out_ogg_comments(Source& s, std::uint32_t limit) {
    std::uint8_t h[4];
    if (!read_at(s, s.after_leading_tags, h, 4) || std::memcmp(h, "OggS", 4) != 0) return;
    s.ogg = true;
    s.ogg_limit = limit;
    leave_out_ogg_link_comments(s, s.after_leading_tags, limit);
}

// The first page of each later link of a chained Ogg file, as FFmpeg reaches it in the bytes
// `buf` read at `at`: that link's comments are looked at before FFmpeg reads them.
void look_at_later_ogg_links(Source& s, std::int64_t at, const std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (buf[i] != 'O') continue;
        std::uint8_t h[6];
        const std::size_t here = std::min<std::size_t>(6, n - i);
        std::memcpy(h, buf + i, here);
        const std::int64_t page = at + static_cast<std::int64_t>(i);
        // A page head cut at the end of the bytes read: the rest comes from the file.
        if (here < 6 && (std::memcmp(h, "OggS", std::min<std::size_t>(here, 4)) != 0 ||
                         !read_at(s, page + static_cast<std::int64_t>(here), h + here, 6 - here)))
            continue;
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0 || !(h[5] & 0x02)) continue;
        if (s.ogg_links.count(page)) continue;
        s.ogg_links.insert(page);
        leave_out_ogg_link_comments(s, page, s.ogg_limit);
    }
}

// A RIFF INFO list of too many items is renamed to a chunk the demuxer skips. After an opening
// that outran its budget, every chunk that can only hold tags is: RIFF/WAV and AIFF chunks
// other than the audio's own, and the user data and metadata boxes of an MP4's movie and
// tracks.
// RIFF INFO: the items of a LIST INFO chunk, counted up to `limit`. An item that claims more
// bytes than the file holds, within a chunk that claims as much, counts as more than `limit`:
// FFmpeg clears room for its whole claim before it reads a byte of it (2 GB for an item of a
// 222-byte file), and no real file holds one.
std::uint32_t riff_info_items(Source& f, std::int64_t at, std::int64_t end, std::uint32_t limit) {
    std::uint32_t items = 0;
    std::uint8_t h[8];
    for (at += 12; items <= limit && at + 8 <= end && read_at(f, at, h, 8); ++items) {
        const std::int64_t n = le32(h + 4);
        if (at + 8 + n > f.size && at + 8 + n <= end) return limit + 1;
        at += 8 + n + (n & 1);
    }
    return items;
}

void leave_out_tag_chunks(Source& s, std::uint32_t limit, bool every_tag) {
    std::uint8_t h[16];
    if (!read_at(s, 0, h, 12)) return;
    const bool riff = (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) && std::memcmp(h + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    if (riff || aiff) {
        const char* const kept[] = {"fmt ", "data", "ds64", "fact", "COMM", "SSND", "FVER", "wave", "CHAN"};
        std::int64_t at = 12;
        for (int chunk = 0; chunk < 4096 && read_at(s, at, h, 12); ++chunk) {
            const std::int64_t n = riff ? le32(h + 4) : be32(h + 4);
            // An ID3 tag in a chunk of its own, which FFmpeg's WAV and AIFF readers read whole
            // while they look for the audio.
            std::uint8_t id3[10];
            const bool id3_chunk = (std::memcmp(h, "id3 ", 4) == 0 || std::memcmp(h, "ID3 ", 4) == 0) &&
                                   read_at(s, at + 8, id3, 10) && std::memcmp(id3, "ID3", 3) == 0;
            const bool flood = (riff && std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "INFO", 4) == 0 &&
                                riff_info_items(s, at, at + 8 + n, limit) > limit) ||
                               (id3_chunk && id3v2_frames(s, at + 8, id3, limit) > limit);
            if (flood || (every_tag && std::none_of(std::begin(kept), std::end(kept),
                                                    [&](const char* k) { return std::memcmp(h, k, 4) == 0; })))
                add_patch(s, {at, {'J', 'U', 'N', 'K'}});
            if (riff && std::memcmp(h, "data", 4) == 0 && n == 0xFFFFFFFF) break;  // RF64's size is elsewhere
            at += 8 + n + (n & 1);
        }
        return;
    }
    if (!every_tag) return;
    // MP4: boxes of 32-bit size (1: a 64-bit size follows), walked in the movie and its tracks.
    auto walk = [&](auto&& self, std::int64_t from, std::int64_t to, int depth) -> void {
        std::int64_t at = from;
        for (int box = 0; box < 4096 && at + 8 <= to && read_at(s, at, h, 16); ++box) {
            std::int64_t n = be32(h);
            if (n == 1) n = (std::int64_t{be32(h + 8)} << 32) | be32(h + 12);
            if (n == 0) n = to - at;
            if (n < 8 || at + n > to) return;
            if (std::memcmp(h + 4, "udta", 4) == 0 || std::memcmp(h + 4, "meta", 4) == 0)
                add_patch(s, {at + 4, {'f', 'r', 'e', 'e'}});
            else if (depth < 2 && (std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "trak", 4) == 0))
                self(self, at + 8, at + n, depth + 1);
            at += n;
        }
    };
    if (read_at(s, 4, h, 4) && std::memcmp(h, "ftyp", 4) == 0) walk(walk, 0, s.size, 0);
}

// An MP4 box at `at`: its type, where its body begins and where it ends, which is no further
// than `to` (a size of 0: up to `to`; of 1: a 64-bit size follows the type). None for a
// header that cannot be read or a size that leaves [at, to). `read` reads the file's bytes.
struct Mp4Box {
    char type[4];
    std::int64_t body = 0, end = 0;
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};
template <typename Read>
std::optional<Mp4Box> mp4_box(Read&& read, std::int64_t at, std::int64_t to) {
    std::uint8_t h[16];
    if (at + 8 > to || !read(at, h, 8)) return std::nullopt;
    Mp4Box box;
    std::memcpy(box.type, h + 4, 4);
    std::int64_t n = be32(h);
    box.body = at + 8;
    if (n == 1) {
        if (at + 16 > to || !read(at + 8, h + 8, 8)) return std::nullopt;
        n = static_cast<std::int64_t>((std::uint64_t{be32(h + 8)} << 32 | be32(h + 12)) & 0x7FFFFFFFFFFFFFFF);
        box.body += 8;
    }
    if (n == 0) n = to - at;
    if (n < box.body - at || n > to - at) return std::nullopt;
    box.end = at + n;
    return box;
}
std::optional<Mp4Box> mp4_box(Source& s, std::int64_t at, std::int64_t to) {
    return mp4_box([&](std::int64_t from, std::uint8_t* out, std::size_t n) { return read_at(s, from, out, n); }, at, to);
}

// MP4: whether the boxes that TagLib walks into nest deeper than any real file's (a real
// file's deepest, a sample description, lies six boxes down). TagLib reads each level by
// recursion, a level of its stack for each: a file of a hundred thousand levels, 800 KB,
// ends the reading thread. FFmpeg refuses most such nesting itself, but not within the box of
// sample descriptions, whose entries it reads without walking into them. Those of a child
// box that claims to run past its parent are TagLib's as well. The headers are read from a
// window of the file: a list of many items is walked in a few reads.
bool mp4_boxes_nest_too_deep(Source& s) {
    constexpr std::size_t MOST_DEPTH = 16;
    constexpr int MOST_BOXES = 200000;  // TagLib takes a flat flood of boxes in its stride
    const char* const walked[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
    std::vector<std::uint8_t> window(65536);
    std::int64_t window_at = 0, window_size = 0;
    auto read = [&](std::int64_t from, std::uint8_t* out, std::size_t n) {
        if (from < window_at || from + static_cast<std::int64_t>(n) > window_at + window_size) {
            window_at = from;
            window_size = std::min<std::int64_t>(static_cast<std::int64_t>(window.size()), s.size - from);
            if (window_size < static_cast<std::int64_t>(n) || !read_at(s, from, window.data(), static_cast<std::size_t>(window_size))) {
                window_size = 0;
                return false;
            }
        }
        std::memcpy(out, window.data() + (from - window_at), n);
        return true;
    };
    std::vector<std::int64_t> ends = {s.size};  // where each box walked into ends
    std::int64_t at = 0;
    for (int boxes = 0; boxes < MOST_BOXES && !ends.empty();) {
        if (at >= ends.back()) {
            ends.pop_back();
            continue;
        }
        const auto box = mp4_box(read, at, s.size);
        if (!box) return false;  // TagLib stops there
        ++boxes;
        if (std::none_of(std::begin(walked), std::end(walked), [&](const char* t) { return box->is(t); })) {
            at = box->end;
            continue;
        }
        if (ends.size() > MOST_DEPTH) return true;
        std::int64_t inner = box->body;
        std::uint8_t next[4];
        // A full box (version and flags first) unless a child's type comes at once, as some
        // writers leave it; the sample descriptions' count.
        if (box->is("meta") && read(inner + 4, next, 4)) {
            const char* const children[] = {"hdlr", "ilst", "mhdr", "ctry", "lang"};
            if (std::none_of(std::begin(children), std::end(children), [&](const char* t) { return std::memcmp(next, t, 4) == 0; }))
                inner += 4;
        } else if (box->is("stsd")) {
            inner += 8;
        }
        ends.push_back(box->end);
        at = inner;
    }
    return false;
}

// MP4: whether a track's sample table declares samples of one size, more of them than the
// file holds bytes for. FFmpeg makes an index entry of 24 bytes for every sample declared
// before it reads any packet, and nothing in that reading can be stopped: eighty million
// samples of a byte in a file of 80 KB took 2 GB and seconds. (Old-style sound, whose time
// table counts one tick a sample and whose sizes count frames, is indexed by chunks: left as
// it is.) Nor does any file hold a table of the sample table (times, chunks, offsets, sizes,
// key samples) with more entries than it holds bytes for them: FFmpeg asks for room for the
// whole count at once, and says it lacks memory when there is none.
bool mp4_samples_beyond_file(Source& s) {
    std::uint8_t h[16];
    if (!read_at(s, 4, h, 4)) return false;
    const char* const top[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
    if (std::none_of(std::begin(top), std::end(top), [&](const char* t) { return std::memcmp(h, t, 4) == 0; })) return false;
    struct Table {
        bool sound = false;          // the track's handler is 'soun'
        bool tick_a_sample = false;  // one time entry of one tick each
        std::uint64_t size = 0, count = 0;
    };
    bool beyond = false;
    auto walk = [&](auto&& self, std::int64_t from, std::int64_t to, int depth, Table* table) -> void {
        std::int64_t at = from;
        for (int count = 0; count < 4096 && !beyond; ++count) {
            const auto box = mp4_box(s, at, to);
            if (!box) return;
            const std::int64_t body = box->body, n = box->end - at;
            auto is = [&](const char* type) { return box->is(type); };
            std::uint8_t b[16];
            if (depth == 0 && is("moov")) {
                self(self, body, at + n, 1, nullptr);
            } else if (depth == 1 && is("trak")) {
                Table t;
                self(self, body, at + n, 2, &t);
                beyond = beyond || (!(t.sound && t.tick_a_sample) && t.size > 0 &&
                                    t.size * t.count > static_cast<std::uint64_t>(s.size));
            } else if (table && (is("mdia") || is("minf") || is("stbl")) && depth < 5) {
                self(self, body, at + n, depth + 1, table);
            } else if (table && depth == 3 && is("hdlr") && read_at(s, body, b, 12)) {  // the media's own
                table->sound = std::memcmp(b + 8, "soun", 4) == 0;
            } else if (table && is("stsz") && read_at(s, body, b, 12)) {
                table->size = be32(b + 4);
                table->count = be32(b + 8);
                beyond = beyond || (table->size == 0 && std::uint64_t{4} * table->count > static_cast<std::uint64_t>(s.size));
            } else if (table && read_at(s, body, b, 8)) {
                // The bytes of one entry of each table of fixed-size entries.
                constexpr std::pair<const char*, std::uint64_t> entries[] = {
                    {"stts", 8}, {"ctts", 8}, {"stsc", 12}, {"stco", 4}, {"co64", 8}, {"stss", 4}, {"stps", 4}};
                for (const auto& [type, bytes] : entries)
                    if (is(type)) beyond = beyond || bytes * be32(b + 4) > static_cast<std::uint64_t>(s.size);
                if (is("stts") && read_at(s, body, b, 16)) table->tick_a_sample = be32(b + 4) == 1 && be32(b + 12) == 1;
            }
            at += n;
        }
    };
    walk(walk, 0, s.size, 0, nullptr);
    return beyond;
}

// Matroska and WebM: EBML elements, an identifier of 1 to 4 bytes and a size of 1 to 8, each
// length told by its first byte's leading zeros.
struct EbmlHead {
    std::uint32_t id = 0;
    std::int64_t size = -1;  // -1: unknown (the element runs to its parent's end)
    std::int64_t body = 0;   // where its content begins
};

std::optional<EbmlHead> ebml_head(Source& f, std::int64_t at, std::int64_t end) {
    std::uint8_t b[12];
    const std::int64_t room = std::min({std::int64_t{12}, end - at, f.size - at});
    if (room < 2 || !read_at(f, at, b, static_cast<std::size_t>(room))) return std::nullopt;
    const int id_length = b[0] >= 0x80 ? 1 : b[0] >= 0x40 ? 2 : b[0] >= 0x20 ? 3 : b[0] >= 0x10 ? 4 : 0;
    if (id_length == 0 || id_length >= room) return std::nullopt;
    EbmlHead head;
    for (int i = 0; i < id_length; ++i) head.id = (head.id << 8) | b[i];
    const std::uint8_t first = b[id_length];
    int size_length = 1;
    while (size_length <= 8 && !(first & (0x80 >> (size_length - 1)))) ++size_length;
    if (size_length > 8 || id_length + size_length > room) return std::nullopt;
    std::uint64_t size = first & (0xFF >> size_length);
    bool all_ones = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; ++i) {
        size = (size << 8) | b[id_length + i];
        all_ones = all_ones && b[id_length + i] == 0xFF;
    }
    head.body = at + id_length + size_length;
    if (all_ones) return head;
    if (size > static_cast<std::uint64_t>(end - head.body)) return std::nullopt;
    head.size = static_cast<std::int64_t>(size);
    return head;
}

constexpr std::uint32_t EBML_HEADER = 0x1A45DFA3, MATROSKA_SEGMENT = 0x18538067, MATROSKA_CLUSTER = 0x1F43B675,
                        MATROSKA_TAGS = 0x1254C367, MATROSKA_TAG = 0x7373, MATROSKA_SIMPLE_TAG = 0x67C8,
                        MATROSKA_CHAPTERS = 0x1043A770, MATROSKA_EDITION = 0x45B9, MATROSKA_CHAPTER_ATOM = 0xB6,
                        MATROSKA_ATTACHMENTS = 0x1941A469, MATROSKA_ATTACHED_FILE = 0x61A7,
                        MATROSKA_CUES = 0x1C53BB6B, MATROSKA_CUE_POINT = 0xBB, MATROSKA_SEEK_HEAD = 0x114D9B74;

// The entries that FFmpeg reads one by one from a Matroska element of the segment: the
// SimpleTags of Tags, the chapters of Chapters, the files of Attachments, the points of Cues
// (the index, which the program never uses).
struct MatroskaEntries {
    std::uint32_t element;   // the segment's child that holds them
    std::uint32_t entry;     // one entry
    std::uint32_t nests[2];  // the elements they lie in (0: none)
};
constexpr MatroskaEntries MATROSKA_ENTRIES[] = {
    {MATROSKA_TAGS, MATROSKA_SIMPLE_TAG, {MATROSKA_TAG, MATROSKA_SIMPLE_TAG}},
    {MATROSKA_CHAPTERS, MATROSKA_CHAPTER_ATOM, {MATROSKA_EDITION, MATROSKA_CHAPTER_ATOM}},
    {MATROSKA_ATTACHMENTS, MATROSKA_ATTACHED_FILE, {0, 0}},
    {MATROSKA_CUES, MATROSKA_CUE_POINT, {0, 0}},
};

// The entries of `kind` in [at, end), nested ones included, counted up to `limit`. With
// `first_break`, also where the first element that cannot be read lies (its end when none).
std::uint32_t matroska_entries(Source& f, const MatroskaEntries& kind, std::int64_t at, std::int64_t end,
                               std::uint32_t limit, int depth, std::int64_t* first_break = nullptr) {
    std::uint32_t count = 0;
    while ((count <= limit || first_break) && at < end) {
        const auto head = ebml_head(f, at, end);
        if (!head || head->size < 0) {
            if (first_break && *first_break < 0) *first_break = at;
            break;
        }
        if (head->id == kind.entry) ++count;
        if ((head->id == kind.nests[0] || head->id == kind.nests[1]) && head->id != 0 && depth < 8)
            count += matroska_entries(f, kind, head->body, head->body + head->size, limit - std::min(count, limit), depth + 1,
                                      first_break);
        at = head->body + head->size;
    }
    if (first_break && depth == 0 && *first_break < 0) *first_break = std::min(at, end);
    return count;
}

// The first identifier of a segment's child (four bytes: information, tracks, index,
// tags, index of elements, attachments, cluster, chapters) at or after `from`, as FFmpeg
// looks for one past an element it cannot read; -1 when none comes before `to`.
std::int64_t next_matroska_child(Source& s, std::int64_t from, std::int64_t to) {
    constexpr std::uint32_t children[] = {0x1549A966, 0x1654AE6B, MATROSKA_CUES, MATROSKA_TAGS,
                                          MATROSKA_SEEK_HEAD, MATROSKA_ATTACHMENTS, MATROSKA_CLUSTER, MATROSKA_CHAPTERS};
    std::uint8_t chunk[65536 + 3];
    std::size_t kept = 0;  // the last bytes of the previous chunk, for an identifier across two
    for (std::int64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(65536, to - at));
        if (!read_at(s, at, chunk + kept, n)) return -1;
        const std::size_t all = kept + n;
        for (std::size_t i = 0; i + 4 <= all; ++i) {
            if ((chunk[i] & 0xF0) != 0x10) continue;
            const std::uint32_t id = be32(chunk + i);
            if (std::find(std::begin(children), std::end(children), id) != std::end(children))
                return at - static_cast<std::int64_t>(kept) + static_cast<std::int64_t>(i);
        }
        kept = std::min<std::size_t>(3, all);
        std::memmove(chunk, chunk + all - kept, kept);
        at += static_cast<std::int64_t>(n);
    }
    return -1;
}

// Every Tags, Chapters, Attachments and Cues element of the segment that FFmpeg would read:
// FFmpeg turns each SimpleTag into a tag at a cost that grows with the square of their
// number, looks every new chapter up among those before it unless their numbers rise, and
// makes a stream of every attachment. Once the elements of a kind hold more than `limit`
// entries in all, the content of the next one becomes a single Void element, which the
// demuxer skips. FFmpeg reads the segment's children one after the other, looks past a child
// it cannot read for the next one's identifier (where damage left a size that runs past the
// file), and reads the children that the index of elements (SeekHead) points at, wherever
// they are: all three are followed here.
void leave_out_matroska_tags(Source& s, std::uint32_t limit) {
    auto ebml = ebml_head(s, s.after_leading_tags, s.size);
    if (!ebml || ebml->id != EBML_HEADER || ebml->size < 0) return;
    // (A file cut short, as a download that stopped leaves it, holds less than its segment's
    // size says: FFmpeg reads what there is, and so does this walk.)
    constexpr std::int64_t UNBOUNDED = std::numeric_limits<std::int64_t>::max() / 2;
    const auto segment = ebml_head(s, ebml->body + ebml->size, UNBOUNDED);
    if (!segment || segment->id != MATROSKA_SEGMENT) return;
    std::int64_t end = segment->size < 0 ? UNBOUNDED : segment->body + segment->size;
    std::uint32_t counted[std::size(MATROSKA_ENTRIES)] = {};
    std::set<std::int64_t> seen;          // the elements looked at, where they begin
    std::vector<std::int64_t> seek_heads;  // the indexes of elements met
    auto look_at = [&](const EbmlHead& head, std::int64_t at) {
        if (!seen.insert(at).second) return;
        if (head.id == MATROSKA_SEEK_HEAD) seek_heads.push_back(at);
        for (std::size_t k = 0; k < std::size(MATROSKA_ENTRIES); ++k) {
            if (head.id != MATROSKA_ENTRIES[k].element) continue;
            const std::uint32_t room = limit - std::min(counted[k], limit);
            const std::uint32_t n = matroska_entries(s, MATROSKA_ENTRIES[k], head.body, head.body + head.size, room, 0);
            // An element that runs past the end of the file is read by FFmpeg up to its first
            // child that cannot be read, and from there it looks for the next child of the
            // segment (often a cluster of audio, within the size the element claims): the Void
            // covers no more than what FFmpeg would read of it.
            std::int64_t covered = head.size;
            if (n > room && head.body + head.size > s.size) {
                std::int64_t first_break = -1;
                matroska_entries(s, MATROSKA_ENTRIES[k], head.body, head.body + head.size, room, 0, &first_break);
                covered = first_break - head.body;
            }
            if (n > room && covered >= 9) {
                // A Void of an 8-byte size over the content.
                const auto left = static_cast<std::uint64_t>(covered - 9);
                std::vector<std::uint8_t> void_head = {0xEC, 0x01};
                for (int i = 6; i >= 0; --i) void_head.push_back(static_cast<std::uint8_t>(left >> (8 * i)));
                add_patch(s, {head.body, std::move(void_head)});
            } else {
                counted[k] += n;
            }
        }
    };
    constexpr int MOST_RESYNCS = 64, MOST_SEEK_HEADS = 16;
    // Past damage FFmpeg takes the segment to be of unknown length: a child then reads as far
    // as its size says, or the file goes, as do the elements within it.
    std::int64_t at = segment->body;
    for (int element = 0, resyncs = 0; element < 65536 && at < std::min(end, s.size); ++element) {
        const auto head = ebml_head(s, at, end);
        if (!head) {
            if (++resyncs > MOST_RESYNCS) break;
            end = UNBOUNDED;
            at = next_matroska_child(s, at + 1, s.size);
            if (at < 0) break;
            continue;
        }
        if (head->size < 0) break;  // a cluster of unknown size: not walked past
        look_at(*head, at);
        at = head->body + head->size;
    }
    // The children the indexes point at (an index may point at another).
    constexpr std::uint32_t SEEK = 0x4DBB, SEEK_ID = 0x53AB, SEEK_POSITION = 0x53AC;
    for (std::size_t i = 0; i < seek_heads.size() && i < MOST_SEEK_HEADS; ++i) {
        const auto index = ebml_head(s, seek_heads[i], s.size);
        if (!index || index->size < 0) continue;
        const std::int64_t index_end = index->body + index->size;
        for (std::int64_t e = index->body; e < index_end;) {
            const auto seek = ebml_head(s, e, index_end);
            if (!seek || seek->size < 0) break;
            e = seek->body + seek->size;
            if (seek->id != SEEK) continue;
            std::uint32_t id = 0;
            std::uint64_t position = 0;
            bool has_position = false;
            for (std::int64_t f = seek->body; f < e;) {
                const auto field = ebml_head(s, f, e);
                if (!field || field->size < 0 || field->size > 8) break;
                std::uint8_t v[8] = {};
                if (!read_at(s, field->body, v, static_cast<std::size_t>(field->size))) break;
                std::uint64_t value = 0;
                for (std::int64_t k = 0; k < field->size; ++k) value = (value << 8) | v[k];
                if (field->id == SEEK_ID) id = static_cast<std::uint32_t>(value);
                if (field->id == SEEK_POSITION) {
                    position = value;
                    has_position = true;
                }
                f = field->body + field->size;
            }
            if (!has_position || position > static_cast<std::uint64_t>(s.size - segment->body)) continue;
            const std::int64_t target = segment->body + static_cast<std::int64_t>(position);
            const auto pointed = ebml_head(s, target, s.size);
            if (pointed && pointed->size >= 0 && pointed->id == id) look_at(*pointed, target);
        }
    }
}

// Leaves out of FFmpeg's reading every tag of more than `limit` entries that its demuxers
// would read whole; with `every_tag`, every tag that can be told from the audio.
void leave_out_tags(Source& s, std::uint32_t limit, bool every_tag) {
    leave_out_leading_id3v2(s, limit);
    leave_out_flac_comments(s, limit);
    leave_out_ape_tag(s, limit);
    leave_out_caf_info(s, limit);
    leave_out_ogg_comments(s, limit);
    leave_out_matroska_tags(s, every_tag ? 0 : limit);
    leave_out_tag_chunks(s, limit, every_tag);
}

// While the opening runs, reads are small, so that the deadline is looked at every few
// thousand bytes: a tag of many small entries costs more with every entry FFmpeg adds.
constexpr int OPENING_READ = 4096;

int read_packet(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<Source*>(opaque);
    if (s->too_slow) return AVERROR(ETIMEDOUT);
    if (s->past_deadline()) return AVERROR_EXIT;
    if (s->opening) size = std::min(size, OPENING_READ);
    const std::int64_t at = s->at;
    const std::int64_t got = s->timed_read(at, buf, static_cast<std::size_t>(size));
    if (got < 0) return AVERROR(static_cast<int>(-got));
    if (got == 0) {
        if (s->too_slow) return AVERROR(ETIMEDOUT);
        s->reached_end = true;
        return AVERROR_EOF;
    }
    const auto n = static_cast<std::size_t>(got);
    if (s->ogg) look_at_later_ogg_links(*s, at, buf, n);
    apply_patches(*s, at, buf, n);
    s->at = at + got;
    return static_cast<int>(n);
}

// FFmpeg's positions count from `start`: a leading tag left out is not part of the file.
int64_t seek_file(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) return s->size - s->start;
    whence &= ~AVSEEK_FORCE;
    std::int64_t to = 0;
    if (whence == SEEK_SET) to = offset + s->start;
    else if (whence == SEEK_CUR) to = s->at + offset;
    else if (whence == SEEK_END) to = s->size + offset;
    else return AVERROR(EINVAL);
    if (to < s->start) {  // before the start FFmpeg sees
        s->at = s->start;
        return AVERROR(EINVAL);
    }
    s->at = to;
    return to - s->start;
}

int interrupted(void* opaque) { return static_cast<Source*>(opaque)->past_deadline() ? 1 : 0; }

void quiet_log(void* context, int level, const char* format, va_list) {
    if (!context || level > AV_LOG_ERROR) return;
    // A demuxer that meets the limit on streams (pictures, tracks) says it lacks memory; only
    // the log tells it apart from an allocation that failed.
    if (*static_cast<const AVClass* const*>(context) == avformat_get_class()) {
        auto* source = static_cast<Source*>(static_cast<const AVFormatContext*>(context)->opaque);
        if (source && format && std::strstr(format, "max_streams")) source->too_many_streams = true;
        return;
    }
    // Every context that logs begins with its class; a decoder's is the codec context's.
    if (*static_cast<const AVClass* const*>(context) != avcodec_get_class()) return;
    if (auto* log = static_cast<DecoderLog*>(static_cast<const AVCodecContext*>(context)->opaque))
        log->errors.fetch_add(1, std::memory_order_relaxed);
}

// Reading the stream information opens a decoder for every stream and decodes whatever it
// must to learn the stream's parameters, embedded pictures included, with no limit on what a
// picture's header declares. Pictures are the cover decoder's alone, under its own limits:
// here every decoder is allowed a single pixel, so a picture or video stream is refused
// before any frame buffer exists, while audio decoders never look at the option.
void find_stream_info_without_pictures(AVFormatContext* format) {
    const unsigned streams = format->nb_streams;
    std::vector<AVDictionary*> options(streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set(&o, "max_pixels", "1", 0);
    avformat_find_stream_info(format, streams ? options.data() : nullptr);
    for (AVDictionary*& o : options) av_dict_free(&o);
}

// The demuxers of the formats the program plays, as FFmpeg names them.
constexpr const char* AUDIO_FORMATS = "wav,aiff,ogg,matroska,mov,caf,aac,flac,mp3,wv";

constexpr AVCodecID AUDIO_CODECS[] = {
    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8,
    AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_S16LE_PLANAR, AV_CODEC_ID_PCM_S24DAUD,
    AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_IMA_QT,
    AV_CODEC_ID_ALAC, AV_CODEC_ID_AAC, AV_CODEC_ID_FLAC,
    AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3,
    AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_WAVPACK,
};

constexpr AVCodecID PICTURE_CODECS[] = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG, AV_CODEC_ID_BMP};

// FFmpeg's option takes decoder names: every decoder of an allowed codec.
const std::string& audio_decoder_names() {
    // Never destroyed: a detached worker (a deck load, the cover thread) may still open a file
    // while a process that ends through its exit handlers destroys its statics.
    static const std::string& names = *new std::string([] {
        std::string out;
        void* at = nullptr;
        while (const AVCodec* c = av_codec_iterate(&at)) {
            if (!av_codec_is_decoder(c) || !audio_codec_allowed(c->id)) continue;
            if (!out.empty()) out.push_back(',');
            out += c->name;
        }
        return out;
    }());
    return names;
}

// How a refused format is named to the user: its family where FFmpeg's name says nothing to
// a musician, else FFmpeg's short name of it ("avi", "mpeg").
std::string refused_format_name(std::string_view name) {
    if (name == "libopenmpt" || name == "libmodplug") return "module de tracker";
    if (name == "libgme") return "musique de console de jeu";
    if (name == "sbg") return "script de sons synthétisés";
    if (name == "image2") return "image";
    constexpr std::string_view PIPE = "_pipe";
    if (name.size() > PIPE.size() && name.ends_with(PIPE)) {
        std::string kind(name.substr(0, name.size() - PIPE.size()));
        for (char& c : kind) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return "image " + kind;
    }
    return std::string(name.substr(0, name.find(',')));
}

// The hint handed to the prober: a name that carries only the path's extension.
std::string extension_hint(std::string_view path) {
    if (const auto ext = path_extension(path);
        ext && is_valid_utf8(*ext) && ext->find('\0') == std::string_view::npos)
        return "piste." + std::string(*ext);
    return {};
}

}  // namespace

std::string MediaOpenError::text() const {
    switch (kind) {
        case Kind::file: return "fichier introuvable : " + detail;
        case Kind::unreadable: return detail;
        case Kind::not_regular: return "pas un fichier ordinaire : " + detail;
        case Kind::format: return "format non reconnu : " + detail;
        case Kind::unsupported: return "format non pris en charge : " + detail;
        case Kind::timeout: return "délai dépassé en lisant les étiquettes";
        case Kind::too_slow: return too_slow_text(detail);
    }
    return "format non reconnu";
}

bool audio_format_allowed(std::string_view demuxer_name) {
    const std::string name(demuxer_name);
    return !name.empty() && av_match_list(name.c_str(), AUDIO_FORMATS, ',') > 0;
}

bool audio_codec_allowed(int codec_id) {
    return std::find(std::begin(AUDIO_CODECS), std::end(AUDIO_CODECS), codec_id) != std::end(AUDIO_CODECS);
}

bool picture_codec_allowed(int codec_id) {
    return std::find(std::begin(PICTURE_CODECS), std::end(PICTURE_CODECS), codec_id) != std::end(PICTURE_CODECS);
}

const AVCodec* find_audio_decoder(int codec_id) {
    if (!audio_codec_allowed(codec_id)) return nullptr;
    return avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
}

std::string av_error_text(int code) {
    switch (code) {
        case AVERROR_INVALIDDATA: return "fichier endommagé";
        case AVERROR_EOF: return "fichier coupé avant la fin";
        case AVERROR_EXIT: return "délai dépassé en lisant les étiquettes";
        case AVERROR_PATCHWELCOME: return "variante du format non prise en charge";
        case AVERROR_DECODER_NOT_FOUND: return "aucun décodeur pour ce codec";
        case AVERROR_DEMUXER_NOT_FOUND: return "format inconnu";
        case AVERROR_STREAM_NOT_FOUND: return "aucune piste";
        case AVERROR_BUG:
        case AVERROR_BUG2:
        case AVERROR_BUFFER_TOO_SMALL:
        case AVERROR_UNKNOWN: return "erreur interne du décodeur";
        case AVERROR(EINVAL): return "valeur impossible dans le fichier";
        case AVERROR(ENOSYS): return "fonction non prise en charge";
        case AVERROR(ERANGE): return "valeur hors limites dans le fichier";
        case AVERROR(EPERM): return "données refusées par le décodeur";
        case AVERROR(EAGAIN): return "données incomplètes";
        default: break;
    }
    if (code < 0 && code > -4096) return system_error_text(-code);  // AVERROR of a system error number
    return "erreur du décodeur";
}

void silence_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(quiet_log);
    });
}

MediaFile::MediaFile(MediaFile&& o) noexcept : source_(o.source_), io_(o.io_), format_(o.format_) {
    o.source_ = nullptr;
    o.io_ = nullptr;
    o.format_ = nullptr;
}

MediaFile& MediaFile::operator=(MediaFile&& o) noexcept {
    if (this != &o) {
        release();
        source_ = o.source_;
        io_ = o.io_;
        format_ = o.format_;
        o.source_ = nullptr;
        o.io_ = nullptr;
        o.format_ = nullptr;
    }
    return *this;
}

MediaFile::~MediaFile() { release(); }

bool MediaFile::tag_left_out() const { return source_ && (source_->start > 0 || !source_->patches.empty()); }

void MediaFile::release() {
    if (format_) avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);  // FFmpeg may have swapped the buffer
        avio_context_free(&io_);
    }
    if (source_) {
        delete source_;
        source_ = nullptr;
    }
}

std::variant<MediaFile, MediaOpenError> MediaFile::open(std::string_view path,
                                                        bool read_stream_info) {
    // One budget for both attempts: the first leaves a fifth of it to the second.
    const double began = thread_cpu_seconds();
    auto first = open_once(path, read_stream_info, false, began + MEDIA_OPEN_CPU_SECONDS * 0.8);
    const auto* error = std::get_if<MediaOpenError>(&first);
    if (!error || error->kind != MediaOpenError::Kind::timeout) return first;
    // Tags of some other kind outran the budget: once more without any tag.
    const double now = thread_cpu_seconds();
    return open_once(path, read_stream_info, true,
                     std::max(began + MEDIA_OPEN_CPU_SECONDS, now + MEDIA_OPEN_CPU_SECONDS * 0.2));
}

std::variant<MediaFile, MediaOpenError> MediaFile::open_once(std::string_view path, bool read_stream_info,
                                                             bool without_tags, double deadline) {
    silence_ffmpeg_log();
    MediaFile media;
    MediaOpenError error;
    std::unique_ptr<WatchedBytes> bytes = WatchedBytes::open(path, error);
    if (!bytes) return error;
    media.source_ = new Source;
    Source& source = *media.source_;
    source.size = bytes->size();
    source.too_slow = bytes->too_slow();
    source.bytes = std::move(bytes);
    auto too_slow = [&] { return MediaOpenError{MediaOpenError::Kind::too_slow, std::string(path)}; };
    if (source.too_slow) return too_slow();
    if (source.size <= 0) return MediaOpenError{MediaOpenError::Kind::format, "fichier vide"};

    // Tags of more entries than any real file are left out before FFmpeg reads them: its
    // metadata store looks every new key up among the ones before it.
    source.deadline = deadline;
    source.opening = true;
    leave_out_tags(source, without_tags ? 0 : MAX_TAG_ENTRIES, without_tags);
    if (source.too_slow) return too_slow();
    if (without_tags && !media.tag_left_out()) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    source.at = source.start;

    auto* buffer = static_cast<unsigned char*>(av_malloc(MEDIA_READ_BUFFER));
    if (!buffer) throw std::bad_alloc();
    media.io_ = avio_alloc_context(buffer, MEDIA_READ_BUFFER, 0, &source, read_packet, nullptr, seek_file);
    if (!media.io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }

    // The name only carries the extension hint; the bytes come through our reader.
    const std::string hint = extension_hint(path);
    const AVInputFormat* probed = nullptr;
    const int score = av_probe_input_buffer2(media.io_, &probed, hint.c_str(), nullptr, 0, 0);
    if (source.too_slow) return too_slow();
    if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    if (score == AVERROR(EIO)) return MediaOpenError{MediaOpenError::Kind::unreadable, av_error_text(score)};
    if (score < 0 || !probed) return MediaOpenError{MediaOpenError::Kind::format, "contenu inconnu"};
    if (!audio_format_allowed(probed->name)) return MediaOpenError{MediaOpenError::Kind::unsupported, refused_format_name(probed->name)};
    // A block that claims more than the file holds is damage, refused before FFmpeg builds it.
    const bool mp4 = std::string_view(probed->name).starts_with("mov,");
    // (Opened without its tags, a file is never read by TagLib.)
    if (mp4 && (mp4_samples_beyond_file(source) || (!without_tags && mp4_boxes_nest_too_deep(source))))
        return MediaOpenError{MediaOpenError::Kind::format, av_error_text(AVERROR_INVALIDDATA)};
    if (source.too_slow) return too_slow();

    media.format_ = avformat_alloc_context();
    if (!media.format_) throw std::bad_alloc();
    media.format_->pb = media.io_;
    media.format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Tracks are decoded whole from their start, never sought by the index: Matroska's cue
    // points, put one by one into FFmpeg's sorted index, cost the square of their number when
    // they come out of order (300 000 of them in 5 MB: minutes), and are not read.
    if (std::strcmp(probed->name, "matroska,webm") == 0) media.format_->flags |= AVFMT_FLAG_IGNIDX;
    media.format_->interrupt_callback = {interrupted, &source};
    media.format_->opaque = &source;
    media.format_->format_whitelist = av_strdup(AUDIO_FORMATS);
    media.format_->codec_whitelist = av_strdup(audio_decoder_names().c_str());
    if (!media.format_->format_whitelist || !media.format_->codec_whitelist) throw std::bad_alloc();

    const int ret = avformat_open_input(&media.format_, hint.c_str(), probed, nullptr);
    if (ret < 0) {
        // avformat_open_input freed the format context on failure.
        media.format_ = nullptr;
        if (source.too_slow) return too_slow();
        if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
        // Some demuxers say a block that claims more bytes than the file holds is memory they
        // could not have (FFmpeg's WAV reader, for codec data its format chunk declares past the
        // end): a file that ran out under the demuxer is damaged. So is one that declares more
        // streams than FFmpeg takes (a thousand), which no music file holds.
        if (ret == AVERROR(ENOMEM) && !source.reached_end && !source.too_many_streams) throw std::bad_alloc();
        // A demuxer whose read came back short says EIO too (a block that claims more bytes
        // than the file holds): the disk is at fault only when our reader saw it fail.
        if (ret == AVERROR(EIO) && source.read_failed)
            return MediaOpenError{MediaOpenError::Kind::unreadable, av_error_text(ret)};
        return MediaOpenError{MediaOpenError::Kind::format,
                              av_error_text(ret == AVERROR(EIO) || ret == AVERROR(ENOMEM) ? AVERROR_INVALIDDATA : ret)};
    }
    // Fills in stream parameters some containers leave to the first packets; not fatal.
    if (read_stream_info) find_stream_info_without_pictures(media.format_);
    if (source.too_slow) return too_slow();
    if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    // Reading the packets afterwards takes as long as the track: it has a budget of its own.
    source.deadline = 0.0;
    source.opening = false;
    return media;
}

void MediaFile::read_stream_info() {
    source_->deadline = thread_cpu_seconds() + MEDIA_OPEN_CPU_SECONDS;
    source_->opening = true;
    find_stream_info_without_pictures(format_);
    source_->deadline = 0.0;
    source_->opening = false;
}

int MediaFile::next_packet(AVPacket* packet) {
    Source::Packets& p = source_->packets;
    if (!p.begun) {
        p.begun = true;
        p.budget = MEDIA_PACKETS_CPU_SECONDS + static_cast<double>(source_->size) / MEDIA_PACKETS_BYTES_PER_CPU_SECOND;
        p.began_cpu = thread_cpu_seconds();
        p.began_ns = steady_clock_ns();
    }
    if (source_->timed_out) return AVERROR_EXIT;
    // Only the demuxer's time counts: the decoding between packets is not its cost.
    p.call_ns = steady_clock_ns();
    p.call_wait_ns = p.wait_ns;
    const int r = av_read_frame(format_, packet);
    const std::int64_t now = steady_clock_ns();
    if (!source_->timed_out && source_->packets_over_budget(now)) source_->timed_out = true;
    p.demux_ns += now - p.call_ns - (p.wait_ns - p.call_wait_ns);
    p.call_ns = 0;
    if (!source_->timed_out) return r;
    if (r >= 0) av_packet_unref(packet);
    return AVERROR_EXIT;
}

bool MediaFile::packets_out_of_time() const { return source_ && source_->packets.begun && source_->timed_out; }

}  // namespace quorvane
