#include "analysis/media.h"

#include "core/paths.h"
#include "core/utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <type_traits>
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

std::string errno_text(int err) {
#ifdef _WIN32
    char buf[256] = {};
    strerror_s(buf, sizeof buf, err);
    return buf;
#else
    char buf[256] = {};
    // GNU strerror_r may return a static string rather than fill the buffer.
    auto r = strerror_r(err, buf, sizeof buf);
    if constexpr (std::is_same_v<decltype(r), char*>) return r;
    else return buf;
#endif
}

constexpr const char* NOT_A_FILE = "pas un fichier ordinaire";

// Opens only a regular file: a folder, a pipe or a device named like a track would block the
// reader for ever or never end. `detail` is the reason when it returns null.
std::FILE* open_for_reading(std::string_view path, std::string& detail) {
#ifdef _WIN32
    const std::filesystem::path native = native_path(path);
    FileStat st{};
    if (_wstat64(native.c_str(), &st) != 0) {
        detail = errno_text(errno);
        return nullptr;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        detail = (st.st_mode & _S_IFDIR) ? errno_text(EISDIR) : NOT_A_FILE;
        return nullptr;
    }
    std::FILE* f = _wfopen(native.c_str(), L"rb");
    if (!f) {
        detail = errno_text(errno);
        return nullptr;
    }
    // The name may have been given to something else in between.
    if (stat_file(f, st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        detail = NOT_A_FILE;
        return nullptr;
    }
    return f;
#else
    // Without blocking, so that opening a pipe does not wait for a writer.
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        detail = errno_text(errno);
        return nullptr;
    }
    FileStat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        detail = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : st.st_mode ? NOT_A_FILE : errno_text(err);
        ::close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        detail = errno_text(errno);
        ::close(fd);
    }
    return f;
#endif
}

int read_packet(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<std::FILE*>(opaque);
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), f);
    if (n > 0) return static_cast<int>(n);
    return std::ferror(f) ? AVERROR(EIO) : AVERROR_EOF;
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        FileStat st{};
        if (stat_file(f, st) != 0) return AVERROR(errno);
        return static_cast<int64_t>(st.st_size);
    }
    whence &= ~AVSEEK_FORCE;
#ifdef _WIN32
    if (_fseeki64(f, offset, whence) != 0) return AVERROR(errno);
    return _ftelli64(f);
#else
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
    return static_cast<int64_t>(ftello(f));
#endif
}

void quiet_log(void*, int, const char*, va_list) {}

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

}  // namespace

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0) return "erreur " + std::to_string(code);
    return utf8_lossy(buf);
}

void silence_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(quiet_log);
    });
}

MediaFile::MediaFile(MediaFile&& o) noexcept : file_(o.file_), io_(o.io_), format_(o.format_) {
    o.file_ = nullptr;
    o.io_ = nullptr;
    o.format_ = nullptr;
}

MediaFile& MediaFile::operator=(MediaFile&& o) noexcept {
    if (this != &o) {
        release();
        file_ = o.file_;
        io_ = o.io_;
        format_ = o.format_;
        o.file_ = nullptr;
        o.io_ = nullptr;
        o.format_ = nullptr;
    }
    return *this;
}

MediaFile::~MediaFile() { release(); }

void MediaFile::release() {
    if (format_) avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);  // FFmpeg may have swapped the buffer
        avio_context_free(&io_);
    }
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::variant<MediaFile, MediaOpenError> MediaFile::open(std::string_view path,
                                                        bool read_stream_info) {
    silence_ffmpeg_log();
    MediaFile media;
    std::string detail;
    media.file_ = open_for_reading(path, detail);
    if (!media.file_) return MediaOpenError{MediaOpenError::Kind::file, std::move(detail)};

    auto* buffer = static_cast<unsigned char*>(av_malloc(MEDIA_READ_BUFFER));
    if (!buffer) throw std::bad_alloc();
    media.io_ = avio_alloc_context(buffer, MEDIA_READ_BUFFER, 0, media.file_, read_packet, nullptr,
                                   seek_file);
    if (!media.io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    media.format_ = avformat_alloc_context();
    if (!media.format_) throw std::bad_alloc();
    media.format_->pb = media.io_;
    media.format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The name only carries the extension hint; the bytes come through our reader.
    std::string hint;
    if (const auto ext = path_extension(path); ext && is_valid_utf8(*ext) &&
                                               ext->find('\0') == std::string_view::npos)
        hint = "piste." + std::string(*ext);
    const int ret = avformat_open_input(&media.format_, hint.c_str(), nullptr, nullptr);
    if (ret < 0) {
        // avformat_open_input freed the format context on failure.
        media.format_ = nullptr;
        return MediaOpenError{MediaOpenError::Kind::format, av_error_text(ret)};
    }
    // Fills in stream parameters some containers leave to the first packets; not fatal.
    if (read_stream_info) find_stream_info_without_pictures(media.format_);
    return media;
}

}  // namespace quorvane
