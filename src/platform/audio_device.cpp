#include "platform/audio_device.h"

#include "platform/audio_rtaudio.h"

#include <mutex>

namespace quorvane::platform {

namespace {

std::mutex trouble_waker_mutex;
SharedWaker& trouble_waker() {
    // Never destroyed: a stream's thread may still report while the process ends.
    static auto* waker = new SharedWaker();
    return *waker;
}

// Asks the window for a frame. On the thread of a stream in trouble, once for each run of
// errors and once when it fails: never at every buffer of a stream that plays.
void wake_for_stream_trouble() noexcept {
    try {
        SharedWaker waker;
        {
            std::lock_guard lock(trouble_waker_mutex);
            waker = trouble_waker();
        }
        if (waker) waker->request_redraw();
    } catch (...) {
    }
}

}  // namespace

void set_stream_trouble_waker(SharedWaker waker) {
    std::lock_guard lock(trouble_waker_mutex);
    trouble_waker() = std::move(waker);
}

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

StreamHealth AudioStream::health() const {
    if (!backend_) return StreamHealth{false, false, 0};
    return backend_->health();
}

bool StreamMonitor::on_callback(std::uint64_t frames, AudioClock::time_point) noexcept {
    if (failed()) return false;
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    return true;
}

bool StreamMonitor::on_error(bool fatal, AudioClock::time_point now) noexcept {
    if (failed()) return false;
    if (fatal) {
        failed_.store(true, std::memory_order_release);
        wake_for_stream_trouble();
        return true;
    }
    // A run goes on while each error comes within one callback of the one before (an
    // output whose writes fail at every buffer); an error after quieter callbacks (an
    // underrun now and then) starts a new run.
    const std::uint64_t at = callbacks_.load(std::memory_order_relaxed);
    const std::uint32_t length = run_length_.load(std::memory_order_relaxed);
    const bool goes_on = length > 0 && at <= run_last_callback_.load(std::memory_order_relaxed) + 1;
    run_last_callback_.store(at, std::memory_order_relaxed);
    if (!goes_on) {
        run_length_.store(1, std::memory_order_relaxed);
        run_first_frames_.store(frames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        run_start_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        wake_for_stream_trouble();
        return true;
    }
    run_length_.store(length + 1, std::memory_order_relaxed);
    if (length + 1 >= REPEATED_ERRORS && rate_ > 0) {
        // Repeated errors on a stream that asks for its buffers faster than it plays them
        // (twice as fast or more) mean that nothing takes them: the output is gone. A
        // stream that is merely late (underruns one after the other) calls back slower.
        const std::uint64_t frames = frames_.load(std::memory_order_relaxed) -
                                     run_first_frames_.load(std::memory_order_relaxed);
        const auto start = AudioClock::time_point(AudioClock::duration(run_start_.load(std::memory_order_relaxed)));
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double played = static_cast<double>(frames) / static_cast<double>(rate_);
        if (elapsed * 2.0 <= played) {
            failed_.store(true, std::memory_order_release);
            wake_for_stream_trouble();
        }
    }
    return false;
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
