#pragma once
// The process environment, behind an interface so that tests give their own.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value as UTF-8 text; none when it is not set (an empty value is set).
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The running process's environment.
const Environment& system_environment();

// An environment held in memory, for tests.
class FakeEnvironment final : public Environment {
public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
        : values_(values) {}
    void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
    void unset(const std::string& name) { values_.erase(name); }
    std::optional<std::string> get(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// The home folder: HOME, else USERPROFILE; none when neither is set.
std::optional<std::string> home_folder(const Environment& env = system_environment());

}  // namespace quorvane
