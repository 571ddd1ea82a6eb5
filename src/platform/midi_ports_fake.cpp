/*
 * Simulates MIDI ports in memory, so code written against MidiPorts runs without a device. Opening
 * a port adds an entry to a state block held jointly by the layer and its connection objects;
 * destroying the connection removes it. Messages enter through deliver, which runs callbacks on
 * the caller's thread, and leave through send, which files them by port for sent to return. Port
 * numbers cover the scripted ports first, then one port per open connection of the opposite
 * direction, so the listing changes as connections come and go. One mutex guards the shared block
 * and is released before callbacks run.
 */
#include "platform/midi_ports_fake.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace quorvane::platform {

// Held by shared_ptr from the layer and from each connection, so a connection destroyed after the
// layer can still lock the mutex and remove its entry.
struct FakeMidiPorts::Shared {
    mutable std::mutex mutex;
    // One counter serves both directions and is not wound back on close, so map order is opening
    // order and no two connections share an own_port name.
    int next_id = 0;
    struct Input {
        std::size_t port;
        // Shared so that deliver can keep the callback alive while it runs it outside the lock.
        std::shared_ptr<MidiInputCallback> callback;
        std::string own_port;  // the port the connection shows among the outputs
    };
    struct Output {
        std::size_t port;
        std::string own_port;  // the port the connection shows among the inputs
    };
    // Open connections by id, in the order they opened.
    std::map<int, Input> inputs;
    std::map<int, Output> outputs;
    // Keyed by output port, not by connection: messages stay after the connection closes, and a
    // later connection to the same port appends to them.
    std::map<std::size_t, std::vector<std::vector<std::uint8_t>>> sent;
    std::vector<std::string> connection_names;
};

namespace {

class FakeInput final : public MidiInputConnection {
public:
    FakeInput(std::shared_ptr<FakeMidiPorts::Shared> shared, int id) : shared_(std::move(shared)), id_(id) {}
    ~FakeInput() override {
        std::lock_guard lock(shared_->mutex);
        shared_->inputs.erase(id_);
    }

private:
    std::shared_ptr<FakeMidiPorts::Shared> shared_;
    int id_;
};

class FakeOutput final : public MidiOutputConnection {
public:
    FakeOutput(std::shared_ptr<FakeMidiPorts::Shared> shared, int id, std::size_t port, bool fails)
        : shared_(std::move(shared)), id_(id), port_(port), fails_(fails) {}
    ~FakeOutput() override {
        std::lock_guard lock(shared_->mutex);
        shared_->outputs.erase(id_);
    }
    bool send(std::span<const std::uint8_t> bytes) override {
        // A refused message leaves no trace in the record.
        if (fails_) return false;
        std::lock_guard lock(shared_->mutex);
        shared_->sent[port_].emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<FakeMidiPorts::Shared> shared_;
    int id_;
    std::size_t port_;
    bool fails_;
};

// Connection name "Synth" with id 3 gives "Synth-3:Synth".
std::string own_port_text(const std::string& connection_name, int id) {
    return connection_name + "-" + std::to_string(id) + ":" + connection_name;
}

}  // namespace

FakeMidiPorts::FakeMidiPorts() : shared_(std::make_shared<Shared>()) {}
FakeMidiPorts::~FakeMidiPorts() = default;

namespace {

template <class Connections>
std::optional<std::string> own_port_name(const Connections& connections, std::size_t index) {
    // Counts down through the entries in id order. With 2 scripted inputs, input port 3 arrives
    // here as index 1 and names the second output connection still open; closing an earlier one
    // moves the later ones down by one.
    for (const auto& [id, connection] : connections)
        if (index-- == 0) return connection.own_port;
    return std::nullopt;
}

template <class Connections>
bool port_is_open(const Connections& connections, std::size_t port) {
    return std::any_of(connections.begin(), connections.end(),
                       [port](const auto& entry) { return entry.second.port == port; });
}

}  // namespace

std::size_t FakeMidiPorts::input_port_count() {
    std::lock_guard lock(shared_->mutex);
    return inputs.size() + shared_->outputs.size();
}

std::size_t FakeMidiPorts::output_port_count() {
    std::lock_guard lock(shared_->mutex);
    return outputs.size() + shared_->inputs.size();
}

std::optional<std::string> FakeMidiPorts::input_port_name(std::size_t port) {
    if (port < inputs.size()) return inputs[port].name;
    // The lock is taken here because own_port_name walks the map without locking.
    std::lock_guard lock(shared_->mutex);
    return own_port_name(shared_->outputs, port - inputs.size());
}

std::optional<std::string> FakeMidiPorts::output_port_name(std::size_t port) {
    if (port < outputs.size()) return outputs[port].name;
    std::lock_guard lock(shared_->mutex);
    return own_port_name(shared_->inputs, port - outputs.size());
}

// input_port_count takes the mutex, which is not recursive, so this must not be called with the
// lock held; open_input works out the same test itself.
bool FakeMidiPorts::is_own_input_port(std::size_t port) { return port >= inputs.size() && port < input_port_count(); }

bool FakeMidiPorts::is_own_output_port(std::size_t port) {
    return port >= outputs.size() && port < output_port_count();
}

std::unique_ptr<MidiInputConnection> FakeMidiPorts::open_input(std::size_t port,
                                                               const std::string& connection_name,
                                                               MidiInputCallback callback) {
    std::lock_guard lock(shared_->mutex);
    // Recorded before the checks, so refused attempts appear in connection_names too.
    shared_->connection_names.push_back(connection_name);
    // A port of our own connections opens as any other would; the scripted ones once.
    const bool own = port >= inputs.size() && port < inputs.size() + shared_->outputs.size();
    // The range test comes before inputs[port] is read. A scripted port is refused while an entry
    // with its number exists, and opens again once that connection is destroyed.
    if (!own && (port >= inputs.size() || !inputs[port].opens || port_is_open(shared_->inputs, port)))
        return nullptr;
    const int id = shared_->next_id++;
    // SIZE_MAX stands for one of our own ports. It matches no scripted index, so such connections
    // do not block each other in port_is_open and get nothing from deliver on a listed port.
    shared_->inputs[id] = {own ? SIZE_MAX : port, std::make_shared<MidiInputCallback>(std::move(callback)),
                           own_port_text(connection_name, id)};
    return std::make_unique<FakeInput>(shared_, id);
}

std::unique_ptr<MidiOutputConnection> FakeMidiPorts::open_output(std::size_t port,
                                                                 const std::string& connection_name) {
    std::lock_guard lock(shared_->mutex);
    shared_->connection_names.push_back(connection_name);
    const bool own = port >= outputs.size() && port < outputs.size() + shared_->inputs.size();
    if (!own && (port >= outputs.size() || !outputs[port].opens || port_is_open(shared_->outputs, port)))
        return nullptr;
    const int id = shared_->next_id++;
    const std::size_t recorded = own ? SIZE_MAX : port;
    shared_->outputs[id] = {recorded, own_port_text(connection_name, id)};
    // The !own test keeps outputs[port] from being read past the end. The flag is copied now, so
    // changing send_fails later does not affect a connection already open.
    return std::make_unique<FakeOutput>(shared_, id, recorded, !own && outputs[port].send_fails);
}

int FakeMidiPorts::deliver(std::size_t input_port, std::vector<std::uint8_t> bytes) {
    // The callbacks are copied under the lock and run after it is released: a callback may then
    // open or close connections, or send, without deadlocking on the mutex.
    std::vector<std::shared_ptr<MidiInputCallback>> targets;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& [id, connection] : shared_->inputs)
            if (connection.port == input_port) targets.push_back(connection.callback);
    }
    for (auto& callback : targets) (*callback)(0.0, std::span<const std::uint8_t>(bytes));
    return static_cast<int>(targets.size());
}

std::vector<std::vector<std::uint8_t>> FakeMidiPorts::sent(std::size_t output_port) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->sent.find(output_port);
    return it == shared_->sent.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

void FakeMidiPorts::clear_sent() {
    std::lock_guard lock(shared_->mutex);
    shared_->sent.clear();
}

int FakeMidiPorts::open_inputs() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->inputs.size());
}

int FakeMidiPorts::open_outputs() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->outputs.size());
}

std::vector<std::string> FakeMidiPorts::connection_names() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->connection_names;
}

}  // namespace quorvane::platform
