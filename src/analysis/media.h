#pragma once
// An audio file opened for demuxing: the file itself, a 64 KiB read buffer over it and the
// format reader that probing found. Shared by the track decoder and the cover loader so that
// both see the same streams and pictures.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace quorvane {

inline constexpr int MEDIA_READ_BUFFER = 65536;

// Owners of the decoder layer's objects, shared by the track decoder and the cover decoder.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const;
};
struct PacketFree {
    void operator()(AVPacket* p) const;
};
struct FrameFree {
    void operator()(AVFrame* f) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct MediaOpenError {
    enum class Kind {
        file,    // the file could not be opened
        format,  // no format was recognised
    };
    Kind kind = Kind::file;
    std::string detail;  // the system's or the decoder layer's own text
};

class MediaFile {
public:
    // Opens and probes `path` (our path text); the extension, when it is valid UTF-8, is
    // the prober's hint. With `read_stream_info` the first packets are also read to fill in
    // stream parameters that some containers leave out (needed to decode, not for pictures).
    static std::variant<MediaFile, MediaOpenError> open(std::string_view path,
                                                        bool read_stream_info = true);

    MediaFile(MediaFile&&) noexcept;
    MediaFile& operator=(MediaFile&&) noexcept;
    ~MediaFile();

    AVFormatContext* format() const { return format_; }

private:
    MediaFile() = default;
    void release();

    std::FILE* file_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Keeps FFmpeg from writing to the standard error stream (idempotent, thread-safe).
void silence_ffmpeg_log();

}  // namespace quorvane
