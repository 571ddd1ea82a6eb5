/*
 * Simulates an audio system in memory, with a caller instead of a device thread running the
 * callbacks and moving the clock. Device handles keep only an id and look its spec up again at
 * each query, so a handle to a removed device answers with errors or nothing. Building a stream
 * puts its backend on the heap and registers the stream inside it with the host; streams() then
 * lends out those pointers so that a caller can pump buffers or raise errors. Queries, builds,
 * starts and releases are logged through record(), while one mutex guards the device list, live
 * list, log and clock.
 */
#include "platform/audio_fake.h"

#include <algorithm>

namespace quorvane::platform {

SupportedConfigRange fake_range(std::uint16_t channels, std::uint32_t min_rate, std::uint32_t max_rate,
                                SampleFormat format) {
    SupportedConfigRange r;
    r.channels = channels;
    r.min_sample_rate = min_rate;
    r.max_sample_rate = max_rate;
    // Marked as known, so code choosing a buffer size sees real bounds, the same for every range
    // made here.
    r.buffer_size = BufferSizeRange{true, 64, 4096};
    r.sample_format = format;
    return r;
}

namespace {

class FakeStreamBackend final : public StreamBackend {
public:
    FakeStreamBackend(std::shared_ptr<FakeAudioHost> host, FakeStream stream)
        : host_(std::move(host)), stream_(std::move(stream)) {
        // A plain pointer is enough here: host_ shares ownership of the host for as long as the
        // stream exists.
        stream_.host = host_.get();
        // The monitor needs the rate to turn frames into seconds; at rate 0 it would never judge
        // repeated errors as a failure.
        stream_.monitor->set_rate(stream_.config.sample_rate);
        // Registered only once the stream sits in its final place, because the host keeps this
        // address until the destructor takes it back.
        host_->stream_created(&stream_);
    }
    // The release is logged while the stream is still listed, so an event hook can still find it.
    // The stream leaves the list before its members, handler included, are destroyed.
    ~FakeStreamBackend() override {
        host_->record("release " + stream_.device_id);
        host_->stream_destroyed(&stream_);
    }
    std::optional<std::string> play() override {
        host_->record("start " + stream_.device_id);
        // The start is logged even when it is refused. A missing spec holds no start error, so a
        // stream whose device was removed after the build still starts.
        if (const auto* spec = host_->spec(stream_.device_id); spec && spec->start_error) return *spec->start_error;
        stream_.started = true;
        return std::nullopt;
    }
    StreamHealth health() const override {
        // Running and failed are independent: a failed stream still counts as running until the
        // layer stops it.
        return StreamHealth{stream_.started && !stream_.stopped_by_layer, stream_.monitor->failed(),
                            stream_.monitor->callbacks()};
    }

private:
    std::shared_ptr<FakeAudioHost> host_;
    FakeStream stream_;
};

class FakeDevice final : public DeviceBackend {
public:
    FakeDevice(std::shared_ptr<FakeAudioHost> host, std::string id) : host_(std::move(host)), id_(std::move(id)) {}

    std::optional<std::string> id() const override {
        const auto* s = host_->spec(id_);
        if (!s || !s->id_readable) return std::nullopt;
        // find_device_by_identifier splits at the first colon, so the id itself may contain
        // colons.
        return host_->name() + ":" + id_;
    }
    Expected<std::string> name() const override {
        const auto* s = host_->spec(id_);
        if (!s || !s->name) return Failure{"nom illisible"};
        return *s->name;
    }
    bool has_output() const override {
        const auto* s = host_->spec(id_);
        return s && s->output;
    }
    bool has_input() const override {
        const auto* s = host_->spec(id_);
        return s && s->input;
    }
    Expected<SupportedConfig> default_output_config() const override {
        host_->record("default config " + id_);
        const auto* s = host_->spec(id_);
        if (!s) return Failure{"périphérique débranché"};
        if (s->default_config_error) return Failure{*s->default_config_error};
        SupportedConfig c;
        c.sample_rate = s->default_rate;
        // Channels and format follow the first output range; without ranges they stay at 0 and
        // F32. The rate comes from its own field and is not checked against the ranges.
        if (!s->output_ranges.empty()) {
            c.channels = s->output_ranges.front().channels;
            c.sample_format = s->output_ranges.front().sample_format;
        }
        return c;
    }
    Expected<std::vector<SupportedConfigRange>> supported_output_configs() const override {
        host_->record("output configs " + id_);
        const auto* s = host_->spec(id_);
        if (!s) return Failure{"périphérique débranché"};
        if (s->output_ranges_error) return Failure{*s->output_ranges_error};
        return s->output_ranges;
    }
    Expected<std::vector<SupportedConfigRange>> supported_input_configs() const override {
        host_->record("input configs " + id_);
        const auto* s = host_->spec(id_);
        if (!s) return Failure{"périphérique débranché"};
        if (s->input_ranges_error) return Failure{*s->input_ranges_error};
        return s->input_ranges;
    }
    Expected<AudioStream> build_output_stream(const StreamConfig& config, SampleFormat format,
                                              std::unique_ptr<OutputHandler> data,
                                              StreamErrorFn error) const override {
        // Logged before the checks, so refused builds show in the log too. On refusal the handler
        // is destroyed with the argument.
        host_->record("build output " + id_);
        const auto* s = host_->spec(id_);
        if (!s) return Failure{"périphérique débranché"};
        if (s->build_error) return Failure{*s->build_error};
        FakeStream stream;
        stream.device_id = id_;
        stream.is_output = true;
        stream.config = config;
        stream.format = format;
        stream.output = std::move(data);
        stream.error_fn = error;
        // streams() sorts by this number; a refused build takes none.
        stream.serial = host_->next_serial();
        return AudioStream(std::make_unique<FakeStreamBackend>(host_, std::move(stream)));
    }
    Expected<AudioStream> build_input_stream(const StreamConfig& config, SampleFormat format,
                                             std::unique_ptr<InputHandler> data,
                                             StreamErrorFn error) const override {
        host_->record("build input " + id_);
        const auto* s = host_->spec(id_);
        if (!s) return Failure{"périphérique débranché"};
        if (s->build_error) return Failure{*s->build_error};
        FakeStream stream;
        stream.device_id = id_;
        stream.is_output = false;
        stream.config = config;
        stream.format = format;
        stream.input = std::move(data);
        stream.error_fn = error;
        stream.serial = host_->next_serial();
        return AudioStream(std::make_unique<FakeStreamBackend>(host_, std::move(stream)));
    }

private:
    std::shared_ptr<FakeAudioHost> host_;
    std::string id_;
};

}  // namespace

std::vector<unsigned char> FakeStream::pump_output(std::size_t frames) {
    const std::size_t samples = frames * config.channels;
    // 256 stereo frames of I16 make 512 samples and 1024 bytes. The non-zero fill lets bytes the
    // handler left unwritten be told from the zeros of a failed stream.
    std::vector<unsigned char> bytes(samples * sample_format_bytes(format), 0xA5);
    if (!monitor->on_callback(frames, host ? host->now() : AudioClock::time_point{})) {
        std::fill(bytes.begin(), bytes.end(), 0);
        return bytes;
    }
    if (output) output->on_output(OutputBuffer{bytes.data(), samples, format});
    return bytes;
}

void FakeStream::pump_input_bytes(const void* data, std::size_t samples) {
    // Only whole frames are counted: 961 stereo samples count as 480 frames, though the handler
    // gets all 961. Zero channels count as no frames instead of dividing by zero.
    const std::size_t frames = config.channels ? samples / config.channels : 0;
    if (!monitor->on_callback(frames, host ? host->now() : AudioClock::time_point{})) return;
    if (input) input->on_input(InputBuffer{data, samples, format});
}

void FakeStream::raise_error(const std::string& text, bool fatal) {
    // The text is passed on only for the first error of a run or a fatal one. At 48000 Hz, with
    // one 480-frame pump before each error, the eighth error sees 7 × 480 = 3360 frames, or 0.07 s
    // of sound, since the first. If the clock advanced by 0.035 s or less meanwhile, the stream
    // fails, without a second report.
    if (monitor->on_error(fatal, host ? host->now() : AudioClock::time_point{}) && error_fn) error_fn(text);
}

AudioClock::time_point FakeAudioHost::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeAudioHost::advance(AudioClock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

void FakeAudioHost::add_device(FakeDeviceSpec spec) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(spec));
}

// The lock covers only the search, not later use of the pointer. Don't keep it across
// remove_device(), which moves the remaining specs.
FakeDeviceSpec* FakeAudioHost::device(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (d.id == id) return &d;
    return nullptr;
}

const FakeDeviceSpec* FakeAudioHost::spec(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (d.id == id) return &d;
    return nullptr;
}

// Streams already built on the device stay live and can still be pumped; only lookups of its spec
// stop working. An unknown id changes nothing.
void FakeAudioHost::remove_device(const std::string& id) {
    std::lock_guard lock(mutex_);
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](auto& d) { return d.id == id; }),
                   devices_.end());
}

// The list is a copy but the streams are borrowed: each pointer ends with its backend.
std::vector<FakeStream*> FakeAudioHost::streams() {
    std::lock_guard lock(mutex_);
    auto out = live_;
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
    return out;
}

// With several matches, the one with the lowest serial wins.
FakeStream* FakeAudioHost::stream(const std::string& device_id, bool is_output) {
    for (auto* s : streams())
        if (s->device_id == device_id && s->is_output == is_output) return s;
    return nullptr;
}

std::vector<std::string> FakeAudioHost::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeAudioHost::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void FakeAudioHost::record(const std::string& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Called after the lock is released, so the hook can use events() or streams(), which take it
    // themselves.
    if (on_event) on_event(event);
}

void FakeAudioHost::stream_created(FakeStream* s) {
    std::lock_guard lock(mutex_);
    live_.push_back(s);
}

void FakeAudioHost::stream_destroyed(FakeStream* s) {
    std::lock_guard lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), s), live_.end());
}

AudioDevice FakeAudioHost::make_device(const std::string& id) {
    // The host must already be owned by a shared_ptr, or shared_from_this() throws. Each handle
    // then keeps the host alive.
    return AudioDevice(std::make_shared<FakeDevice>(shared_from_this(), id));
}

std::optional<AudioDevice> FakeAudioHost::default_output_device() {
    record("default output");
    // A default that names a removed device counts as no default.
    if (!default_output_ || !spec(*default_output_)) return std::nullopt;
    return make_device(*default_output_);
}

std::optional<AudioDevice> FakeAudioHost::default_input_device() {
    record("default input");
    if (!default_input_ || !spec(*default_input_)) return std::nullopt;
    return make_device(*default_input_);
}

Expected<std::vector<AudioDevice>> FakeAudioHost::devices() {
    record("enumerate");
    if (enumeration_error_) return Failure{*enumeration_error_};
    // The ids are copied under the lock and the handles made after it, in the order the devices
    // were added.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_) ids.push_back(d.id);
    }
    std::vector<AudioDevice> out;
    for (auto& id : ids) out.push_back(make_device(id));
    return out;
}

// Replaces the base search through devices(), so it works even when enumeration is set to fail and
// also finds a device whose id is unreadable.
std::optional<AudioDevice> FakeAudioHost::device_by_id(std::string_view device_part) {
    record("find " + std::string(device_part));
    if (!spec(std::string(device_part))) return std::nullopt;
    return make_device(std::string(device_part));
}

}  // namespace quorvane::platform
