#include "platform/audio_device.h"

#include "platform/audio_rtaudio.h"

namespace quorvane::platform {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "i8";
        case SampleFormat::I16: return "i16";
        case SampleFormat::I24: return "i24";
        case SampleFormat::I32: return "i32";
        case SampleFormat::I64: return "i64";
        case SampleFormat::U8: return "u8";
        case SampleFormat::U16: return "u16";
        case SampleFormat::U24: return "u24";
        case SampleFormat::U32: return "u32";
        case SampleFormat::U64: return "u64";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
        case SampleFormat::DsdU8: return "dsdu8";
        case SampleFormat::DsdU16: return "dsdu16";
        case SampleFormat::DsdU32: return "dsdu32";
    }
    return "?";
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
        case SampleFormat::DsdU8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
        case SampleFormat::DsdU16: return 2;
        case SampleFormat::I24:
        case SampleFormat::U24:
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
        case SampleFormat::DsdU32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    return 4;
}

std::optional<std::string> AudioStream::play() {
    if (!backend_) return std::string("flux fermé");
    return backend_->play();
}

std::optional<AudioDevice> AudioHost::device_by_id(std::string_view device_part) {
    auto all = devices();
    if (!all) return std::nullopt;
    const std::string wanted = name() + ":" + std::string(device_part);
    for (auto& device : all.value()) {
        auto id = device.id();
        if (id && *id == wanted) return device;
    }
    return std::nullopt;
}

namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::shared_ptr<AudioHost>& installed_host() {
    static std::shared_ptr<AudioHost> host;
    return host;
}

}  // namespace

std::optional<AudioDevice> find_device_by_identifier(AudioHost& host, std::string_view identifier) {
    const auto colon = identifier.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!equal_ascii_nocase(identifier.substr(0, colon), host.name())) return std::nullopt;
    return host.device_by_id(identifier.substr(colon + 1));
}

AudioHost& audio_host() {
    auto& host = installed_host();
    if (!host) host = make_rtaudio_host();
    return *host;
}

std::shared_ptr<AudioHost> set_audio_host(std::shared_ptr<AudioHost> host) {
    auto previous = std::move(installed_host());
    installed_host() = std::move(host);
    return previous;
}

}  // namespace quorvane::platform
