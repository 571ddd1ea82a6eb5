#pragma once
// An audio file opened for demuxing: the file itself, a 64 KiB read buffer over it and the
// format reader that probing found. Shared by the track decoder and the cover loader so that
// both see the same streams and pictures.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct AVCodec;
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
        file,         // there is no file at that place
        unreadable,   // the file is there but could not be opened or read (held by another
                      // program, refused, a read error): it may open later
        not_regular,  // a folder, a pipe or a device: never opened
        format,       // no format was recognised
        unsupported,  // a format recognised but not one the program plays
        timeout,      // the file's tags took longer than any real file's to read
    };
    Kind kind = Kind::file;
    std::string detail;  // in French: the reason, or the format's name

    // The refusal as the user reads it, e.g. "format non pris en charge : libopenmpt".
    std::string text() const;
};

// What an opening may cost in processor time, the tags and the stream information included:
// a real file takes milliseconds, a file whose tags hold far more entries than any real
// one (which FFmpeg's metadata reading pays for in the square of their number) is stopped.
// FFmpeg's ID3 reader, once stopped, still copies what it read three times over, so an
// opening stopped at this mark ends within about four times it.
inline constexpr double MEDIA_OPEN_CPU_SECONDS = 0.25;

// More entries in one tag than a real file holds (pictures, lyrics, MusicBrainz and
// ReplayGain fields included, real tags stay within a few hundred). A tag of more entries is
// left out of the opening rather than read: the audio and the other tags still open. FFmpeg's
// store of tags pays for each entry with a search of those before it: 4 000 entries already
// cost most of a second of every opening, 1 000 about a tenth.
inline constexpr std::uint32_t MAX_TAG_ENTRIES = 1024;

class MediaFile {
public:
    // Opens and probes `path` (our path text); the extension, when it is valid UTF-8, is
    // the prober's hint. With `read_stream_info` the first packets are also read to fill in
    // stream parameters that some containers leave out (needed to decode, not for pictures).
    // Only the formats of the list below are opened; a tag of more than MAX_TAG_ENTRIES
    // entries is left out, and an opening that outruns MEDIA_OPEN_CPU_SECONDS is given up.
    static std::variant<MediaFile, MediaOpenError> open(std::string_view path,
                                                        bool read_stream_info = true);

    MediaFile(MediaFile&&) noexcept;
    MediaFile& operator=(MediaFile&&) noexcept;
    ~MediaFile();

    AVFormatContext* format() const { return format_; }
    // Whether a tag was left out because it held more entries than any real file.
    bool tag_left_out() const;
    // Reads the stream information of a file opened without it, under the same budget.
    void read_stream_info();

    struct Source;  // the bytes FFmpeg reads (media.cpp)

private:
    MediaFile() = default;
    static std::variant<MediaFile, MediaOpenError> open_once(std::string_view path, bool read_stream_info,
                                                             bool without_tags);
    void release();

    Source* source_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// The formats and codecs the program opens, in one place. Audio: WAV, AIFF, Ogg,
// Matroska/WebM, MP4/M4A, CAF, ADTS AAC, FLAC, MPEG audio and WavPack, with PCM, ADPCM,
// ALAC, AAC, FLAC, MP1/MP2/MP3, Vorbis, Opus and WavPack streams. Pictures (covers): JPEG,
// PNG and BMP. Everything else FFmpeg knows (tracker modules, synthesised music, pictures
// alone, video) is refused by name.
bool audio_format_allowed(std::string_view demuxer_name);
bool audio_codec_allowed(int codec_id);    // an AVCodecID
bool picture_codec_allowed(int codec_id);  // an AVCodecID
// The decoder of an allowed audio codec; null for any other.
const AVCodec* find_audio_decoder(int codec_id);

// A French text for an FFmpeg error code (also for the system's error numbers FFmpeg passes
// on), never a bare number: "fichier endommagé" for invalid data.
std::string av_error_text(int code);

// Keeps FFmpeg from writing to the standard error stream (idempotent, thread-safe).
void silence_ffmpeg_log();

// The errors a decoder reports in FFmpeg's log while it decodes, counted for a decoder
// context whose `opaque` points to one of these (the log stays silent). Some damage is
// reported there only: the Vorbis decoder decodes a packet whose bits ran out before its
// audio did, and says so in the log alone.
struct DecoderLog {
    std::atomic<std::uint64_t> errors{0};
};

}  // namespace quorvane
