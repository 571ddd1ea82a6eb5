#pragma once
// The format of a recording, kept as one byte (App::record_format and the settings).
#include <cstdint>
#include <string_view>

namespace quorvane {

enum class RecordingFormat : std::uint8_t {
    Wav44 = 0,  // 24-bit stereo PCM WAV at 44100 Hz
    Wav48 = 1,  // 24-bit stereo PCM WAV at 48000 Hz
    Mp3 = 2,    // MP3, 320 kbit/s, 44100 Hz, stereo
};

// Any value but 1 and 2 acts as Wav44.
constexpr RecordingFormat recording_format_from_byte(std::uint8_t value) {
    if (value == 1) return RecordingFormat::Wav48;
    if (value == 2) return RecordingFormat::Mp3;
    return RecordingFormat::Wav44;
}

// "mp3" for Mp3, else "wav".
constexpr std::string_view recording_extension(RecordingFormat format) {
    return recording_format_from_byte(static_cast<std::uint8_t>(format)) == RecordingFormat::Mp3
               ? "mp3"
               : "wav";
}

// The file's sample rate: 48000 for Wav48, else 44100.
constexpr std::uint32_t recording_sample_rate(RecordingFormat format) {
    return recording_format_from_byte(static_cast<std::uint8_t>(format)) == RecordingFormat::Wav48
               ? 48000
               : 44100;
}

}  // namespace quorvane
