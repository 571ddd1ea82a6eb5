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
#include <mutex>
#include <new>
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
std::string errno_text(int err) { return file_error_from_errno(err).text; }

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
        error.detail = errno_text(errno);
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
        error.detail = errno_text(errno);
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

std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<std::int64_t>(ftello(f));
#endif
}

bool read_at(std::FILE* f, std::int64_t at, void* out, std::size_t n) {
    return at >= 0 && seek_to(f, at) && std::fread(out, 1, n, f) == n;
}

std::uint32_t syncsafe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) | p[3];
}

// The processor time of the calling thread, in seconds: the opening's budget does not shrink
// when other threads (the scan's eight, the other deck) share the processor.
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

}  // namespace

// The bytes FFmpeg reads: the file, with a few bytes replaced where a tag is to be left out,
// and the opening's deadline, checked at every read and by FFmpeg's interrupt callback.
struct MediaFile::Source {
    struct Patch {
        std::int64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::FILE* file = nullptr;
    std::int64_t size = 0;
    std::int64_t start = 0;  // where FFmpeg starts reading: past a leading tag left out
    std::int64_t after_leading_tags = 0;  // the end of the ID3v2 tags at the start
    std::vector<Patch> patches;
    double deadline = 0.0;  // thread processor seconds; 0: none
    bool timed_out = false;

    bool past_deadline() {
        if (deadline > 0.0 && !timed_out && thread_cpu_seconds() > deadline) timed_out = true;
        return timed_out;
    }
};

namespace {

using Source = MediaFile::Source;

// ID3v2: the frames of one tag, counted up to `limit` by walking their headers (2.2: 6 bytes,
// 2.3 and 2.4: 10). The walk stops at the padding or at a frame that leaves the tag.
std::uint32_t id3v2_frames(std::FILE* f, std::int64_t at, const std::uint8_t header[10], std::uint32_t limit) {
    const int version = header[3];
    const std::int64_t end = at + 10 + syncsafe32(header + 6);
    std::int64_t p = at + 10;
    std::uint8_t h[10];
    if ((header[5] & 0x40) && version >= 3 && read_at(f, p, h, 4))  // extended header
        p += version == 3 ? 4 + std::int64_t{be32(h)} : std::int64_t{syncsafe32(h)};
    const int head = version == 2 ? 6 : 10;
    std::uint32_t frames = 0;
    while (frames <= limit && p + head <= end && read_at(f, p, h, static_cast<std::size_t>(head)) && h[0] != 0) {
        const std::uint32_t n = version == 2 ? (std::uint32_t{h[3]} << 16) | (std::uint32_t{h[4]} << 8) | h[5]
                                : version == 3 ? be32(h + 4)
                                               : syncsafe32(h + 4);
        ++frames;
        p += head + std::int64_t{n};
    }
    return frames;
}

// The ID3v2 tags at the start of the file, which FFmpeg reads for every format, one after the
// other: when they hold too many frames, FFmpeg starts past them.
void leave_out_leading_id3v2(Source& s, std::uint32_t limit) {
    std::int64_t at = 0;
    std::uint32_t frames = 0;
    std::uint8_t h[10];
    while (at + 10 <= s.size && read_at(s.file, at, h, 10) && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF &&
           h[4] != 0xFF && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
        frames += id3v2_frames(s.file, at, h, limit - std::min(frames, limit));
        at += 10 + std::int64_t{syncsafe32(h + 6)} + ((h[5] & 0x10) ? 10 : 0);
        if (frames > limit) s.start = std::min(at, s.size);
    }
    s.after_leading_tags = at;
}

// FLAC: a VORBIS_COMMENT block of too many comments becomes PADDING, which the demuxer skips.
void leave_out_flac_comments(Source& s, std::uint32_t limit) {
    std::uint8_t h[8];
    std::int64_t at = s.after_leading_tags;
    if (!read_at(s.file, at, h, 4) || std::memcmp(h, "fLaC", 4) != 0) return;
    at += 4;
    for (int block = 0; block < 1024 && read_at(s.file, at, h, 4); ++block) {
        const bool last = (h[0] & 0x80) != 0;
        const std::int64_t n = (std::int64_t{h[1]} << 16) | (std::int64_t{h[2]} << 8) | h[3];
        std::uint8_t v[4];
        if ((h[0] & 0x7F) == 4 && read_at(s.file, at + 4, v, 4) &&
            read_at(s.file, at + 8 + std::int64_t{le32(v)}, v, 4) && le32(v) > limit)
            s.patches.push_back({at, {static_cast<std::uint8_t>((h[0] & 0x80) | 1)}});
        if (last) break;
        at += 4 + n;
    }
}

// APEv2 at the end of the file (WavPack, ADTS AAC): a footer announcing too many items is
// blanked, so that the demuxer finds no tag.
void leave_out_ape_tag(Source& s, std::uint32_t limit) {
    constexpr std::int64_t FOOTER = 32;
    std::uint8_t h[FOOTER];
    if (s.size < FOOTER || !read_at(s.file, s.size - FOOTER, h, FOOTER) || std::memcmp(h, "APETAGEX", 8) != 0) return;
    if (le32(h + 16) > limit) s.patches.push_back({s.size - FOOTER, std::vector<std::uint8_t>(8, 0)});
}

// CAF: an "info" chunk announcing too many entries becomes "free", which the demuxer skips.
void leave_out_caf_info(Source& s, std::uint32_t limit) {
    std::uint8_t h[16];
    if (!read_at(s.file, 0, h, 8) || std::memcmp(h, "caff", 4) != 0) return;
    std::int64_t at = 8;
    for (int chunk = 0; chunk < 1024 && read_at(s.file, at, h, 16); ++chunk) {
        const std::int64_t n = (std::int64_t{be32(h + 4)} << 32) | be32(h + 8);
        if (std::memcmp(h, "info", 4) == 0 && be32(h + 12) > limit) s.patches.push_back({at, {'f', 'r', 'e', 'e'}});
        if (n < 0) break;  // a last "data" chunk of unknown size
        at += 12 + n;
    }
}

// Ogg: the comment header of each stream (Vorbis, Opus, FLAC), which the demuxer parses whole
// once it holds the packet. One announcing too many comments gets a count of 0, and each page
// that holds the count its checksum made anew.
void leave_out_ogg_comments(Source& s, std::uint32_t limit) {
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
    std::int64_t at = s.after_leading_tags;
    for (int page = 0; page < 4096 && read_at(s.file, at, h, 27) && std::memcmp(h, "OggS", 4) == 0; ++page) {
        const int segments = h[26];
        if (!read_at(s.file, at + 27, h + 27, static_cast<std::size_t>(segments))) return;
        const std::uint32_t serial = le32(h + 14);
        auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& st) { return st.serial == serial; });
        if (it == streams.end()) {
            if (!(h[5] & 0x02) || streams.size() >= 16) return;  // a stream starts with its first page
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
                if (take && !read_at(s.file, body, it->head.data() + was, take)) return;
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
            if (count + 4 > p.size() || count + 4 < count || le32(p.data() + count) <= limit) continue;
            // The count, set to 0, and the checksum of each page it lies in.
            for (std::size_t k = 0; k < 4; ++k) s.patches.push_back({st.where[count + k], {0}});
            std::int64_t page_at = -1;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::int64_t start = st.page[count + k];
                if (start == page_at) continue;
                page_at = start;
                std::uint8_t head[27 + 255];
                if (!read_at(s.file, start, head, 27) || !read_at(s.file, start + 27, head + 27, head[26])) continue;
                std::size_t length = 27 + head[26];
                for (int i = 0; i < head[26]; ++i) length += head[27 + i];
                std::vector<std::uint8_t> bytes(length);
                if (!read_at(s.file, start, bytes.data(), length)) continue;
                for (const Source::Patch& patch : s.patches)
                    for (std::size_t b = 0; b < patch.bytes.size(); ++b) {
                        const std::int64_t o = patch.at + static_cast<std::int64_t>(b) - start;
                        if (o >= 0 && o < static_cast<std::int64_t>(length)) bytes[static_cast<std::size_t>(o)] = patch.bytes[b];
                    }
                std::memset(bytes.data() + 22, 0, 4);
                // FFmpeg's table gives the format's checksum with its bytes in reverse order.
                const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, bytes.data(), length);
                s.patches.push_back({start + 22, {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}});
            }
        }
        if (std::all_of(streams.begin(), streams.end(), [](const Stream& st) { return st.done; })) return;
    }
}

// A RIFF INFO list of too many items is renamed to a chunk the demuxer skips. After an opening
// that outran its budget, every chunk that can only hold tags is: RIFF/WAV and AIFF chunks
// other than the audio's own, and the user data and metadata boxes of an MP4's movie and
// tracks.
// RIFF INFO: the items of a LIST INFO chunk, counted up to `limit`.
std::uint32_t riff_info_items(std::FILE* f, std::int64_t at, std::int64_t end, std::uint32_t limit) {
    std::uint32_t items = 0;
    std::uint8_t h[8];
    for (at += 12; items <= limit && at + 8 <= end && read_at(f, at, h, 8); ++items) {
        const std::int64_t n = le32(h + 4);
        at += 8 + n + (n & 1);
    }
    return items;
}

void leave_out_tag_chunks(Source& s, std::uint32_t limit, bool every_tag) {
    std::uint8_t h[16];
    if (!read_at(s.file, 0, h, 12)) return;
    const bool riff = (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) && std::memcmp(h + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    if (riff || aiff) {
        const char* const kept[] = {"fmt ", "data", "ds64", "fact", "COMM", "SSND", "FVER", "wave", "CHAN"};
        std::int64_t at = 12;
        for (int chunk = 0; chunk < 4096 && read_at(s.file, at, h, 12); ++chunk) {
            const std::int64_t n = riff ? le32(h + 4) : be32(h + 4);
            const bool flood = riff && std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "INFO", 4) == 0 &&
                               riff_info_items(s.file, at, at + 8 + n, limit) > limit;
            if (flood || (every_tag && std::none_of(std::begin(kept), std::end(kept),
                                                    [&](const char* k) { return std::memcmp(h, k, 4) == 0; })))
                s.patches.push_back({at, {'J', 'U', 'N', 'K'}});
            if (riff && std::memcmp(h, "data", 4) == 0 && n == 0xFFFFFFFF) break;  // RF64's size is elsewhere
            at += 8 + n + (n & 1);
        }
        return;
    }
    if (!every_tag) return;
    // MP4: boxes of 32-bit size (1: a 64-bit size follows), walked in the movie and its tracks.
    auto walk = [&](auto&& self, std::int64_t from, std::int64_t to, int depth) -> void {
        std::int64_t at = from;
        for (int box = 0; box < 4096 && at + 8 <= to && read_at(s.file, at, h, 16); ++box) {
            std::int64_t n = be32(h);
            if (n == 1) n = (std::int64_t{be32(h + 8)} << 32) | be32(h + 12);
            if (n == 0) n = to - at;
            if (n < 8 || at + n > to) return;
            if (std::memcmp(h + 4, "udta", 4) == 0 || std::memcmp(h + 4, "meta", 4) == 0)
                s.patches.push_back({at + 4, {'f', 'r', 'e', 'e'}});
            else if (depth < 2 && (std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "trak", 4) == 0))
                self(self, at + 8, at + n, depth + 1);
            at += n;
        }
    };
    if (read_at(s.file, 4, h, 4) && std::memcmp(h, "ftyp", 4) == 0) walk(walk, 0, s.size, 0);
}

// Leaves out of FFmpeg's reading every tag of more than `limit` entries that its demuxers
// would read whole; with `every_tag`, every tag that can be told from the audio.
void leave_out_tags(Source& s, std::uint32_t limit, bool every_tag) {
    leave_out_leading_id3v2(s, limit);
    leave_out_flac_comments(s, limit);
    leave_out_ape_tag(s, limit);
    leave_out_caf_info(s, limit);
    leave_out_ogg_comments(s, limit);
    leave_out_tag_chunks(s, limit, every_tag);
}

// While the opening runs, reads are small, so that the deadline is looked at every few
// thousand bytes: a tag of many small entries costs more with every entry FFmpeg adds.
constexpr int OPENING_READ = 4096;

int read_packet(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<Source*>(opaque);
    if (s->past_deadline()) return AVERROR_EXIT;
    if (s->deadline > 0.0) size = std::min(size, OPENING_READ);
    const std::int64_t at = s->patches.empty() ? 0 : tell(s->file);
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), s->file);
    if (n == 0) return std::ferror(s->file) ? AVERROR(EIO) : AVERROR_EOF;
    for (const Source::Patch& p : s->patches) {
        for (std::size_t i = 0; i < p.bytes.size(); ++i) {
            const std::int64_t k = p.at + static_cast<std::int64_t>(i) - at;
            if (k >= 0 && k < static_cast<std::int64_t>(n)) buf[k] = p.bytes[i];
        }
    }
    return static_cast<int>(n);
}

// FFmpeg's positions count from `start`: a leading tag left out is not part of the file.
int64_t seek_file(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) return s->size - s->start;
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_SET) offset += s->start;
#ifdef _WIN32
    if (_fseeki64(s->file, offset, whence) != 0) return AVERROR(errno);
#else
    if (fseeko(s->file, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
#endif
    const std::int64_t at = tell(s->file);
    if (at < s->start) {  // before the start FFmpeg sees
        seek_to(s->file, s->start);
        return AVERROR(EINVAL);
    }
    return at - s->start;
}

int interrupted(void* opaque) { return static_cast<Source*>(opaque)->past_deadline() ? 1 : 0; }

void quiet_log(void* context, int level, const char*, va_list) {
    if (!context || level > AV_LOG_ERROR) return;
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
    if (code < 0 && code > -4096) return errno_text(-code);  // AVERROR of a system error number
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
        if (source_->file) std::fclose(source_->file);
        delete source_;
        source_ = nullptr;
    }
}

std::variant<MediaFile, MediaOpenError> MediaFile::open(std::string_view path,
                                                        bool read_stream_info) {
    auto first = open_once(path, read_stream_info, false);
    const auto* error = std::get_if<MediaOpenError>(&first);
    if (!error || error->kind != MediaOpenError::Kind::timeout) return first;
    // Tags of some other kind outran the budget: once more without any tag.
    return open_once(path, read_stream_info, true);
}

std::variant<MediaFile, MediaOpenError> MediaFile::open_once(std::string_view path, bool read_stream_info,
                                                             bool without_tags) {
    silence_ffmpeg_log();
    MediaFile media;
    MediaOpenError error;
    std::FILE* file = open_for_reading(path, error);
    if (!file) return error;
    media.source_ = new Source;
    Source& source = *media.source_;
    source.file = file;
    FileStat st{};
    source.size = stat_file(file, st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    if (source.size == 0) return MediaOpenError{MediaOpenError::Kind::format, "fichier vide"};

    // Tags of more entries than any real file are left out before FFmpeg reads them: its
    // metadata store looks every new key up among the ones before it.
    source.deadline = thread_cpu_seconds() + MEDIA_OPEN_CPU_SECONDS;
    leave_out_tags(source, without_tags ? 0 : MAX_TAG_ENTRIES, without_tags);
    if (without_tags && !media.tag_left_out()) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    if (!seek_to(file, source.start)) return MediaOpenError{MediaOpenError::Kind::unreadable, errno_text(errno)};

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
    if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    if (score == AVERROR(EIO)) return MediaOpenError{MediaOpenError::Kind::unreadable, av_error_text(score)};
    if (score < 0 || !probed) return MediaOpenError{MediaOpenError::Kind::format, "contenu inconnu"};
    if (!audio_format_allowed(probed->name)) return MediaOpenError{MediaOpenError::Kind::unsupported, refused_format_name(probed->name)};

    media.format_ = avformat_alloc_context();
    if (!media.format_) throw std::bad_alloc();
    media.format_->pb = media.io_;
    media.format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    media.format_->interrupt_callback = {interrupted, &source};
    media.format_->format_whitelist = av_strdup(AUDIO_FORMATS);
    media.format_->codec_whitelist = av_strdup(audio_decoder_names().c_str());
    if (!media.format_->format_whitelist || !media.format_->codec_whitelist) throw std::bad_alloc();

    const int ret = avformat_open_input(&media.format_, hint.c_str(), probed, nullptr);
    if (ret < 0) {
        // avformat_open_input freed the format context on failure.
        media.format_ = nullptr;
        if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
        if (ret == AVERROR(ENOMEM)) throw std::bad_alloc();
        // A demuxer whose read came back short says EIO too (a block that claims more bytes
        // than the file holds): the disk is at fault only when our reader saw it fail.
        if (ret == AVERROR(EIO) && std::ferror(source.file))
            return MediaOpenError{MediaOpenError::Kind::unreadable, av_error_text(ret)};
        return MediaOpenError{MediaOpenError::Kind::format, av_error_text(ret == AVERROR(EIO) ? AVERROR_INVALIDDATA : ret)};
    }
    // Fills in stream parameters some containers leave to the first packets; not fatal.
    if (read_stream_info) find_stream_info_without_pictures(media.format_);
    if (source.timed_out) return MediaOpenError{MediaOpenError::Kind::timeout, {}};
    source.deadline = 0.0;  // reading the packets afterwards takes as long as the track
    return media;
}

void MediaFile::read_stream_info() {
    source_->deadline = thread_cpu_seconds() + MEDIA_OPEN_CPU_SECONDS;
    find_stream_info_without_pictures(format_);
    source_->deadline = 0.0;
}

}  // namespace quorvane
