#include "platform/midi_ports_fake.h"

#include <map>

namespace quorvane::platform {

struct FakeMidiPorts::Shared {
    mutable std::mutex mutex;
    int next_id = 0;
    // Open input connections: id -> (port, callback).
    std::map<int, std::pair<std::size_t, std::shared_ptr<MidiInputCallback>>> inputs;
    std::map<int, std::size_t> outputs;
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

}  // namespace

FakeMidiPorts::FakeMidiPorts() : shared_(std::make_shared<Shared>()) {}
FakeMidiPorts::~FakeMidiPorts() = default;

std::optional<std::string> FakeMidiPorts::input_port_name(std::size_t port) {
    return port < inputs.size() ? inputs[port].name : std::nullopt;
}

std::optional<std::string> FakeMidiPorts::output_port_name(std::size_t port) {
    return port < outputs.size() ? outputs[port].name : std::nullopt;
}

std::unique_ptr<MidiInputConnection> FakeMidiPorts::open_input(std::size_t port,
                                                               const std::string& connection_name,
                                                               MidiInputCallback callback) {
    std::lock_guard lock(shared_->mutex);
    shared_->connection_names.push_back(connection_name);
    if (port >= inputs.size() || !inputs[port].opens) return nullptr;
    const int id = shared_->next_id++;
    shared_->inputs[id] = {port, std::make_shared<MidiInputCallback>(std::move(callback))};
    return std::make_unique<FakeInput>(shared_, id);
}

std::unique_ptr<MidiOutputConnection> FakeMidiPorts::open_output(std::size_t port,
                                                                 const std::string& connection_name) {
    std::lock_guard lock(shared_->mutex);
    shared_->connection_names.push_back(connection_name);
    if (port >= outputs.size() || !outputs[port].opens) return nullptr;
    const int id = shared_->next_id++;
    shared_->outputs[id] = port;
    return std::make_unique<FakeOutput>(shared_, id, port, outputs[port].send_fails);
}

int FakeMidiPorts::deliver(std::size_t input_port, std::vector<std::uint8_t> bytes) {
    std::vector<std::shared_ptr<MidiInputCallback>> targets;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& [id, connection] : shared_->inputs)
            if (connection.first == input_port) targets.push_back(connection.second);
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
