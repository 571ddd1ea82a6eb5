/*
 * Lists audio devices through RtAudio and runs output or input streams on them, behind the
 * AudioHost, DeviceBackend and StreamBackend interfaces. A host call probes the API afresh and
 * returns devices that carry a copy of what the probe found; a device builds a stream, and play()
 * starts it. From then on RtAudio calls rt_callback with the stream's address, and the stream's
 * monitor decides whether its handler runs. Error texts travel separately: into a string of the
 * calling thread while a CaptureScope stands, otherwise through the slot table to the stream. A
 * stream must keep one address from opening until its destructor has closed it.
 */
#include "platform/audio_rtaudio.h"

#include <RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace quorvane::platform {
namespace {

constexpr unsigned DEFAULT_BUFFER_FRAMES = 512;

// RtAudio's error callback carries no user data and, once a stream is open, start failures
// and run-time errors arrive only through it. While the UI thread opens or starts a stream
// the texts are caught here; afterwards each stream's texts go to its own error function
// through one of a fixed set of trampolines.
thread_local std::string* t_capture = nullptr;

struct RtStream;
constexpr std::size_t SLOT_COUNT = 32;
// Null marks a free slot. An entry is set by claim_slot before the stream opens and cleared at the
// end of ~RtStream; the layer's threads read it in between, hence the atomics.
std::array<std::atomic<RtStream*>, SLOT_COUNT> g_slots{};

// Redirects this thread's error texts into a string for the length of a block. The earlier target
// is put back at the end, so scopes can nest. The string must be declared before the scope, so
// that it outlives the pointer to it. Other threads are not affected: their texts still go to the
// slots.
struct CaptureScope {
    explicit CaptureScope(std::string& into) : previous(t_capture) { t_capture = &into; }
    ~CaptureScope() { t_capture = previous; }
    std::string* previous;
};

// Expects a single format bit, not a mask. RTAUDIO_FLOAT32 has no test of its own: it takes the
// final return, as would an unknown bit.
SampleFormat from_rt_format(RtAudioFormat f) {
    if (f == RTAUDIO_SINT8) return SampleFormat::I8;
    if (f == RTAUDIO_SINT16) return SampleFormat::I16;
    if (f == RTAUDIO_SINT24) return SampleFormat::I24;
    if (f == RTAUDIO_SINT32) return SampleFormat::I32;
    if (f == RTAUDIO_FLOAT64) return SampleFormat::F64;
    return SampleFormat::F32;
}

// Gives nothing for a format that has no RtAudio counterpart; build() turns that into a failure
// before it creates a stream.
std::optional<RtAudioFormat> to_rt_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return RTAUDIO_SINT8;
        case SampleFormat::I16: return RTAUDIO_SINT16;
        case SampleFormat::I24: return RTAUDIO_SINT24;
        case SampleFormat::I32: return RTAUDIO_SINT32;
        case SampleFormat::F32: return RTAUDIO_FLOAT32;
        case SampleFormat::F64: return RTAUDIO_FLOAT64;
        default: return std::nullopt;
    }
}

struct RtStream final : StreamBackend {
    std::unique_ptr<RtAudio> rt;
    std::unique_ptr<OutputHandler> output;
    std::unique_ptr<InputHandler> input;
    SampleFormat format = SampleFormat::F32;
    unsigned channels = 0;
    StreamErrorFn error_fn = nullptr;
    // Index into g_slots, or -1 when the stream holds none.
    int slot = -1;
    StreamMonitor monitor;

    ~RtStream() override {
        if (rt) {
            // What the layer says while the stream is taken down (a lost device cannot be
            // drained or flushed) is not the stream's error.
            std::string ignored;
            CaptureScope scope(ignored);
            // Aborted rather than stopped: a stop waits for the device to play what it was
            // given, and a device that no longer calls back never does.
            try {
                if (rt->isStreamRunning()) rt->abortStream();
            } catch (...) {
            }
            try {
                if (rt->isStreamOpen()) rt->closeStream();
            } catch (...) {
            }
            // Members are destroyed in reverse order, so rt, declared first, would otherwise go
            // last, after the handlers and the monitor that its callbacks use.
            rt.reset();
        }
        // Released only once the layer is gone: freed earlier, the slot could be claimed by a new
        // stream, which would then receive this one's last errors.
        if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_release);
    }

    // `running` is the layer's view and `failed` the monitor's, and they can disagree: a failed
    // stream may still be run by the layer, with rt_callback giving it silence. A query that
    // throws counts as not running.
    StreamHealth health() const override {
        StreamHealth h;
        try {
            // Set by the layer's own threads too (a JACK server that shuts down closes the
            // stream from a thread of its own).
            h.running = rt && rt->isStreamRunning();
        } catch (...) {
            h.running = false;
        }
        h.failed = monitor.failed();
        h.callbacks = monitor.callbacks();
        return h;
    }

    // Starts the stream and returns nothing on success, else the reason. The layer's state
    // decides, not the presence of a text, because a failure may reach the error callback without
    // an exception and a mere warning may come with a good start.
    std::optional<std::string> play() override {
        std::string captured;
        {
            CaptureScope scope(captured);
            try {
                rt->startStream();
            } catch (const RtAudioError& e) {
                // A text already caught by the callback is kept, since it was the first one
                // reported; the exception's message only fills a gap.
                if (captured.empty()) captured = e.getMessage();
            } catch (const std::exception& e) {
                if (captured.empty()) captured = e.what();
            }
        }
        bool running = false;
        try {
            running = rt->isStreamRunning();
        } catch (...) {
        }
        if (running) {
            // A warning raised while starting does not stop the stream: report it as the
            // stream's own error line.
            if (!captured.empty() && error_fn) error_fn(captured);
            return std::nullopt;
        }
        if (captured.empty()) captured = "le flux audio ne démarre pas";
        return captured;
    }
};

// Warnings leave the stream running; every other kind means that the layer stopped it.
bool ends_stream(RtAudioError::Type type) {
    return type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING;
}

// Routes one error text. A capture on this thread comes first and keeps only the first text, so a
// follow-on error does not hide the cause. Otherwise the slot's stream gets it, and with no stream
// there the text goes to stderr.
void dispatch_error(std::size_t slot, RtAudioError::Type type, const std::string& text) {
    if (t_capture) {
        if (t_capture->empty()) *t_capture = text;
        return;
    }
    RtStream* stream = slot < SLOT_COUNT ? g_slots[slot].load(std::memory_order_acquire) : nullptr;
    if (!stream) {
        std::fprintf(stderr, "son : %s\n", text.c_str());
        return;
    }
    // An error repeated at every buffer is told once.
    if (stream->monitor.on_error(ends_stream(type), AudioClock::now()) && stream->error_fn) stream->error_fn(text);
}

// One function is generated for each N, so the function's address alone tells which slot the error
// belongs to: slot 3 is opened with error_trampoline<3>, which calls dispatch_error(3, ...).
template <std::size_t N>
void error_trampoline(RtAudioError::Type type, const std::string& text) {
    dispatch_error(N, type, text);
}

// For a stream opened while all slots were taken. SLOT_COUNT is out of range on purpose:
// dispatch_error finds no stream for it and writes to stderr, unless a capture is active.
void unassigned_error(RtAudioError::Type type, const std::string& text) { dispatch_error(SLOT_COUNT, type, text); }

template <std::size_t... I>
constexpr std::array<RtAudioErrorCallback, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
    return {&error_trampoline<I>...};
}
// Indexed by slot number, so it must have as many entries as g_slots.
constexpr auto TRAMPOLINES = make_trampolines(std::make_index_sequence<SLOT_COUNT>{});

// Takes the first free slot in one atomic step, so two threads cannot get the same one. Returns -1
// when all 32 are taken; the stream can still open, but its uncaptured errors then go to stderr.
int claim_slot(RtStream* stream) {
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        // Reset on each pass, because a failed exchange overwrites it with the pointer it found.
        RtStream* expected = nullptr;
        if (g_slots[i].compare_exchange_strong(expected, stream, std::memory_order_acq_rel)) return static_cast<int>(i);
    }
    return -1;
}

// Called by RtAudio for each buffer, on the layer's thread. Returning 0 tells RtAudio to go on.
// Buffers are interleaved and counted in samples, not frames: 512 frames of 2 channels are 1024
// samples.
int rt_callback(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* s = static_cast<RtStream*>(user);
    const std::size_t samples = static_cast<std::size_t>(frames) * s->channels;
    // Asked before any handler runs, so the monitor counts this buffer and a failed stream no
    // longer reaches the program. Zero bytes are silence in every format to_rt_format accepts, as
    // these are signed integers or floats.
    if (!s->monitor.on_callback(frames, AudioClock::now())) {
        // A failed stream that the layer still runs plays silence until it is released.
        if (out) std::memset(out, 0, samples * sample_format_bytes(s->format));
        return 0;
    }
    if (out && s->output) s->output->on_output(OutputBuffer{out, samples, s->format});
    if (in && s->input) s->input->on_input(InputBuffer{in, samples, s->format});
    return 0;
}

struct ProbedDevice {
    unsigned index = 0;
    RtAudio::DeviceInfo info;
    std::string id;
};

class RtHost;

// A device as it was at probing time. Its answers come from the stored copy, and only building a
// stream goes back to RtAudio.
class RtDevice final : public DeviceBackend {
public:
    RtDevice(RtAudio::Api api, ProbedDevice probed, std::string client_name)
        : api_(api), d_(std::move(probed)), client_name_(std::move(client_name)) {}

    std::optional<std::string> id() const override { return d_.id; }
    Expected<std::string> name() const override {
        if (!d_.info.probed || d_.info.name.empty()) return Failure{"nom illisible"};
        return d_.info.name;
    }
    bool has_output() const override { return d_.info.outputChannels > 0; }
    bool has_input() const override { return d_.info.inputChannels > 0; }

    Expected<SupportedConfig> default_output_config() const override {
        if (!d_.info.probed) return Failure{"périphérique audio illisible : " + d_.info.name};
        if (d_.info.outputChannels == 0) return Failure{"ce périphérique n'a pas de sortie"};
        const std::uint32_t rate = preferred_rate();
        if (rate == 0) return Failure{"aucune fréquence d'échantillonnage proposée"};
        SupportedConfig c;
        // Capped because the field has 16 bits; a larger count would wrap round to a small one.
        c.channels = static_cast<std::uint16_t>(std::min<unsigned>(d_.info.outputChannels, 65535));
        c.sample_rate = rate;
        // Float is preferred when native, otherwise the lowest format bit: a device with 16-bit
        // and 32-bit integers gets I16. With no native format listed, the result is F32.
        c.sample_format = (d_.info.nativeFormats & RTAUDIO_FLOAT32) ? SampleFormat::F32
                                                                     : from_rt_format(lowest_native());
        return c;
    }
    Expected<std::vector<SupportedConfigRange>> supported_output_configs() const override {
        return ranges(d_.info.outputChannels);
    }
    Expected<std::vector<SupportedConfigRange>> supported_input_configs() const override {
        return ranges(d_.info.inputChannels);
    }

    Expected<AudioStream> build_output_stream(const StreamConfig& config, SampleFormat format,
                                              std::unique_ptr<OutputHandler> data,
                                              StreamErrorFn error) const override {
        return build(config, format, std::move(data), nullptr, error);
    }
    Expected<AudioStream> build_input_stream(const StreamConfig& config, SampleFormat format,
                                             std::unique_ptr<InputHandler> data,
                                             StreamErrorFn error) const override {
        return build(config, format, nullptr, std::move(data), error);
    }

private:
    // Falls back to the last listed rate when the device states no preference; 0 means that it
    // lists none either, which the caller reports as a failure.
    std::uint32_t preferred_rate() const {
        if (d_.info.preferredSampleRate) return d_.info.preferredSampleRate;
        if (!d_.info.sampleRates.empty()) return d_.info.sampleRates.back();
        return 0;
    }
    RtAudioFormat lowest_native() const {
        // RtAudio's formats are single bits in rising order from SINT8 to FLOAT64, so shifting
        // left visits each one once. The loop in ranges() relies on the same order.
        for (RtAudioFormat f = RTAUDIO_SINT8; f <= RTAUDIO_FLOAT64; f <<= 1)
            if (d_.info.nativeFormats & f) return f;
        return RTAUDIO_FLOAT32;
    }

    // A device without channels in this direction gives an empty list, not a failure; only an
    // unreadable one fails. Rates 44100 and 48000 with two native formats give four ranges, each
    // with equal minimum and maximum.
    Expected<std::vector<SupportedConfigRange>> ranges(unsigned channels) const {
        if (!d_.info.probed) return Failure{"périphérique audio illisible : " + d_.info.name};
        std::vector<SupportedConfigRange> out;
        if (channels == 0) return out;
        std::vector<unsigned> rates = d_.info.sampleRates;
        // The preferred rate may be absent from the list; adding it keeps the default
        // configuration within the offered ranges.
        if (d_.info.preferredSampleRate &&
            std::find(rates.begin(), rates.end(), d_.info.preferredSampleRate) == rates.end())
            rates.push_back(d_.info.preferredSampleRate);
        RtAudioFormat natives = d_.info.nativeFormats ? d_.info.nativeFormats : RTAUDIO_FLOAT32;
        for (unsigned rate : rates) {
            for (RtAudioFormat f = RTAUDIO_SINT8; f <= RTAUDIO_FLOAT64; f <<= 1) {
                if (!(natives & f)) continue;
                SupportedConfigRange r;
                r.channels = static_cast<std::uint16_t>(std::min<unsigned>(channels, 65535));
                r.min_sample_rate = r.max_sample_rate = rate;
                r.sample_format = from_rt_format(f);
                out.push_back(r);
            }
        }
        return out;
    }

    // Shared by both directions: exactly one handler is given, and which one it is selects the
    // direction. On each failure after the stream is created, its destructor closes what was
    // opened and frees the slot.
    Expected<AudioStream> build(const StreamConfig& config, SampleFormat format, std::unique_ptr<OutputHandler> out,
                                std::unique_ptr<InputHandler> in, StreamErrorFn error) const {
        auto rt_format = to_rt_format(format);
        if (!rt_format) return Failure{"format non géré par RtAudio : " + std::string(sample_format_name(format))};
        auto stream = std::make_unique<RtStream>();
        stream->format = format;
        stream->channels = config.channels;
        stream->error_fn = error;
        stream->output = std::move(out);
        stream->input = std::move(in);
        std::string captured;
        try {
            CaptureScope scope(captured);
            stream->rt = std::make_unique<RtAudio>(api_);
            stream->rt->showWarnings(false);
            RtAudio::StreamParameters params;
            params.deviceId = d_.index;
            params.nChannels = config.channels;
            params.firstChannel = 0;
            RtAudio::StreamOptions options;
            options.flags = RTAUDIO_SCHEDULE_REALTIME;
            options.streamName = stream->output ? client_name_ : client_name_ + " entree";
            unsigned frames = config.buffer_frames ? config.buffer_frames : DEFAULT_BUFFER_FRAMES;
            // The rate and the slot are settled before openStream, which receives the error
            // callback and the stream's address and may report errors at once.
            stream->monitor.set_rate(config.sample_rate);
            stream->slot = claim_slot(stream.get());
            RtAudioErrorCallback cb =
                stream->slot >= 0 ? TRAMPOLINES[static_cast<std::size_t>(stream->slot)] : &unassigned_error;
            stream->rt->openStream(stream->output ? &params : nullptr, stream->input ? &params : nullptr, *rt_format,
                                   config.sample_rate, &frames, &rt_callback, stream.get(), &options, cb);
        } catch (const RtAudioError& e) {
            return Failure{e.getMessage()};
        } catch (const std::exception& e) {
            return Failure{e.what()};
        }
        // With an error callback registered, a failed open need not throw, so the stream's state
        // is checked as well; the captured text then gives the reason.
        if (!stream->rt->isStreamOpen())
            return Failure{captured.empty() ? std::string("le flux audio ne s'ouvre pas") : captured};
        return AudioStream(std::move(stream));
    }

    RtAudio::Api api_;
    ProbedDevice d_;
    std::string client_name_;
};

// Probes every device of the API once; names get " #2"... for repeats.
std::vector<ProbedDevice> probe_all(RtAudio::Api api, unsigned* default_out, unsigned* default_in,
                                    std::string* failure) {
    std::vector<ProbedDevice> list;
    std::string captured;
    CaptureScope scope(captured);
    try {
        RtAudio probe(api);
        probe.showWarnings(false);
        const unsigned count = probe.getDeviceCount();
        const std::string host = RtAudio::getApiName(api);
        std::map<std::string, int> seen;
        for (unsigned i = 0; i < count; ++i) {
            ProbedDevice d;
            // Equal to the device's position in the returned list, since unreadable devices are
            // kept too. default_device() relies on this when it uses a default index as a list
            // position.
            d.index = i;
            try {
                d.info = probe.getDeviceInfo(i);
            } catch (const RtAudioError&) {
                d.info.probed = false;
            }
            // The first device of a name has no suffix: two called "USB" under "alsa" become
            // "alsa:USB" and "alsa:USB #2". Unreadable devices share the empty name and are
            // numbered the same way.
            const int n = ++seen[d.info.name];
            d.id = host + ":" + d.info.name + (n > 1 ? " #" + std::to_string(n) : std::string());
            list.push_back(std::move(d));
        }
        // With no devices the outputs stay untouched, so the caller's starting values must mean
        // "none".
        if (count > 0) {
            if (default_out) *default_out = probe.getDefaultOutputDevice();
            if (default_in) *default_in = probe.getDefaultInputDevice();
        }
    } catch (const RtAudioError& e) {
        if (failure) *failure = e.getMessage();
        list.clear();
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
        list.clear();
    }
    return list;
}

class RtHost final : public AudioHost {
public:
    RtHost(RtAudio::Api api, std::string client_name) : api_(api), client_name_(std::move(client_name)) {}

    std::string name() const override { return RtAudio::getApiName(api_); }

    std::optional<AudioDevice> default_output_device() override { return default_device(true); }
    std::optional<AudioDevice> default_input_device() override { return default_device(false); }

    Expected<std::vector<AudioDevice>> devices() override {
        std::string failure;
        auto probed = probe_all(api_, nullptr, nullptr, &failure);
        // A failed probe and a machine without devices both give an empty list; only the failure
        // text tells them apart.
        if (!failure.empty()) return Failure{failure};
        std::vector<AudioDevice> out;
        for (auto& d : probed) {
            // Filtered after numbering, so a skipped device still counts towards the " #2"
            // suffixes of the others.
            if (own_client(d)) continue;
            out.emplace_back(std::make_shared<RtDevice>(api_, std::move(d), client_name_));
        }
        return out;
    }

private:
    // On JACK, every client with ports is listed as a device, this program's own streams
    // among them ("Quorvane", "Quorvane entree", or with the server's "-01" when the name
    // was taken): they go when the streams are reopened, so they can never be opened.
    bool own_client(const ProbedDevice& d) const {
        if (api_ != RtAudio::UNIX_JACK || client_name_.empty()) return false;
        const std::string& name = d.info.name;
        if (name.rfind(client_name_, 0) != 0) return false;
        const std::string_view rest = std::string_view(name).substr(client_name_.size());
        // Only these endings count: "Quorvane-01" and "Quorvane entree-01" are the program's own,
        // while a client called "Quorvane2" stays listed.
        return rest.empty() || rest.rfind(" entree", 0) == 0 || rest.rfind("-", 0) == 0;
    }

    // Picks in three steps: the first usable device flagged as default, then the one at the API's
    // default index, then the first usable one. Usable means readable and with channels in the
    // wanted direction. A failed probe leaves nothing to pick and gives no device.
    std::optional<AudioDevice> default_device(bool output) {
        // The largest unsigned value means "not set"; it fails the `def < probed.size()` test
        // below, so it is never used as an index.
        unsigned def_out = ~0u, def_in = ~0u;
        auto probed = probe_all(api_, &def_out, &def_in, nullptr);
        auto usable = [&](const ProbedDevice& d) {
            return d.info.probed && (output ? d.info.outputChannels > 0 : d.info.inputChannels > 0);
        };
        const ProbedDevice* pick = nullptr;
        for (auto& d : probed)
            if (usable(d) && (output ? d.info.isDefaultOutput : d.info.isDefaultInput)) {
                pick = &d;
                break;
            }
        const unsigned def = output ? def_out : def_in;
        if (!pick && def < probed.size() && usable(probed[def])) pick = &probed[def];
        if (!pick)
            for (auto& d : probed)
                if (usable(d)) {
                    pick = &d;
                    break;
                }
        if (!pick) return std::nullopt;
        // The device is copied because `pick` points into the local list, which ends with this
        // call.
        return AudioDevice(std::make_shared<RtDevice>(api_, *pick, client_name_));
    }

    RtAudio::Api api_;
    std::string client_name_;
};

}  // namespace

std::shared_ptr<AudioHost> make_rtaudio_host() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (auto api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) continue;
        std::string failure;
        // An API whose probe fails also returns an empty list, so it is passed over like one
        // without devices.
        if (!probe_all(api, nullptr, nullptr, &failure).empty()) return std::make_shared<RtHost>(api, "Quorvane");
    }
    for (auto api : apis)
        if (api != RtAudio::RTAUDIO_DUMMY) return std::make_shared<RtHost>(api, "Quorvane");
    // Reached only when no real API is compiled in; the caller thus gets a host in every case,
    // never null.
    return std::make_shared<RtHost>(RtAudio::RTAUDIO_DUMMY, "Quorvane");
}

// Nothing is probed here: a compiled API gives a host even when it has no device at the moment,
// and an unknown name gives null.
std::shared_ptr<AudioHost> make_rtaudio_host(std::string_view api_name, std::string client_name) {
    const auto api = RtAudio::getCompiledApiByName(std::string(api_name));
    if (api == RtAudio::UNSPECIFIED) return nullptr;
    return std::make_shared<RtHost>(api, std::move(client_name));
}

}  // namespace quorvane::platform
